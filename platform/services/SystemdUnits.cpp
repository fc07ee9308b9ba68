#include "SystemdUnits.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "PathParts.h"
#include "MachineRoot.h"
#include "ReplacementFile.h"
#include "ServiceLock.h"

extern char** environ;

namespace Svc {
namespace {
constexpr int32_t ERROR_EXCEPTION_IN_SERVICE = 1064;

std::string RootPrefix() { return MachineRoot::Path(); }

// The first line of every unit file the layer writes: what it may remove.
std::string Mark(const std::string& name) {
    return "# The service \"" + name + "\" as Access Tessaly's service layer installed it";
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

// One path of a path list (ReadWritePaths=): quoted, its specifiers doubled;
// variables are not expanded there.
std::string PathWord(const std::string& path) {
    std::string out = "\"";
    for (const char c : path) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%') out += '%';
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

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A folder as a unit names it: without its trailing "/".
std::string FolderOfProgram(const std::string& program) {
    std::string folder = PathParts::FolderOf(program);
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder.empty() ? "/" : folder;
}

std::string OwnUnitText(const std::string& description, const std::string& exec, const std::string& user) {
    return "[Unit]\n"
           "Description=" + UnitValue(description) + "\n"
           "Wants=network-online.target\n"
           "After=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" + exec + "\n"
           "Restart=on-failure\n"
           "# A connection per peer: the service raises its soft limit to this hard one.\n"
           "LimitNOFILE=524288\n"
           "User=" + UnitValue(user) + "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

int32_t CreateFolders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        if (::mkdir(folder.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) return WindowsError(errno);
    }
    return ERROR_SUCCESS;
}

// Written beside and renamed into place: systemd never reads half a file.
int32_t WriteWhole(const std::string& path, const std::string& text) {
    const int32_t folders = CreateFolders(PathParts::FolderOf(path));
    if (folders != ERROR_SUCCESS) return folders;
    const std::string temporary = path + ".new";
    ReplacementFile file;
    if (!file.Create(AT_FDCWD, path.c_str(), temporary.c_str(), 0644, ReplacementFile::Leftover::Remove))
        return WindowsError(errno);
    ::fchmod(file.Fd(), 0644);
    if (!file.Write(text.data(), text.size()) || !file.Commit(ReplacementFile::Flush::Skip))
        return WindowsError(errno);
    return ERROR_SUCCESS;
}

bool StartsWith(const std::string& path, const std::string& prefix) {
    std::ifstream in(path);
    std::string first;
    return std::getline(in, first) && first.rfind(prefix, 0) == 0;
}

// Runs a program found on PATH and waits for it: its exit code, -1 when it
// could not be run or did not exit. Its output goes where ours goes.
int RunProgram(const char* program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

bool SystemdRoad() {
    const char* test = std::getenv("TESSALY_TEST_SYSTEMD");
    if (test != nullptr && std::strcmp(test, "1") == 0) return true;
    // sd_booted(): the folder exists only when systemd is PID 1.
    struct stat info {};
    return MachineRoot::Path() == "/" && ::lstat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode);
}

std::string UnitName(const std::string& name) { return name + ".service"; }

std::string UnitFilePath(const std::string& name) { return RootPrefix() + "etc/systemd/system/" + UnitName(name); }

std::string PackagedUnitPath(const std::string& name) {
    for (const char* folder : {"lib/systemd/system/", "usr/lib/systemd/system/"}) {
        const std::string path = RootPrefix() + folder + UnitName(name);
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
    }
    return {};
}

std::string UnitUser(const std::string& account) {
    if (account.empty() || account == "LocalSystem") return "root";
    const size_t slash = account.rfind('\\');
    const std::string login = slash == std::string::npos ? account : account.substr(slash + 1);
    return login.empty() ? "root" : login;
}

std::string UnitFileText(const std::string& name, const ServiceConfig& config, const std::vector<std::string>& args) {
    std::string exec;
    for (const std::string& arg : args) exec += (exec.empty() ? "" : " ") + UnitWord(arg);
    const std::string mark = Mark(UnitValue(name)) + "; removing the service deletes this file.\n";
    if (config.UnitTemplate.empty()) {
        const std::string description = config.DisplayName.empty() ? name : config.DisplayName;
        return mark + OwnUnitText(description, exec, UnitUser(config.ServiceStartName));
    }
    std::string text = config.UnitTemplate;
    ReplaceAll(text, "@COMMAND@", exec);
    ReplaceAll(text, "@FOLDER@", PathWord(FolderOfProgram(args.empty() ? std::string() : args.front())));
    return mark + text;
}

int32_t WriteUnitFile(const std::string& name, const std::string& text) { return WriteWhole(UnitFilePath(name), text); }

int32_t RemoveUnitFile(const std::string& name) {
    const std::string path = UnitFilePath(name);
    if (!StartsWith(path, Mark(name))) return ERROR_SUCCESS;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return WindowsError(errno);
    return ERROR_SUCCESS;
}

std::string DropInPath(const std::string& name, const std::string& file) {
    return RootPrefix() + "etc/systemd/system/" + UnitName(name) + ".d/" + file;
}

int32_t SetWritableFolders(const std::string& name, const std::string& file, const std::vector<std::string>& folders) {
    const std::string path = DropInPath(name, file);
    int32_t result = ERROR_SUCCESS;
    if (folders.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) result = WindowsError(errno);
    } else {
        std::string paths;
        // "-": a folder that is not there when the service starts is skipped.
        for (const std::string& folder : folders) paths += " " + PathWord("-" + folder);
        result = WriteWhole(path, "# Written by Access Tessaly: the folders the service writes besides those of its unit.\n"
                                  "[Service]\n"
                                  "ReadWritePaths=" + UnitValue(paths.substr(1)) + "\n");
    }
    if (result == ERROR_SUCCESS && SystemdRoad()) result = Systemctl({"daemon-reload"});
    return result;
}

int32_t Systemctl(const std::vector<std::string>& args) {
    switch (RunProgram("systemctl", args)) {
        case 0: return ERROR_SUCCESS;
        case 4: return ERROR_ACCESS_DENIED;                 // insufficient privileges
        case 5: return ERROR_SERVICE_DOES_NOT_EXIST;        // no such unit
        default: return ERROR_EXCEPTION_IN_SERVICE;
    }
}

int32_t RunAsUnit(const std::string& unit, const std::vector<std::string>& argv) {
    // --service-type=exec: it returns once the program runs, or fails when it
    // could not be run; --collect: the unit goes when the program ends, failed or not.
    std::vector<std::string> args = {"--unit=" + unit, "--service-type=exec", "--collect", "--quiet", "--"};
    args.insert(args.end(), argv.begin(), argv.end());
    return RunProgram("systemd-run", args) == 0 ? ERROR_SUCCESS : ERROR_EXCEPTION_IN_SERVICE;
}

}  // namespace Svc
