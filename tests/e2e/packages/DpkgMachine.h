#pragma once
// A machine root that dpkg installs into as image builders do (dpkg --root
// with its maintainer scripts run without a chroot, DPKG_ROOT set): its own
// package database and log, the folders a Debian machine has, the machine's
// own ports and HOME.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "PackageShell.h"
#include "Registry.h"
#include "support/FileText.h"
#include "support/MachineRootPlaces.h"
#include "support/ProgramRun.h"
#include "support/SqliteShell.h"

class DpkgMachine {
public:
    DpkgMachine() {
        for (const std::string& folder : BaseFolders()) std::filesystem::create_directories(Root() + "/" + folder);
        std::filesystem::create_directories(Root() + "/var/lib/dpkg/info");
        std::filesystem::create_directories(Root() + "/var/lib/dpkg/updates");
        WriteFileText(Root() + "/var/lib/dpkg/status", "");
    }
    const std::string& Root() const { return m_machine.Root(); }
    const ProgramMachine& Machine() const { return m_machine; }
    std::string Program(const std::string& name) const { return MachineRootPlaces::InstalledPrograms(Root()) + name; }

    ChildResult Dpkg(const std::string& arguments) const {
        // Run-time libraries are the host's: this root holds no packages of its own.
        return Shell("dpkg --root=" + Quoted(Root()) + " --log=" + Quoted(Root() + "/dpkg.log") +
                         " --force-script-chrootless --force-depends " + arguments,
                     Environment());
    }
    std::string Query(const std::string& package, const std::string& format) const {
        return Shell("dpkg-query --admindir=" + Quoted(Root() + "/var/lib/dpkg") + " -W -f=" + Quoted(format) + " " +
                     package)
            .Output;
    }
    // One query of a database of this machine.
    std::string Sql(const std::string& database, const std::string& sql) const {
        return Shell(SqliteShellCommand() + " " + Quoted(database) + " " + Quoted(sql)).Output;
    }
    // The check value keys of the site as this machine's secrets hold them.
    std::string SiteKeys() const {
        return Sql(Root() + "/etc/access-tessaly/HKLM-secrets.db",
                   "SELECT Name, hex(Data) FROM KeyValues WHERE Name LIKE 'Check Value %' ORDER BY Name");
    }
    // A value of the machine hive, "" when there is none.
    std::string MachineText(uint32_t root, const std::string& key, const std::string& name) const {
        ::setenv("TESSALY_ROOT", Root().c_str(), 1);
        const std::string value = Reg::MachineRegistry().GetString(root, key, name);
        ::unsetenv("TESSALY_ROOT");
        return value;
    }
    // A program of the installation run as the maintainer scripts run it:
    // the root as its machine root, and what it records named as the machine
    // itself names it.
    ChildResult Run(const std::string& program, const std::string& arguments) const {
        std::map<std::string, std::string> env = Environment();
        env["TESSALY_ROOT"] = Root();
        env["DPKG_ROOT"] = Root();
        return Shell(Quoted(Program(program)) + " " + arguments, env);
    }
    // Processes that run a program of this machine's installation.
    std::vector<int> ProcessesOfTheInstallation() const {
        std::vector<int> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::error_code gone;
            const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", gone).string();
            if (!gone && exe.rfind(MachineRootPlaces::InstalledPrograms(Root()), 0) == 0)
                found.push_back(std::stoi(entry.path().filename()));
        }
        return found;
    }
    // What is in the root besides the folders every such machine has, its
    // package database and log, and what the test machine itself made.
    std::vector<std::string> Leftovers() const {
        std::set<std::string> own(BaseFolders().begin(), BaseFolders().end());
        own.insert({"dpkg.log", "bin", "home", "var/lib/dpkg"});
        std::vector<std::string> found;
        for (auto it = std::filesystem::recursive_directory_iterator(Root());
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            const std::string relative = std::filesystem::relative(it->path(), Root()).string();
            if (relative == "bin" || relative == "home" || relative == "var/lib/dpkg") it.disable_recursion_pending();
            if (!own.count(relative)) found.push_back(relative);
        }
        return found;
    }

private:
    // Folders of a Debian machine that other packages or the machine's own
    // set-up own: /opt, the services' unit, enablement and autostart folders
    // stay when ours are removed (and no package of ours names /opt).
    static const std::vector<std::string>& BaseFolders() {
        static const std::vector<std::string> folders = {
            "etc", "etc/systemd", "etc/systemd/system", "etc/systemd/system/multi-user.target.wants", "etc/xdg",
            "etc/xdg/autostart", "opt", "run", "var", "var/lib", "var/lib/systemd",
            "var/lib/systemd/deb-systemd-helper-enabled", "var/lib/systemd/deb-systemd-helper-masked",
            "var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants"};
        return folders;
    }

    std::map<std::string, std::string> Environment() const {
        std::map<std::string, std::string> env = m_machine.Environment({{"TESSALY_TIME_SCALE", "0.2"}});
        env.erase("TESSALY_ROOT");  // the maintainer scripts take dpkg's root
        return env;
    }

    ProgramMachine m_machine;
};
