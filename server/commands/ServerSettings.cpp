/*
 * Builds the list of settings that can be shown and changed by name on the server. Each entry is a
 * SiteSetting whose Show lambda returns the current value as text and whose Set lambda returns an
 * empty string on success or the reason for a refusal. All puts the repository path, the startup
 * mode and three numbers first and appends the shared settings from SiteSettings::Common. No value
 * is kept here: the lambdas ask for the current state at the time they are called.
 */
#include "ServerSettings.h"

#include <strings.h>

#include "ConsoleRelocationHost.h"
#include "GlobalsServerRepository.h"
#include "RegistryKeys.h"
#include "RepositoryRelocation.h"
#include "ServiceControl.h"
#include "SettingsModule.h"
#include "SiteSettings.h"
#include "GlobalsErrors.h"
#include "frmServerService.h"

namespace ServerSettings {
namespace {
// Values after the first are ignored. An empty list counts as "", which Number takes as a removal
// and StartupMode refuses as no valid mode.
std::string OneValue(const std::vector<std::string>& values) { return values.empty() ? std::string() : values.front(); }

// The repository moves (or another one is taken) as the Options dialog's OK
// does, with the choice its question would preselect: the current
// repository moves into an empty folder, a folder holding a repository is
// used as it is. A folder holding other files is refused: the dialog would
// first ask to send them to the Trash.
std::string MoveRepository(const std::string& wanted) {
    ConsoleRelocationHost host;
    RepositoryRelocation relocation(host);
    const std::string current = GlobalsServer::RepositoryPath();
    if (const std::string refusal = relocation.Check(current, wanted); !refusal.empty()) return refusal;
    // Naming the folder already in use succeeds with nothing done. Without this test its own
    // repository would be found as state 2 and applied as UseExisting.
    if (RepositoryRelocation::SameFolder(current, wanted)) return {};
    RepositoryRelocation::Choice choice = RepositoryRelocation::Cancelled;
    switch (RepositoryRelocation::GetRepositoryState(wanted)) {
        case 2:
            choice = RepositoryRelocation::UseExisting;
            break;
        case 1:
            // A move needs something to move: the current folder must be in state 2 itself,
            // otherwise the empty target gets a new repository.
            choice = RepositoryRelocation::GetRepositoryState(current) == 2 ? RepositoryRelocation::Move
                                                                            : RepositoryRelocation::CreateNew;
            break;
        default:
            return "The folder \"" + wanted + "\" holds other files and no repository: empty it first.";
    }
    const RepositoryRelocation::Outcome outcome = relocation.Apply(current, wanted, choice);
    // Closes marks the outcome that counts as done; for the others Message goes back as the
    // refusal.
    return outcome.Closes ? std::string() : outcome.Message;
}

SiteSetting RepositoryPath() {
    SiteSetting setting;
    setting.Name = RegistryKeys::RepositoryPath;
    setting.Show = [] { return GlobalsServer::RepositoryPath(); };
    setting.Set = [](const std::vector<std::string>& values) { return MoveRepository(OneValue(values)); };
    return setting;
}

SiteSetting StartupMode() {
    SiteSetting setting;
    setting.Name = "Startup Mode";
    setting.Show = []() -> std::string {
        if (!ServiceControl::GetServiceInstalled()) return "(the service is not installed)";
        switch (ServiceControl::GetStartupType()) {
            case 2: return "Automatic";
            // Types 3 and 4 share one word, since Set knows only two modes.
            case 3:
            case 4: return "Manual";
            default: return "(unknown)";
        }
    };
    setting.Set = [](const std::vector<std::string>& values) -> std::string {
        const std::string mode = OneValue(values);
        const bool automatic = ::strcasecmp(mode.c_str(), "Automatic") == 0;
        // The mode is checked before the service, so a misspelt mode is reported even where no
        // service is installed. Case does not matter: "automatic" works like "Automatic".
        if (!automatic && ::strcasecmp(mode.c_str(), "Manual") != 0) return "Invalid startup type";
        if (!ServiceControl::GetServiceInstalled()) return "The service is not installed.";
        const int32_t code = ServiceControl::SetAutoStart(automatic);
        return code == 0 ? std::string() : "Error setting the startup type: " + Win32::GetErrorString(code);
    };
    return setting;
}

// A number of the machine settings; "" removes it (its default then counts).
SiteSetting Number(const char* name, int32_t fallback, int64_t low, int64_t high, const std::string& unit,
                   int32_t controlCode) {
    SiteSetting setting;
    setting.Name = name;
    setting.Show = [name, fallback] {
        // A stored 0 reads the same as no value, so the lower bounds given in All are 1 or more.
        // The lambda keeps the bare pointer, so name must outlive the setting.
        const int32_t value = SettingsModule::MachineNumber(name, 0);
        return value == 0 ? std::to_string(fallback) + " (not set: the default)" : std::to_string(value);
    };
    setting.Set = [name, low, high, unit](const std::vector<std::string>& values) {
        const std::string text = OneValue(values);
        if (text.empty()) return SiteSettings::StoreText(RegistryKeys::AccessTessaly, name, "");
        int64_t number = 0;
        if (!SiteSettings::ParseNumber(text, low, high, number))
            return "\"" + text + "\" is no " + unit + " from " + std::to_string(low) + " to " + std::to_string(high);
        // The cast loses nothing as long as the bounds fit in 32 bits; those in All lie between 1
        // and 0x7fffffff.
        return SiteSettings::StoreNumber(name, static_cast<uint32_t>(number));
    };
    setting.ControlCode = controlCode;
    return setting;
}
}  // namespace

std::vector<SiteSetting> All() {
    // 1 << 20 is 1048576: the send queue limit starts at 1 MiB, while the transfer cache, counted
    // in MiB, ends at 1 TiB.
    std::vector<SiteSetting> settings = {
        RepositoryPath(),
        StartupMode(),
        Number(RegistryKeys::SendQueueLimit, RegistryKeys::SendQueueLimitDefault, 1 << 20, 0x7fffffff,
               "number of bytes", frmServerService::SettingsControlCode),
        Number(RegistryKeys::SshPort, RegistryKeys::SshPortDefault, 1, 65535, "port number", 0),
        Number(RegistryKeys::TransferCacheSize, RegistryKeys::TransferCacheSizeDefault, 1, 1 << 20, "number of MiB", 0),
    };
    for (SiteSetting& common : SiteSettings::Common(frmServerService::SettingsControlCode))
        settings.push_back(std::move(common));
    return settings;
}
}  // namespace ServerSettings
