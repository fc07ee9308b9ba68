// The launcher's window while the frontend loads (not connected: the scene
// shows the window only).
#include "GalleryScene.h"
#include "frmClientStartFrontend.h"

namespace {
TESSALY_GALLERY_SCENE("launcher", [] {
    auto* form = new frmClientStartFrontend;
    form->ShowLoading(5, "Sales Orders");
    return form;
});
// A name too long for the window gives way to the sentence.
TESSALY_GALLERY_SCENE("launcher-long-name", [] {
    auto* form = new frmClientStartFrontend;
    form->ShowLoading(5, "Quarterly Sales Orders and Regional Stock Reconciliation Workbench");
    return form;
});
}  // namespace
