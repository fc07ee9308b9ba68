/*
 * Builds the console command that lists, shows or changes the program's settings. The number of
 * arguments picks the path: none lists, one shows, more go to Change. Change first checks the form
 * of the values, then asks the program's BeforeSettingsChange hook, then lets the setting check
 * and store them; a refusal at any of these points ends the command. Only after a successful store
 * is the change logged, shown and passed on to the running service.
 */
#include "SettingSwitch.h"

#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "GlobalsLog.h"
#include "ProgramHooks.h"
#include "ServiceControl.h"

namespace SettingSwitch {
namespace {
constexpr const char* kSwitch = "-setting";
constexpr const char* kFromInput = "-";

std::string Line(const SiteSetting& setting) { return setting.Name + ": " + setting.Show(); }

// The result points into the caller's list, so that list must outlive it; null means that no name
// matches.
const SiteSetting* Find(const std::vector<SiteSetting>& settings, const std::string& name) {
    for (const SiteSetting& setting : settings)
        if (::strcasecmp(setting.Name.c_str(), name.c_str()) == 0) return &setting;
    return nullptr;
}

std::string Names(const std::vector<SiteSetting>& settings) {
    std::string names;
    for (const SiteSetting& setting : settings) names += (names.empty() ? "\"" : ", \"") + setting.Name + "\"";
    return names;
}

// One line of standard input, without its line break; on a terminal it is
// asked for and not echoed.
bool ReadSecret(const std::string& name, std::string& secret) {
    // Piped input skips the prompt and the echo handling, so scripts can supply the secret.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved {};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        // Only the echo bit is cleared; line editing stays on, so the secret can be corrected
        // before Enter.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fprintf(stderr, "%s: ", name.c_str());
        std::fflush(stderr);
    }
    const bool read = static_cast<bool>(std::getline(std::cin, secret));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    // getline removes the line feed only, so input with Windows line ends would otherwise store a
    // carriage return as part of the secret.
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    // False when the input ends before a single character. An empty line, or a last line without a
    // line break, still counts as read.
    return read;
}

// The running service takes the change as it takes the panel's.
void TellService(const SiteSetting& setting) {
    // Code 0 marks a setting the service is not told about, and state 4 is running; a stopped
    // service has nothing to be told.
    if (setting.ControlCode == 0 || ServiceControl::GetServiceStatus() != 4) return;
    if (ServiceControl::SendControlEvent(setting.ControlCode))
        ConsoleSwitches::Say("The running service has taken the change.");
    else
        ConsoleSwitches::Note(kSwitch, "the running service could not be told; it takes the change at its next start");
}

int32_t Change(const SiteSetting& setting, std::vector<std::string> values) {
    if (!setting.NotHere.empty()) return ConsoleSwitches::Refuse(kSwitch, setting.NotHere);
    if (setting.Secret) {
        // The count is tested first, so values[0] exists when it is read. An empty value passes
        // because it removes the setting and gives nothing away.
        if (values.size() != 1 || (values[0] != kFromInput && !values[0].empty()))
            return ConsoleSwitches::Refuse(kSwitch, "\"" + setting.Name +
                                                        "\" is a secret and is never given on the command line, "
                                                        "where other users see it: give \"-\" and type it, or pipe it in");
        // The "-" is overwritten with the text read, so Set below sees the secret itself.
        if (values[0] == kFromInput && !ReadSecret(setting.Name, values[0]))
            return ConsoleSwitches::Refuse(kSwitch, "no value came on standard input");
    } else if (values.size() > 1 && !setting.Several) {
        return ConsoleSwitches::Refuse(kSwitch, "\"" + setting.Name + "\" takes one value");
    }
    if (Globals::Hooks().BeforeSettingsChange)
        if (const std::string refusal = Globals::Hooks().BeforeSettingsChange(kSwitch); !refusal.empty())
            return ConsoleSwitches::Refuse(kSwitch, refusal);
    // Set returns the reason for a refusal, and an empty string once the values are taken.
    if (const std::string refusal = setting.Set(values); !refusal.empty())
        return ConsoleSwitches::Refuse(kSwitch, refusal);
    // A secret's entry names the setting and leaves out its value. For others Show runs after Set
    // and so gives the new value.
    Globals::LogMessage("Setting \"" + setting.Name + "\" changed" +
                        (setting.Secret ? std::string() : " to: " + setting.Show()));
    ConsoleSwitches::Say(Line(setting));
    TellService(setting);
    return 0;
}
}  // namespace

ConsoleSwitch Make(std::function<std::vector<SiteSetting>()> settings) {
    ConsoleSwitch command;
    command.Name = kSwitch;
    command.Role = "Setup";
    command.Takes = [](const std::vector<std::string>&) { return true; };
    command.Run = [settings](const std::vector<std::string>& arguments) -> int32_t {
        // Fetched once per run and held to the end, because the pointer from Find refers into it.
        const std::vector<SiteSetting> list = settings();
        if (arguments.empty()) {
            for (const SiteSetting& setting : list) ConsoleSwitches::Say(Line(setting));
            return 0;
        }
        const SiteSetting* setting = Find(list, arguments[0]);
        if (setting == nullptr)
            return ConsoleSwitches::Refuse(kSwitch, "\"" + arguments[0] + "\" is no setting of this program (" +
                                                        Names(list) + ")");
        if (arguments.size() == 1) {
            ConsoleSwitches::Say(Line(*setting));
            return 0;
        }
        // The name is dropped and the rest are the values. An argument of "" remains as one empty
        // value, which is how a removal differs from merely showing the setting.
        return Change(*setting, {arguments.begin() + 1, arguments.end()});
    };
    command.Usage =
        "  -setting [\"<name>\" [<value> ...]]  lists the settings a site may change, shows one, or sets it\n"
        "                                   (\"\" removes it; a secret's value \"-\" is read from standard input)\n";
    return command;
}
}  // namespace SettingSwitch
