#include "AccessProgramSwitch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "LongVector.h"
#include "MDBTools.h"
#include "Registry.h"
#include "GlobalsErrors.h"
#include "UtilIdentity.h"

namespace AccessProgramSwitch {
namespace {
std::string CommandKey(int32_t version) {
    return "Access.Application." + std::to_string(version) + "\\shell\\open\\command";
}

// The version a text names: one of the supported numbers, else 0.
int32_t VersionOf(const std::string& text) {
    const LongVector versions = MDBTools::AllAccessVersions();
    for (int32_t i = 0; i < versions.Count(); ++i)
        if (std::to_string(versions.Item(i)) == text) return versions.Item(i);
    return 0;
}

// "Access 2003 (11): /usr/local/bin/open-frontend", or "none".
std::string Line(int32_t version) {
    const std::string program = MDBTools::FindAccessLocation(version);
    return MDBTools::AccessVersionString(version) + " (" + std::to_string(version) +
           "): " + (program.empty() ? "none" : program);
}

int32_t ShowAll() {
    std::printf("The programs that open frontends, by Access version:\n");
    const LongVector versions = MDBTools::AllAccessVersions();
    for (int32_t i = 0; i < versions.Count(); ++i) std::printf("  %s\n", Line(versions.Item(i)).c_str());
    return 0;
}

// The open command that names program for a version, as the lookup reads it
// (the path between the first two double quotes).
std::string OpenCommand(const std::string& program) { return "\"" + program + "\" \"%1\""; }

// Why program cannot open frontends ("" when it can): an absolute path of an
// executable file, without a double quote (which would end the command's
// quotes), that nobody but root and the administrators can change, since
// every user's launcher runs it (FolderTrust; a link of theirs is followed).
std::string ProgramProblem(const std::string& program) {
    if (program.empty() || program.front() != '/') return "\"" + program + "\" is not an absolute path";
    if (program.find('"') != std::string::npos) return "\"" + program + "\" holds a double quote";
    std::string why;
    if (!Util::MachineFolderTrust().OpenFile(program, O_PATH, why, FolderTrust::Links::FollowTrusted).Valid()) {
        const int error = errno;
        if (error != EACCES && error != ELOOP) return "\"" + program + "\" is no file";
        return "\"" + program + "\" is not used, as others may change it: " + why;
    }
    if (::access(program.c_str(), X_OK) != 0) return "\"" + program + "\" is not executable";
    return {};
}

int32_t Refuse(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", Switch, text.c_str());
    return 1;
}

int32_t Name(int32_t version, const std::string& program) {
    Reg::Registry& registry = Reg::MachineRegistry();
    const int32_t code = program.empty()
                             ? registry.DeleteValue(Reg::HKEY_CLASSES_ROOT, CommandKey(version), "")
                             : registry.SetValue(Reg::HKEY_CLASSES_ROOT, CommandKey(version), "",
                                                 Reg::RegValue::String(OpenCommand(program)));
    // Removing a name that was never given leaves nothing to remove.
    if (code != 0 && !(program.empty() && code == 2))
        return Refuse("the machine settings refused the change: " + Win32::GetErrorString(code));
    std::printf("%s\n", Line(version).c_str());
    return 0;
}
}  // namespace

bool Takes(const std::vector<std::string>& tokens) {
    return !tokens.empty() && tokens[0] == Switch && tokens.size() <= 3;
}

int32_t Run(const std::vector<std::string>& tokens) {
    if (tokens.size() == 1) return ShowAll();
    const int32_t version = VersionOf(tokens[1]);
    if (version == 0) return Refuse("\"" + tokens[1] + "\" is no Access version (2, 7, 8, 9, 10 or 11)");
    if (tokens.size() == 2) {
        std::printf("%s\n", Line(version).c_str());
        return 0;
    }
    const std::string& program = tokens[2];
    if (!program.empty()) {
        const std::string problem = ProgramProblem(program);
        if (!problem.empty()) return Refuse(problem);
    }
    return Name(version, program);
}
}  // namespace AccessProgramSwitch
