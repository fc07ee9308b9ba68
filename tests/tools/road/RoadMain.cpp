// tessaly-road: the administrator's and the desktop's part of the demo.
//
//   tessaly-road publish REPOSITORY_DB NAME DATABASE_FILE ICON_FILE
//       publishes a frontend (one released version, Access 11, granted to
//       "Everyone") in the repository of REPOSITORY_DB (Frontends.mdb) and
//       prints "<FrontendID> <FrontendVersionID> <version folder>".
//   tessaly-road make-source DATABASE_FILE
//       makes a frontend's development database (of the kind the control
//       panel opens as a source) at DATABASE_FILE.
//   tessaly-road register-access VERSION PROGRAM
//       registers PROGRAM as Access of that version in the machine hive of
//       TESSALY_ROOT.
//   tessaly-road set-site-keys PREFIX SUFFIX
//       sets the site's own check value keys in the machine hive of
//       TESSALY_ROOT (its secrets file).
//   tessaly-road access-window SECONDS
//       waits up to SECONDS for an Access main window (class "OMain") on
//       DISPLAY and prints "0x<window id> <process id>".
//   tessaly-road exec-line DESKTOP_FILE
//       prints the command line of a .desktop file's Exec value, split by the
//       desktop-entry rules, each argument followed by a NUL.
//   tessaly-road close WINDOW
//       asks the window (0x... or decimal) to close, as its close box does.
//
// Exit code 0 on success, 1 on failure (with the reason on standard error),
// 2 for a wrong command line.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DesktopWindows.h"
#include "RoadSetup.h"

namespace {
int Usage() {
    std::cerr << "usage: tessaly-road publish REPOSITORY_DB NAME DATABASE_FILE ICON_FILE\n"
                 "       tessaly-road make-source DATABASE_FILE\n"
                 "       tessaly-road register-access VERSION PROGRAM\n"
                 "       tessaly-road set-site-keys PREFIX SUFFIX\n"
                 "       tessaly-road access-window SECONDS\n"
                 "       tessaly-road exec-line DESKTOP_FILE\n"
                 "       tessaly-road close WINDOW\n";
    return 2;
}

std::optional<Desktop::WindowInfo> AccessWindow() {
    for (const auto& info : Desktop::TopLevelWindows())
        if (info.className == "OMain") return info;
    return std::nullopt;
}

int Run(const std::vector<std::string>& args) {
    const std::string& what = args[0];
    if (what == "publish" && args.size() == 5) {
        const auto published = RoadSetup::PublishFrontend(args[1], args[2], args[3], args[4]);
        std::cout << published.FrontendID << " " << published.FrontendVersionID << " " << published.VersionFolder
                  << std::endl;
        return 0;
    }
    if (what == "make-source" && args.size() == 2) {
        RoadSetup::MakeSourceDatabase(args[1]);
        return 0;
    }
    if (what == "register-access" && args.size() == 3) {
        RoadSetup::RegisterAccess(std::stoi(args[1]), args[2]);
        return 0;
    }
    if (what == "set-site-keys" && args.size() == 3) {
        RoadSetup::SetSiteKeys(args[1], args[2]);
        return 0;
    }
    if (what == "access-window" && args.size() == 2) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(args[1]));
        for (;;) {
            if (const auto info = AccessWindow()) {
                std::printf("0x%x %d\n", static_cast<unsigned>(info->window), static_cast<int>(info->pid));
                return 0;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::cerr << "tessaly-road: no Access window on the display" << std::endl;
        return 1;
    }
    if (what == "exec-line" && args.size() == 2) {
        const std::vector<std::string> argv = RoadSetup::DesktopCommand(args[1]);
        if (argv.empty()) {
            std::cerr << "tessaly-road: no command line in " << args[1] << std::endl;
            return 1;
        }
        for (const auto& arg : argv) std::cout << arg << '\0';
        return 0;
    }
    if (what == "close" && args.size() == 2) {
        if (Desktop::RequestClose(static_cast<Desktop::WindowHandle>(std::stoul(args[1], nullptr, 0)))) return 0;
        std::cerr << "tessaly-road: the window " << args[1] << " could not be asked to close" << std::endl;
        return 1;
    }
    return Usage();
}
}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    try {
        return Run(args);
    } catch (const std::exception& e) {
        std::cerr << "tessaly-road: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "tessaly-road: " << args[0] << " failed" << std::endl;
    }
    return 1;
}
