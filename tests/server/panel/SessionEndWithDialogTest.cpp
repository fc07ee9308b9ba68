// The end of the session (SIGTERM, SIGHUP) while one of the window's modal
// dialogs or boxes is open: the modal closes, then the window unloads in
// order, and nothing it freed is touched again (the dialog is a child of the
// window, on the stack of the command that opened it).
#include <csignal>
#include <string>

#include "FrontendsPageFixture.h"
#include "WidgetsProvider.h"
#include "common/widgets/ModalHelper.h"

namespace {
struct SessionEndCase {
    const char* command;  // the menu command that opens the modal
    int signal;
};

std::string CaseName(const ::testing::TestParamInfo<SessionEndCase>& info) {
    std::string name = info.param.command;
    name.erase(0, std::string("KEY_").size());
    for (char& c : name)
        if (c == '_') c = 'x';
    return name + (info.param.signal == SIGTERM ? "Term" : "Hup");
}

class SessionEndWithDialog : public FrontendsPageFixture, public ::testing::WithParamInterface<SessionEndCase> {};
}  // namespace

TEST_P(SessionEndWithDialog, ClosesTheDialogThenTheWindow) {
    const int32_t frontend = AddFrontend("Orders");
    const int32_t version = AddVersion(frontend, {"1.0"});
    OpenLoggedIn();
    Select(frontend);
    m_window->SelectedFrontendVersionID(version);
    // Real boxes, as the program shows them.
    Widgets::InstallWidgetsProvider();

    std::string opened;
    OnNextModal([&](QWidget* modal) {
        opened = modal->metaObject()->className();
        ::raise(GetParam().signal);
    });
    m_window->lxpMenu_Click(GetParam().command);
    EXPECT_FALSE(opened.empty()) << "no modal opened";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return m_window.isNull();
        },
        20000))
        << "the window did not unload after " << opened;
    EXPECT_TRUE(Logged("Control Panel closing")) << LogText();
}

INSTANTIATE_TEST_SUITE_P(
    Modals, SessionEndWithDialog,
    ::testing::Values(SessionEndCase{"KEY_HELP_ABOUT", SIGTERM}, SessionEndCase{"KEY_TOOLS_OPTIONS", SIGHUP},
                      SessionEndCase{"KEY_FRONTEND_NEW", SIGTERM}, SessionEndCase{"KEY_FRONTEND_EDIT", SIGHUP},
                      SessionEndCase{"KEY_FRONTEND_VERSION_EDIT", SIGTERM},
                      SessionEndCase{"KEY_FRONTEND_VERSION_EDIT", SIGHUP},
                      SessionEndCase{"KEY_FRONTEND_CLOSE", SIGTERM}, SessionEndCase{"KEY_FRONTEND_DELETE", SIGHUP},
                      SessionEndCase{"KEY_GROUP_NEW", SIGTERM}, SessionEndCase{"KEY_TOOLS_DEPLOY", SIGHUP}),
    CaseName);
