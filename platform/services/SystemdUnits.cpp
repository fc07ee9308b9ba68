#include "SystemdUnits.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PathParts.h"
#include "RegistryPaths.h"
#include "ReplacementFile.h"
#include "ServiceLock.h"

extern char** environ;

namespace Svc {
namespace {
constexpr int32_t ERROR_EXCEPTION_IN_SERVICE = 1064;

std::string RootPrefix() {
    std::string root = Reg::MachineRoot();
    if (root.empty() || root.back() != '/') root += '/';
    return root;
}

// One ExecStart word: quoted, with what systemd would otherwise expand
// (specifiers, variables) or unquote doubled.
std::string UnitWord(const std::string& word) {
    std::string out = "\"";
    for (const char c : word) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%') out += '%';
        if (c == '$') out += '$';
        out += c;
    }
    return out + "\"";
}

// Text of a unit setting: no line breaks can end it early.
std::string UnitValue(const std::string& value) {
    std::string out;
    for (const char c : value) out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

int32_t CreateFolders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        if (::mkdir(folder.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) return WindowsError(errno);
    }
    return ERROR_SUCCESS;
}
}  // namespace

bool SystemdRoad() {
    const char* test = std::getenv("TESSALY_TEST_SYSTEMD");
    if (test != nullptr && std::strcmp(test, "1") == 0) return true;
    // sd_booted(): the folder exists only when systemd is PID 1.
    struct stat info {};
    return Reg::MachineRoot() == "/" && ::lstat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode);
}

std::string UnitName(const std::string& name) { return name + ".service"; }

std::string UnitFilePath(const std::string& name) { return RootPrefix() + "etc/systemd/system/" + UnitName(name); }

std::string UnitUser(const std::string& account) {
    if (account.empty() || account == "LocalSystem") return "root";
    const size_t slash = account.rfind('\\');
    const std::string login = slash == std::string::npos ? account : account.substr(slash + 1);
    return login.empty() ? "root" : login;
}

std::string UnitFileText(const std::string& name, const ServiceConfig& config, const std::vector<std::string>& args) {
    std::string exec;
    for (const std::string& arg : args) exec += (exec.empty() ? "" : " ") + UnitWord(arg);
    const std::string description = config.DisplayName.empty() ? name : config.DisplayName;
    return "# The service \"" + UnitValue(name) +
           "\" as Access Tessaly's service layer installed it; removing the service deletes this file.\n"
           "[Unit]\n"
           "Description=" + UnitValue(description) + "\n"
           "Wants=network-online.target\n"
           "After=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" + exec + "\n"
           "Restart=on-failure\n"
           "# A stop ends the service's own process only: the self-update step it starts\n"
           "# must outlive it to replace the program and start the service again.\n"
           "KillMode=process\n"
           "# A connection per peer: the service raises its soft limit to this hard one.\n"
           "LimitNOFILE=524288\n"
           "User=" + UnitValue(UnitUser(config.ServiceStartName)) + "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

int32_t WriteUnitFile(const std::string& name, const std::string& text) {
    const std::string path = UnitFilePath(name);
    const int32_t folders = CreateFolders(PathParts::FolderOf(path));
    if (folders != ERROR_SUCCESS) return folders;
    // Written beside and renamed into place: systemd never reads half a unit.
    const std::string temporary = path + ".new";
    ReplacementFile file;
    if (!file.Create(AT_FDCWD, path.c_str(), temporary.c_str(), 0644, ReplacementFile::Leftover::Remove))
        return WindowsError(errno);
    ::fchmod(file.Fd(), 0644);
    if (!file.Write(text.data(), text.size()) || !file.Commit(ReplacementFile::Flush::Skip))
        return WindowsError(errno);
    return ERROR_SUCCESS;
}

int32_t RemoveUnitFile(const std::string& name) {
    if (::unlink(UnitFilePath(name).c_str()) != 0 && errno != ENOENT) return WindowsError(errno);
    return ERROR_SUCCESS;
}

int32_t Systemctl(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    static char program[] = "systemctl";
    argv.push_back(program);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Its output (messages for the administrator) goes where ours goes.
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) return ERROR_EXCEPTION_IN_SERVICE;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return ERROR_EXCEPTION_IN_SERVICE;
    }
    if (!WIFEXITED(status)) return ERROR_EXCEPTION_IN_SERVICE;
    switch (WEXITSTATUS(status)) {
        case 0: return ERROR_SUCCESS;
        case 4: return ERROR_ACCESS_DENIED;                 // insufficient privileges
        case 5: return ERROR_SERVICE_DOES_NOT_EXIST;        // no such unit
        default: return ERROR_EXCEPTION_IN_SERVICE;
    }
}

}  // namespace Svc
