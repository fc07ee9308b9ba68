/*
 * Judges the command line and the environment without changing either. ArgumentsAreKnown strips
 * the debug marker, classifies what is left and applies the rule for that kind of start, while
 * EnvironmentProblem gathers the findings on the root folder and the two ports. The environment
 * checks answer with a text for the administrator, where an empty string means that nothing is
 * wrong.
 */
#include "StartupChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "FolderTrust.h"
#include "GlobalsMain.h"
#include "ProgramHooks.h"
#include "UtilCommandLine.h"

namespace Globals {
namespace {
// A switch starts with "-" or, as the installation and control switches may, with "/".
bool LooksLikeSwitch(const std::string& argument) {
    return !argument.empty() && (argument.front() == '-' || argument.front() == '/');
}

// A port number written plainly: digits only, 1 to 65535.
bool IsPortText(const std::string& text) {
    // Five digits are enough for 65535 and keep strtol far from overflow. "65536" passes here and
    // fails the range below; "00080" is accepted as 80.
    if (text.empty() || text.size() > 5) return false;
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) return false;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
}

std::string PortProblem(const char* name) {
    const char* value = std::getenv(name);
    // Unset and empty count alike as no choice made, so neither is reported.
    if (value == nullptr || *value == '\0' || IsPortText(value)) return {};
    return std::string(name) + "=\"" + value + "\" is not a port number (1 to 65535)";
}

std::string RootProblem() {
    const char* value = std::getenv("TESSALY_ROOT");
    if (value == nullptr || *value == '\0') return {};
    const std::string root = value;
    const std::string named = "TESSALY_ROOT=\"" + root + "\"";
    // front() is defined here because an empty value has already returned. The later checks rely
    // on an absolute path, as a relative one would depend on the current folder.
    if (root.front() != '/') return named + " is not an absolute path";
    struct stat info {};
    // stat follows symbolic links, so a link to a folder is accepted as that folder.
    if (::stat(root.c_str(), &info) != 0) return named + " does not exist";
    if (!S_ISDIR(info.st_mode)) return named + " is not a folder";
    // Root works in it as in "/": another user's folder would take root's
    // files, settings and repository wherever that user liked. The
    // administrators group is not known before the settings are read.
    if (::geteuid() == 0) {
        // Group 0 is passed in place of the administrators group, which is not yet known.
        if (const std::string why = FolderTrust(0).WhyUntrusted(root); !why.empty())
            return named + " is not root's own: " + why;
    }
    return {};
}
}  // namespace

std::string WithoutDebugMarker(const std::string& commandLine, bool& debug) {
    debug = false;
    // Six is the length of "-debug"; a shorter line cannot hold the marker, and the substr below
    // would start out of range.
    if (commandLine.size() < 6) return commandLine;
    std::string tail = commandLine.substr(commandLine.size() - 6);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    if (tail != "-debug") return commandLine;
    debug = true;
    // The marker may be joined to a switch: "-service_mode-DEBUG" gives "-service_mode" with debug
    // set. Only the marker is cut, so a space before it stays.
    return commandLine.substr(0, commandLine.size() - 6);
}

bool ArgumentsAreKnown(const std::vector<std::string>& arguments) {
    bool debug = false;
    // Stripping works on the joined line, and the tokens are split again from the result, so the
    // marker is never counted as an argument below.
    const std::string line = WithoutDebugMarker(Util::JoinCommandLine(arguments), debug);
    const std::vector<std::string> tokens = Util::SplitCommandLine(line);
    switch (ClassifyCommandLine(line)) {
        case StartupAction::TakeSiteKeys:
        case StartupAction::ExportSiteKeys:
            // The switch itself and one file name; a missing or an extra argument makes the line
            // unknown.
            return tokens.size() == 2;
        case StartupAction::Normal:
            // A line the classifier takes for a normal start may still hold a mistyped switch.
            // Such a line passes only if the program's own hook claims it.
            if (std::none_of(tokens.begin(), tokens.end(), LooksLikeSwitch)) return true;
            return Hooks().TakesArguments && Hooks().TakesArguments(tokens);
        default:
            return true;  // the installation, control, service and update switches
    }
}

std::string SwitchList() {
    // The usage line shows the service name from the program hooks, and the program's own switches
    // are inserted in the middle of the list.
    const std::string program = Hooks().ServiceName;
    return "Usage: " + program + " [switch]\n"
           "Installation and control switches (\"/\" may stand for \"-\"):\n"
           "  -install                         registers the service, automatic start\n"
           "  -install-silent, -deploy         the same without a box, and starts it\n"
           "  -uninstall, -remove              stops and removes the service\n"
           "  -uninstall-silent, -remove-silent  the same without a box\n"
           "  -start                           starts the service\n"
           "  -stop                            asks the service to stop\n"
           "Other switches:\n" +
           Hooks().OwnSwitches +
           "  -service_mode                    the service itself, as the service manager runs it\n"
           "  -take-site-keys \"<file>\"         as root: takes the site keys of the hive file named\n"
           "  -new-site-keys                   as root: gives the site keys of its own (once)\n"
           "  -export-site-keys \"<file>\"       as root: writes the site keys into a new file for workstations\n"
           "  -update-mode \"<installed>\" ...   a self-update step (written by the programs)\n"
           "  -service_mode-after-update \"<temp>\"  the service after a self-update (written by the programs)\n"
           "Any of these may end in -debug for debug mode.\n";
}

std::string EnvironmentProblem() {
    // The three checks all run while the list is built; the first problem in this order is the one
    // reported, the root before the ports.
    for (const std::string& problem :
         {RootProblem(), PortProblem("TESSALY_SERVER_PORT"), PortProblem("TESSALY_LOCAL_PORT")})
        if (!problem.empty()) return problem;
    return {};
}
}  // namespace Globals
