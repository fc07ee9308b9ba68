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
}  // namespace
