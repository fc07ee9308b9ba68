// The options dialog on both tabs (its service installed and stopped), and
// the repository change dialog in its four forms.
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "GalleryScene.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "ServiceControl.h"
#include "frmServerOptions.h"
#include "frmServerRepositoryChange.h"

namespace {
namespace fs = std::filesystem;

// A machine root of the scenes' own: the repository and a stopped service record.
std::string Root() {
    static QTemporaryDir root;
    static bool prepared = false;
    const std::string folder = root.path().toStdString();
    if (!prepared) {
        prepared = true;
        ::setenv("TESSALY_ROOT", folder.c_str(), 1);
        Globals::SetLogFilePath(folder + "/options.log");
        fs::create_directories(folder + "/srv/tessaly/repository");
        std::ofstream(folder + "/srv/tessaly/repository/Frontends.mdb") << "x";
        GlobalsServer::SetRepositoryPath(folder + "/srv/tessaly/repository/");
        ServiceControl::InstallService("LocalSystem", "", true, "", false);
    }
    return folder;
}

QWidget* ShowOptions(int tab) {
    Root();
    auto* dialog = new frmServerOptions;
    dialog->tabMain->setCurrentIndex(tab);
    dialog->show();
    return dialog;
}

// The choice dialog for a current folder with or without a repository and a
// chosen one with or without one.
QWidget* ShowChoice(bool oldRepository, bool newRepository) {
    const std::string root = Root();
    const std::string oldPath = root + (oldRepository ? "/srv/tessaly/repository/" : "/srv/tessaly/unused/");
    const std::string newPath = root + (newRepository ? "/data/tessaly-repository/" : "/data/new-repository/");
    fs::create_directories(oldPath);
    fs::create_directories(newPath);
    if (newRepository) std::ofstream(newPath + "Frontends.mdb") << "x";
    auto* dialog = new frmServerRepositoryChange;
    dialog->Prepare(oldPath, newPath);
    dialog->show();
    return dialog;
}
}  // namespace

TESSALY_GALLERY_SCENE("options-general", [] { return ShowOptions(0); });
TESSALY_GALLERY_SCENE("options-service", [] { return ShowOptions(1); });
TESSALY_GALLERY_SCENE("repository-change-move", [] { return ShowChoice(true, false); });
TESSALY_GALLERY_SCENE("repository-change-use-or-overwrite", [] { return ShowChoice(true, true); });
TESSALY_GALLERY_SCENE("repository-change-use-or-create", [] { return ShowChoice(false, true); });
TESSALY_GALLERY_SCENE("repository-change-create", [] { return ShowChoice(false, false); });
