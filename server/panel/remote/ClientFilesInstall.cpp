#include "ClientFilesInstall.h"

#include <cstdio>

#include "GlobalsLog.h"
#include "StagedCopy.h"

namespace {
constexpr int32_t AccessDenied = 5;
constexpr int32_t WriteProtected = 19;
constexpr int32_t WriteFault = 29;
constexpr int32_t DiskFull = 112;
constexpr const char* FailedMark = "FAILED ";

// $1 the deployment folder, then five words per file: staged path, target,
// mode, size, MD5 digest. The staged files are the login's: each is taken
// into root's own folder first (StagedCopy). Then every file is written
// under its temporary name and all of them are flushed together; only then
// do they take their places, one rename each. A handful of processes per
// file at most: on a busy workstation each one started costs more than the
// bytes.
constexpr const char* Script = R"(set -u
folder=$1; shift
own=$(mktemp -d) || { printf 'FAILED %s\n' "$folder"; exit 1; }
trap 'rm -rf -- "$own"' EXIT
old="${folder}QAVClient.mdb"
[ ! -e "$old" ] && [ ! -L "$old" ] || rm -f -- "$old"
src=(); dst=(); mode=(); size=(); sum=(); tmp=()
while [ $# -ge 5 ]; do
  src+=("$1"); dst+=("$2"); mode+=("$3"); size+=("$4"); sum+=("$5"); tmp+=("${2%/*}/.${2##*/}.deploying"); shift 5
done
failed() { rm -f -- "${tmp[@]}"; printf 'FAILED %s\n' "$1"; exit 1; }
for i in "${!src[@]}"; do
  take_staged "${src[$i]}" "${size[$i]}" "${sum[$i]}" "$own/$i" || failed "${dst[$i]}"
done
for i in "${!src[@]}"; do
  dir=${dst[$i]%/*}
  { [ -d "$dir" ] || mkdir -p -- "$dir"; } &&
    install -T -o 0 -g 0 -m "${mode[$i]}" -- "$own/$i" "${tmp[$i]}" || failed "${dst[$i]}"
done
[ ${#tmp[@]} -eq 0 ] || sync -- "${tmp[@]}" || failed "${dst[0]}"
for i in "${!src[@]}"; do
  mv -f -T -- "${tmp[$i]}" "${dst[$i]}" || failed "${dst[$i]}"
done
)";

std::string Octal(uint32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}
}  // namespace

ClientFilesInstall::ClientFilesInstall(std::string deploymentFolder) : m_folder(std::move(deploymentFolder)) {}

std::vector<std::string> ClientFilesInstall::CommandLine() const {
    std::vector<std::string> argv{"/bin/bash", "-c", std::string(StagedCopy::ShellFunction) + Script, "deploy-client",
                                  m_folder};
    for (const StagedFile& file : m_files) {
        argv.push_back(file.StagedPath);
        argv.push_back(file.TargetPath);
        argv.push_back(Octal(file.Mode));
        argv.push_back(std::to_string(file.Size));
        argv.push_back(file.Md5);
    }
    return argv;
}

int32_t ClientFilesInstall::CodeOfFailure(const std::string& text) {
    if (text.find(StagedCopy::RefusedMark) != std::string::npos) return AccessDenied;
    if (text.find("No space left") != std::string::npos || text.find("quota exceeded") != std::string::npos)
        return DiskFull;
    if (text.find("Read-only file system") != std::string::npos) return WriteProtected;
    if (text.find("Permission denied") != std::string::npos || text.find("Operation not permitted") != std::string::npos)
        return AccessDenied;
    return WriteFault;
}

int32_t ClientFilesInstall::Run(PrivilegedRunner& runner) {
    m_failedName.clear();
    CommandResult result;
    const int32_t ran = runner.Run(CommandLine(), result);
    if (ran != 0) return ran;
    if (result.ExitStatus == 0) return 0;
    const auto mark = result.Stdout.find(FailedMark);
    if (mark != std::string::npos) {
        std::string target = result.Stdout.substr(mark + std::char_traits<char>::length(FailedMark));
        target = target.substr(0, target.find('\n'));
        for (const StagedFile& file : m_files)
            if (file.TargetPath == target) m_failedName = file.Name;
    }
    Globals::LogMessage("Installing the client's files on the workstation failed: " +
                        result.Stderr.substr(0, result.Stderr.find('\n')));
    return CodeOfFailure(result.Stderr);
}
