// Message boxes of the control panel, shown as the panel shows every box: the
// lock-out and revoke questions, whose prompts break their own lines (the
// lock-out's "Hint:" line is broken before "after"), and the questions on
// the road of a first frontend (its initial version, the release).
#include <QMessageBox>

#include "GalleryScene.h"
#include "GlobalsMsgBox.h"
#include "frmServerMain.h"
#include "frmServerMainFrontendVersion.h"
#include "mMsgBoxEx.h"

namespace {
QWidget* ShowBox(const std::string& prompt, int32_t style, const std::string& title) {
    auto* box = new QMessageBox;
    mMsgBoxEx::Compose(*box, prompt, style, title);
    box->show();
    return box;
}
}  // namespace

TESSALY_GALLERY_SCENE("panel-lock-out-question", [] {
    return ShowBox(frmServerMain::LockOutQuestion, Globals::MsgBoxStyle::YesNo | Globals::MsgBoxStyle::Question,
                   "Lock Out Database");
});

TESSALY_GALLERY_SCENE("panel-revoke-release-question", [] {
    return ShowBox(frmServerMain::RevokeQuestion, Globals::MsgBoxStyle::YesNo | Globals::MsgBoxStyle::Question,
                   "Revoke Release?");
});

TESSALY_GALLERY_SCENE("panel-initial-version-question", [] {
    return ShowBox(frmServerMain::InitialVersionQuestion("Orders"),
                   Globals::MsgBoxStyle::YesNo | Globals::MsgBoxStyle::Question, frmServerMain::AppTitle);
});

TESSALY_GALLERY_SCENE("version-dialog-release-question", [] {
    return ShowBox(frmServerMainFrontendVersion::ReleaseQuestion("1.2.0", "Orders"),
                   Globals::MsgBoxStyle::YesNo | Globals::MsgBoxStyle::Exclamation,
                   frmServerMainFrontendVersion::ReleaseQuestionTitle);
});
