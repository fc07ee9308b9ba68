// tessaly-repository-step: one step of the control panel on the repository of
// TESSALY_ROOT, as its own process, so that a test can kill it at any point
// (KillPoint.cpp) and look at what it left. The repository must exist (the
// server service makes it at its first start).
//
//   tessaly-repository-step setup SOURCE_FOLDER
//       adds the frontends "Orders" and "Invoices" developed in SOURCE_FOLDER
//       and publishes a version of each; Orders' icon is one of its published
//       files (so it lies in its own version folder).
//   tessaly-repository-step publish FRONTEND_ID
//       publishes a new released version of the frontend.
//   tessaly-repository-step delete FRONTEND_ID
//       deletes the frontend, as its Delete command does once confirmed.
//   tessaly-repository-step move FOLDER
//       moves the repository to FOLDER (with the service not installed).
//   tessaly-repository-step start
//       what the panel does at its start before its window shows: a move
//       found under way finished or undone, the database opened, the
//       repository swept; prints "repository=<folder>".
//
// Exit code 0 on success, 1 on failure (the reason on standard error), 2 for
// a wrong command line.
#include <QCoreApplication>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorRecord.h"
#include "FrontendDeletion.h"
#include "GlobalsDatabase.h"
#include "GlobalsServer.h"
#include "GlobalsServerRepository.h"
#include "GlobalsState.h"
#include "PanelSteps.h"
#include "RepositoryRelocation.h"
#include "RepositoryStart.h"
#include "RepositorySweep.h"
#include "UtilPaths.h"
#include "clsServerMainFrontend.h"
#include "clsServerMainFrontendVersion.h"
#include "platform/jet/Database.h"

namespace {
using PanelSteps::Load;

bool Publish(clsServerMainFrontend& frontend) {
    std::string failure;
    if (PanelSteps::Publish(frontend, false, failure)) return true;
    std::cerr << "publish failed: " << failure << "\n";
    return false;
}

int Setup(const std::string& sourceFolder) {
    const std::string folder = Util::AddBackslash(sourceFolder);
    for (const std::string name : {"Orders", "Invoices"}) {
        clsServerMainFrontend frontend;
        frontend.Name = name;
        frontend.SourcePath = folder;
        frontend.SourceFilename = folder + "App.mdb";
        frontend.DesktopIconName = name;
        frontend.MenuIconName = "Sales/" + name;
        frontend.AllowedAccessVersions.FromString("9,10,11", ",");
        frontend.SourceFiles.Add("Reports/Header.bmp");
        frontend.SourceFiles.Add("icon.png");
        auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = 0");
        frontend.SaveToRecordset(*rs, true);
        if (!Publish(frontend)) return 1;
        if (name == "Orders") {
            const int32_t versionID = frontend.Versions.back().FrontendVersionID;
            Globals::ExecuteSQL("UPDATE Frontends SET IconFile = ? WHERE FrontendID = ?",
                                {GlobalsServer::RepositoryPath() + std::to_string(frontend.FrontendID) + "/" +
                                     std::to_string(versionID) + "/icon.png",
                                 int64_t{frontend.FrontendID}});
        }
    }
    return 0;
}

int Move(const std::string& folder) {
    PanelSteps::HeadlessRelocationHost host;
    RepositoryRelocation relocation(host);
    relocation.SetServiceOperations({[] { return 0; }, [] { return 0; }, [] { return 0; }, [] { return std::string(); },
                                     [](const std::vector<std::string>&) { return 0; }, [] { return 0; }});
    const std::string old = GlobalsServer::RepositoryPath();
    const std::string refusal = relocation.Check(old, folder);
    if (!refusal.empty()) {
        std::cerr << refusal << "\n";
        return 1;
    }
    const RepositoryRelocation::Outcome outcome = relocation.Apply(old, folder, RepositoryRelocation::Move);
    if (!outcome.Message.empty()) std::cerr << outcome.Message << "\n";
    return outcome.Closes ? 0 : 1;
}

int Start() {
    std::string refusal;
    if (!RepositoryStart::Prepare(refusal)) {
        std::cerr << refusal << "\n";
        return 1;
    }
    Globals::InitializeDatabase();
    RepositorySweep::Run(GlobalsServer::RepositoryPath());
    std::cout << "repository=" << GlobalsServer::RepositoryPath() << std::endl;
    return 0;
}

int Run(const std::vector<std::string>& args) {
    const std::string& what = args[0];
    if (what == "setup" && args.size() == 2) return Setup(args[1]);
    if (what == "publish" && args.size() == 2) {
        clsServerMainFrontend frontend = Load(std::stoi(args[1]));
        return Publish(frontend) ? 0 : 1;
    }
    if (what == "delete" && args.size() == 2)
        return FrontendDeletion::DeleteFrontend(std::stoi(args[1]), GlobalsServer::RepositoryPath()) ? 0 : 1;
    if (what == "move" && args.size() == 2) return Move(args[1]);
    if (what == "start" && args.size() == 1) return Start();
    return -1;
}
}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return 2;
    QCoreApplication app(argc, argv);
    GlobalsServer::InstallHooks();
    Globals::Role() = "Control Panel";
    try {
        const int code = Run(args);
        if (code >= 0) return code;
        std::cerr << "usage: see tests/tools/killpoint/RepositoryStepMain.cpp\n";
        return 2;
    } catch (const QAVError& error) {
        std::cerr << error.Record().Description << "\n";
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
    }
    return 1;
}
