#pragma once
// A copy of this machine (OverlayMachine) with the package tests' ways of
// looking at an installation of ours in it: installing a build, the logs and
// databases of the installation, the site's keys, the policy for starts.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "OverlayMachine.h"
#include "PackageBuilds.h"
#include "support/FileText.h"
#include "support/MachineRootPlaces.h"
#include "support/SqliteShell.h"
#include "support/TestProcess.h"

class PackagedMachine : public OverlayMachine {
public:
    using OverlayMachine::OverlayMachine;

    // What every command of the installation runs with: quicker intervals.
    ChildResult Command(const std::string& command) const {
        return Run(SqliteShellFunction() + command, {{"TESSALY_TIME_SCALE", "0.2"}});
    }
    // dpkg -i of a build of the package.
    ChildResult Install(const std::string& package, const std::string& revision) const {
        const std::string file = "/root/" + package + "-" + revision + ".deb";
        if (!Put(PackageBuilds::Package(package, revision), file)) return {-1, "the package could not be copied in"};
        return Command("dpkg -i " + file);
    }
    // dpkg --root of a built package (a file beside the machine) into the
    // machine's root, as image builders install (registered and enabled,
    // nothing started until the root boots); false with the output in why.
    bool InstallIntoTheRoot(const std::string& built, std::string& why) const {
        const std::string file = "/root/" + std::filesystem::path(built).filename().string();
        if (!Put(built, file)) {
            why = "the package could not be copied in";
            return false;
        }
        const ChildResult step = RunBeside("dpkg --root=" + Quoted(RootBeside()) + " --force-script-chrootless -i " +
                                           Quoted(RootBeside() + file));
        why = step.Output;
        return step.ExitCode == 0;
    }
    // /usr/sbin/policy-rc.d answering every request with code.
    void SetPolicy(int code) const {
        const std::string policy = Outside("/usr/sbin/policy-rc.d");
        WriteFileText(policy, "#!/bin/sh\nexit " + std::to_string(code) + "\n");
        ::chmod(policy.c_str(), 0755);
    }
    // The administrator's answer to the purge's question, given ahead.
    ChildResult AnswerPurge(const std::string& package, bool removeData) const {
        return Command("echo '" + package + " " + package + "/purge_removes_data boolean " +
                       (removeData ? "true" : "false") + "' | debconf-set-selections");
    }

    std::string Log(const std::string& program) const {
        const std::string log = Outside(MachineRootPlaces::Logs("/") + program + ".log");
        return std::filesystem::exists(log) ? ReadFileText(log) : "";
    }
    bool WaitLog(const std::string& program, const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        return WaitUntil([&] { return Log(program).find(text) != std::string::npos; }, timeout);
    }
    // One query of a database of the machine, through the machine's sqlite3
    // shell with the installation's collation module while it is installed.
    std::string Sql(const std::string& database, const std::string& sql) const {
        const std::string module = MachineRootPlaces::InstalledPrograms("/") + "TessalyCollation.so";
        const std::string load = Has(module) ? "-cmd " + Quoted(".load " + module) + " " : "";
        return Command("sqlite3 " + load + Quoted(database) + " " + Quoted(sql)).Output;
    }
    // The check value keys of the site as this machine's secrets hold them.
    std::string SiteKeys() const {
        return Sql("/etc/access-tessaly/HKLM-secrets.db",
                   "SELECT Name, hex(Data) FROM KeyValues WHERE Name LIKE 'Check Value %' ORDER BY Name");
    }
    bool Has(const std::string& path) const {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(Outside(path), error));
    }
};
