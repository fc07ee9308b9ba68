// The version dialog: publishing a new version of Orders, its Extra Files
// tab, and modifying a released version, over a source folder and a
// repository of the gallery's own.
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "GalleryPanelRepository.h"
#include "GalleryScene.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "HTMLEdit.h"
#include "LongVectorList.h"
#include "ProgramHooks.h"
#include "ServerMainFrontendFiles.h"
#include "clsServerMainFrontend.h"
#include "frmServerMainFrontendVersion.h"

namespace {

// The folder is created on the first call and, being static, stays until the program exits, when
// it is removed with all that was written in it.
std::string Root() {
    static QTemporaryDir root;
    return root.path().toStdString();
}

// An output stream does not create missing folders, so "Images/logo.png" needs its Images folder
// made first. Each file holds its own path as text, so no two are alike.
void Write(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << path;
}

// The frontend the scenes show, over a source folder with a few files.
clsServerMainFrontend& Orders() {
    // Built once and never deleted: the scenes share one object, so the reference stays valid for
    // any dialog still open, and a change made through one shows in the next.
    static clsServerMainFrontend* frontend = nullptr;
    if (frontend) return *frontend;
    const std::string root = Root();
    // A database that is already open is kept, and the source files below are written under this
    // file's own root either way.
    if (!Globals::IsDatabaseOpen()) OpenGalleryRepository(root);
    // The closing slash matters, as file names are appended to this string directly.
    const std::string source = root + "/dev/Orders/";
    for (const char* name : {"Orders.mdb", "Orders.chm", "readme.txt", "Images/logo.png", "Images/header.bmp",
                             "Reports/Invoice.rtf", "Reports/Letterhead.dot"})
        Write(source + name);
    frontend = new clsServerMainFrontend;
    frontend->Name = "Orders";
    frontend->SourcePath = source;
    frontend->SourceFilename = source + "Orders.mdb";
    // Named relative to the source folder, unlike SourceFilename, which holds the full path. The
    // other files written above are only on disk.
    frontend->SourceFiles.Add("Orders.chm");
    frontend->SourceFiles.Add("Images/logo.png");
    return *frontend;
}

frmServerMainFrontendVersion* Publish(int tab) {
    auto* dialog = new frmServerMainFrontendVersion;
    // The dialog deletes itself once closed, so the returned pointer must not be used after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    clsServerMainFrontendVersion version;
    version.FriendlyVersionNumber = "1.0.1";
    version.VersionDescription = "<p>Invoices print the new letterhead.</p><p>Faster order search.</p>";
    dialog->Prepare(Orders(), version, true);
    // Chosen before the dialog is shown, so the wanted tab is in front from the first paint.
    dialog->tabMain->setCurrentIndex(tab);
    dialog->show();
    return dialog;
}

TESSALY_GALLERY_SCENE("version-dialog-publish", [] { return static_cast<QWidget*>(Publish(0)); });
TESSALY_GALLERY_SCENE("version-dialog-extra-files", [] { return static_cast<QWidget*>(Publish(1)); });

TESSALY_GALLERY_SCENE("version-dialog-modify", [] {
    auto* dialog = new frmServerMainFrontendVersion;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    clsServerMainFrontendVersion version;
    version.FrontendVersionID = 12;
    version.FriendlyVersionNumber = "1.0.0";
    version.VersionDescription = "<p>First release for the sales desk.</p>";
    version.CommitDate = Jet::MakeDate(2026, 11, 30, 16, 45);
    version.Released = true;
    version.RequiredUpdate = true;
    // Here the main file is listed too, while the frontend's SourceFiles above leaves it out.
    version.SelectedFilenames.Add("Orders.mdb");
    version.SelectedFilenames.Add("Orders.chm");
    version.SelectedFilenames.Add("Images/logo.png");
    dialog->Prepare(Orders(), version, false);
    dialog->show();
    return static_cast<QWidget*>(dialog);
});

}  // namespace
