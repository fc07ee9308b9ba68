// Message boxes of the control panel whose prompts break their own lines:
// the lock-out question (its "Hint:" line is broken before "after") shown as
// the panel shows every box.
#include <QMessageBox>

#include "GalleryScene.h"
#include "GlobalsMsgBox.h"
#include "frmServerMain.h"
#include "mMsgBoxEx.h"

TESSALY_GALLERY_SCENE("panel-lock-out-question", [] {
    auto* box = new QMessageBox;
    mMsgBoxEx::Compose(*box, frmServerMain::LockOutQuestion,
                       Globals::MsgBoxStyle::YesNo | Globals::MsgBoxStyle::Question, "Lock Out Database");
    box->show();
    return static_cast<QWidget*>(box);
});
