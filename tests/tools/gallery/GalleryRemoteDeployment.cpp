// The client's deployment: the deploy dialog with two workstations chosen and
// a login typed, and the progress dialog after a run over two workstations
// (one installed, one refusing the login). The run talks to a stand-in for
// the workstations' ssh (a root login that accepts every command), since the
// gallery has no workstations; the lines are the run's own.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>

#include <set>

#include "AddRemoveList.h"
#include "GalleryScene.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "ProgramHooks.h"
#include "LongVector.h"
#include "RemoteErrors.h"
#include "RemoteServiceModule.h"
#include "frmServerMainRemoteClientDeploy.h"
#include "frmServerMainRemoteClientDeployProgess.h"

namespace {
// A workstation reached as root whose commands all succeed; the files it was
// sent exist afterwards.
class WillingWorkstation : public RemoteShell {
public:
    int32_t Execute(const std::vector<std::string>& argv, const std::string&, CommandResult& result) override {
        result = CommandResult{};
        result.ExitStatus = 0;
        if (argv == std::vector<std::string>{"/usr/bin/id", "-u"}) {
            result.Stdout = "0\n";
        } else if (argv == std::vector<std::string>{"env"}) {
            result.Stdout = "HOME=/root\n";
        } else if (argv == std::vector<std::string>{"mktemp", "-d", "-p", "/tmp"}) {
            result.Stdout = "/tmp/tmp.Xq2Lw8\n";
        } else if (argv.size() > 2 && argv[2] == "/bin/mkdir") {
            m_present.insert(argv.back());
        } else if (argv.size() > 6 && argv[2] == "/bin/sh") {
            for (size_t i = 7; i + 2 < argv.size(); i += 4) m_present.insert(argv[i + 1]);
        }
        return 0;
    }
    int32_t Stat(const std::string& path, RemoteFileInfo& info) override {
        if (!m_present.count(path)) return RemoteErrors::FileNotFound;
        info.IsDirectory = path.back() == '/';
        return 0;
    }
    int32_t ReadAt(const std::string&, uint64_t, size_t, std::string&) override { return RemoteErrors::FileNotFound; }
    int32_t Upload(const std::string&, const std::string&, uint32_t) override { return 0; }

private:
    std::set<std::string> m_present;
};

void Settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

StringVector ClientFiles() {
    StringVector files;
    const StringVector& required = RemoteServiceModule::RemoteService_RequiredFiles();
    for (int32_t i = 0; i < required.Count(); ++i) files.Add(std::string(GALLERY_BIN_DIR) + "/" + required[i]);
    return files;
}

QWidget* ShowDeployDialog() {
    auto* dialog = new frmServerMainRemoteClientDeploy;
    dialog->Form_Load();
    dialog->ComputerList().LookupIDs = [](LongVector& selected, LongVector& all) {
        for (int32_t id : {0, 1, 2}) all.Add(id);
        selected.Add(1);
        selected.Add(2);
    };
    dialog->ComputerList().LookupName = [](int32_t id, std::string& name) {
        static const char* names[] = {"SERVER", "ws-accounting", "ws-frontdesk"};
        name = names[id];
    };
    dialog->ComputerList().Refresh();
    dialog->UsernameBox().setText("deploy");
    dialog->PasswordBox().setText("secret words");
    dialog->UpdateEnabled();
    dialog->show();
    return dialog;
}

// The run holds the thread until the dialog closes: the picture is taken
// from inside, once the run is done, and shown as it was.
QWidget* ShowProgressAfterRun() {
    // The activity log of a repository of the scene's own receives the run's entry.
    QTemporaryDir root;
    const std::string repository = root.path().toStdString() + "/repository/";
    std::filesystem::create_directories(repository);
    std::filesystem::copy_file(std::string(GALLERY_BIN_DIR) + "/QAVServerTemplate.mdb", repository + "Frontends.mdb");
    GlobalsServer::SetRepositoryPath(repository);
    Globals::SetLogFilePath(root.path().toStdString() + "/panel.log");
    Globals::Hooks().DatabasePath = GlobalsServer::DatabasePath;
    RemoteServiceModule::TransportHooks().OpenShell = [](const SshLogin& login, std::unique_ptr<RemoteShell>& shell) {
        if (login.Host == "ws-frontdesk") return RemoteErrors::LogonFailure;
        shell = std::make_unique<WillingWorkstation>();
        return 0;
    };
    frmServerMainRemoteClientDeployProgess dialog;
    QPixmap picture;
    QPoint place;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
        if (!dialog.Done() || !picture.isNull()) return;
        dialog.raise();
        dialog.activateWindow();
        Settle(600);
        const QRect frame = dialog.frameGeometry();
        QScreen* screen = dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen();
        picture = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        place = frame.topLeft();
        dialog.CancelButton().click();
    });
    poll.start(50);
    StringVector computers;
    computers.Add("ws-accounting");
    computers.Add("ws-frontdesk");
    dialog.ShowModal(ClientFiles(), computers, "deploy", "secret words");
    RemoteServiceModule::TransportHooks() = RemoteServiceModule::Transport{};
    Globals::CloseDatabase();
    auto* still = new QLabel;
    still->setWindowFlags(Qt::FramelessWindowHint);
    still->setPixmap(picture);
    still->setWindowTitle(dialog.windowTitle());
    still->move(place);
    still->show();
    return still;
}
}  // namespace

TESSALY_GALLERY_SCENE("remote-deploy", ShowDeployDialog);
TESSALY_GALLERY_SCENE("remote-deploy-progress", ShowProgressAfterRun);
