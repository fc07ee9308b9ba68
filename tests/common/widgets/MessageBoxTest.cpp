/*
 * Follows a message box from the call to its log line: flags go in, a button is clicked by an
 * armed action, and the return value, the nesting depth and the log entry must agree. The action
 * is armed before MsgBox, which blocks until the box is answered. With automatic answers switched
 * on, no box opens and the default button is the result. OwnLog narrows the log to this process
 * before it is searched.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "ModalHelper.h"
#include "ModalHelperProvider.h"
#include "support/FileText.h"

namespace {
std::string OwnLog() {
    // Lines of this process only (the tests of this program run in parallel).
    const std::string text = ReadFileText(Globals::LogFilePath());
    const std::string pid = " " + std::to_string(::getpid()) + "] ";
    std::string own;
    size_t start = 0;
    while (start < text.size()) {
        // Entries start with a time stamp; a multi-line entry continues until the next one.
        size_t next = text.find("\r\n20", start);
        // Moves past the CR LF but not the "20", so the line end stays with its entry and the next
        // one starts at its time stamp. The last entry runs to the end of the text.
        next = next == std::string::npos ? text.size() : next + 2;
        const std::string entry = text.substr(start, next - start);
        if (entry.find(pid) != std::string::npos) own += entry;
        start = next;
    }
    return own;
}
}  // namespace

TEST(MessageBoxes, ShownBoxLogsTheAnswer) {
    WidgetsProviderScope provider;
    // No real depth is negative, so -1 afterwards means that the action never ran.
    int32_t depthWhileOpen = -1;
    OnNextModal([&](QWidget* box) {
        depthWhileOpen = Globals::MsgBoxDepth();
        auto* messageBox = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(messageBox, nullptr);
        EXPECT_EQ(messageBox->windowTitle(), "Access Tessaly Test");
        EXPECT_EQ(messageBox->text(), "Save now?");
        EXPECT_EQ(messageBox->defaultButton(), messageBox->button(QMessageBox::No));  // default button 2
        EXPECT_EQ(messageBox->icon(), QMessageBox::Question);
        Click(box, QMessageBox::Yes);
    });
    // 4 asks for Yes and No, 32 for the question icon and 256 for the second button as default; 6
    // is the answer Yes.
    EXPECT_EQ(Globals::MsgBox("Save now?", 4 + 32 + 256), 6);
    EXPECT_EQ(depthWhileOpen, 1);
    EXPECT_EQ(Globals::MsgBoxDepth(), 0);
    EXPECT_NE(OwnLog().find("[GUI] MsgBox: \"Save now?\": Yes\r\n"), std::string::npos);
}

TEST(MessageBoxes, NestedBoxesKeepTheDepthAndBothAnswersAreLogged) {
    WidgetsProviderScope provider;
    int32_t innerDepth = -1;
    int32_t innerAnswer = -1;
    // A marker that is never dereferenced. Starting from null, the check for a null parent would
    // pass even if the inner action never ran.
    QWidget* innerParent = reinterpret_cast<QWidget*>(1);
    OnNextModal([&](QWidget* outer) {
        // An event handler opens a second box while the first is open.
        OnNextModal(
            [&](QWidget* inner) {
                innerDepth = Globals::MsgBoxDepth();
                innerParent = inner->parentWidget();
                Click(inner, QMessageBox::Retry);
            },
            outer);
        // Blocks inside the outer box's action, so both boxes are open and the depth is 2. Flag 5
        // offers Retry and Cancel, and Retry returns 4.
        innerAnswer = Globals::MsgBox("Inner", 5, "Second");
        Click(outer, QMessageBox::Cancel);
    });
    EXPECT_EQ(Globals::MsgBox("Outer", 1), 2);
    EXPECT_EQ(innerDepth, 2);
    EXPECT_EQ(innerAnswer, 4);
    EXPECT_EQ(innerParent, nullptr);  // not placed on an owner
    EXPECT_EQ(Globals::MsgBoxDepth(), 0);
    const std::string log = OwnLog();
    const size_t inner = log.find("[GUI] MsgBox: \"Inner\": Retry\r\n");
    const size_t outer = log.find("[GUI] MsgBox: \"Outer\": Cancel\r\n");
    ASSERT_NE(inner, std::string::npos);
    ASSERT_NE(outer, std::string::npos);
    // A box is logged when it is answered, not when it opens, so the inner one comes first.
    EXPECT_LT(inner, outer);
}

TEST(MessageBoxes, AutoAnswerShowsNothing) {
    WidgetsProviderScope provider;
    ::setenv("TESSALY_AUTO_ANSWER", "1", 1);
    // Without a box the question goes to stderr, which is captured around this one call.
    testing::internal::CaptureStderr();
    // 3 offers Yes, No and Cancel, and 512 makes the third the default, so the answer is Cancel,
    // 2.
    const int32_t answer = Globals::MsgBox("Unattended?", 3 + 512);
    const std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("TESSALY_AUTO_ANSWER");
    EXPECT_EQ(answer, 2);  // the default button, the third
    EXPECT_EQ(err, "Access Tessaly Test: Unattended?\n");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_NE(OwnLog().find("[GUI] MsgBox: \"Unattended?\": Cancel\r\n"), std::string::npos);
}
