// The frontend editor opened from the window: on a listed frontend, and for
// a new frontend with the offer to publish its first version.
#include "frmServerMain.h"

#include <QTabWidget>

#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsMsgBox.h"
#include "frmServerMainFrontend.h"
#include "platform/jet/Recordset.h"

namespace {
std::shared_ptr<Jet::Recordset> FrontendRecordset(int32_t FrontendID) {
    Globals::InitializeDatabase();
    return Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{FrontendID}});
}
}  // namespace

int32_t frmServerMain::OpenFrontendEditor(int32_t FrontendID) {
    auto rs = FrontendRecordset(FrontendID);
    if (rs->IsEOF()) return 0;  // deleted by another panel since the list was read
    frmServerMainFrontend editor(this);
    editor.FrontendUpdated = [this](int32_t id) { FrontendUpdated(id); };
    return editor.ShowModal(rs, false);
}

void frmServerMain::NewFrontend() {
    try {
        tabMain->setCurrentIndex(TabFrontends);
        frmServerMainFrontend editor(this);
        editor.FrontendUpdated = [this](int32_t id) { FrontendUpdated(id); };
        const int32_t FrontendID = editor.ShowModal(FrontendRecordset(0), true);
        if (FrontendID <= 0) return;
        UpdateFrontends(FrontendID);
        if (Globals::MsgBox(InitialVersionQuestion(SelectedFrontendName()),
                            Globals::MsgBoxStyle::YesNo | Globals::MsgBoxStyle::Question) ==
            Globals::MsgBoxAnswer::Yes)
            NewFrontendVersion();
    } catch (...) {
        Globals::HandleError("frmServerMain.NewFrontend");
    }
}
