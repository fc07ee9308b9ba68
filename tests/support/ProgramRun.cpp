#include "support/ProgramRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/FileText.h"

extern char** environ;

namespace fs = std::filesystem;

ProgramMachine::ProgramMachine() {
    const char* bin = std::getenv("TESSALY_BIN_DIR");
    if (bin == nullptr) throw std::runtime_error("TESSALY_BIN_DIR is not set");
    fs::create_directories(BinDir());
    for (const auto& entry : fs::directory_iterator(bin)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.substr(name.size() - 4) == ".log") continue;
        const fs::path target = fs::path(BinDir()) / name;
        std::error_code linkError;
        fs::create_hard_link(entry.path(), target, linkError);
        if (linkError) fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    }
    for (const char* folder : {"home", "home/.config", "home/.local/share", "home/.local/state", "home/.cache", "run"})
        fs::create_directories(m_root / folder);
    ::chmod((m_root / "run").c_str(), 0700);
}

std::string ProgramMachine::Log(const std::string& program) const {
    const std::string path = BinDir() + "/" + program + ".log";
    return fs::exists(path) ? ReadFileText(path) : std::string();
}

std::map<std::string, std::string> ProgramMachine::Environment(const std::map<std::string, std::string>& env) const {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars["TESSALY_ROOT"] = Root();
    vars["HOME"] = m_root / "home";
    vars["XDG_CONFIG_HOME"] = m_root / "home/.config";
    vars["XDG_DATA_HOME"] = m_root / "home/.local/share";
    vars["XDG_STATE_HOME"] = m_root / "home/.local/state";
    vars["XDG_CACHE_HOME"] = m_root / "home/.cache";
    vars["XDG_RUNTIME_DIR"] = m_root / "run";
    vars["QT_QPA_PLATFORM"] = "offscreen";
    vars["TESSALY_AUTO_ANSWER"] = "1";
    for (const auto& [name, value] : env) {
        if (value.empty())
            vars.erase(name);
        else
            vars[name] = value;
    }
    return vars;
}

ProgramResult ProgramMachine::Run(const std::string& program, const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& env) const {
    const std::map<std::string, std::string> vars = Environment(env);
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : vars) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    const std::string path = BinDir() + "/" + program;
    std::vector<std::string> argStrings{path};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    const std::string out = m_root / "stdout.txt";
    const std::string err = m_root / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + path);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    ProgramResult result;
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.Stdout = ReadFileText(out);
    result.Stderr = ReadFileText(err);
    return result;
}

std::vector<std::string> LogLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string LogMessageOf(const std::string& line) {
    const size_t close = line.find("] ");
    return close == std::string::npos ? std::string() : line.substr(close + 2);
}

std::string LogTagOf(const std::string& line) {
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    return open == std::string::npos || close == std::string::npos ? std::string()
                                                                    : line.substr(open, close - open + 1);
}
