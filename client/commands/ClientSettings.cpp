/*
 * Describes the settings the client's setting switch can show and change. Each is a SiteSetting
 * with a Show that returns a text for the reader and a Set that returns "" on success or the
 * reason for a refusal. Set checks its values before it stores them, and ControlCode names the
 * service control that belongs to the change. All puts the client's own settings in front of those
 * shared through SiteSettings.
 */
#include "ClientSettings.h"

#include "ConfinedPaths.h"
#include "Registry.h"
#include "RegistryKeys.h"
#include "ServerAddress.h"
#include "SiteSettings.h"
#include "GlobalsErrors.h"
#include "frmClientService.h"

namespace ClientSettings {
namespace {
// No value and an empty value come out the same, as "", and values after the first are ignored.
std::string OneValue(const std::vector<std::string>& values) { return values.empty() ? std::string() : values.front(); }

SiteSetting Server() {
    SiteSetting setting;
    setting.Name = ServerAddress::SettingName;
    setting.Show = [] {
        std::string why;
        const std::string address = ServerAddress::Configured(why);
        // The reason is looked at first: a failed look-up must not be shown as an address that is
        // not set.
        if (!why.empty()) return "(unknown: " + why + ")";
        return address.empty() ? std::string("(not set: the domain controller, then the broadcast)") : address;
    };
    setting.Set = [](const std::vector<std::string>& values) { return ServerAddress::Store(OneValue(values)); };
    setting.ControlCode = frmClientService::FindServerControlCode;
    return setting;
}

SiteSetting DomainController() {
    SiteSetting setting;
    setting.Name = RegistryKeys::DomainController;
    setting.Show = [] {
        const std::string name = Reg::MachineRegistry().GetString(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::ClientSettings,
                                                                  RegistryKeys::DomainController);
        return name.empty() ? std::string("(not set: the DNS service record of the host's domain)") : name;
    };
    setting.Set = [](const std::vector<std::string>& values) {
        const std::string name = OneValue(values);
        // An empty name skips the check, so that the setting can be emptied; Show then names the
        // fallback.
        if (!name.empty() && !SiteSettings::IsHostOrAddress(name)) return "\"" + name + "\" is no host name or address";
        return SiteSettings::StoreText(RegistryKeys::ClientSettings, RegistryKeys::DomainController, name);
    };
    setting.ControlCode = frmClientService::FindServerControlCode;
    return setting;
}

// Why a folder cannot be a base of CUSTOM frontends, "" when it can.
std::string RootProblem(const std::string& folder) {
    std::vector<std::string> parts;
    // SplitClean also fills the parts that the next test reads, so it has to run first.
    if (!ConfinedPaths::SplitClean(folder, parts)) return "\"" + folder + "\" is no absolute path without \".\" or \"..\"";
    // A clean path without parts is "/" itself, which would make the whole system a base.
    if (parts.empty() || ConfinedPaths::InsideSystemFolder(folder))
        return "\"" + folder + "\" lies in the system's own folders";
    return {};
}

// The one setting here that takes several values and sets no ControlCode of its own.
SiteSetting CustomRoots() {
    SiteSetting setting;
    setting.Name = ConfinedPaths::CustomFrontendRoots;
    setting.Several = true;
    setting.Show = [] {
        Reg::RegValue value;
        std::string shown;
        if (Reg::MachineRegistry().GetValue(Reg::HKEY_LOCAL_MACHINE, ConfinedPaths::ClientKey,
                                            ConfinedPaths::CustomFrontendRoots, value) == Reg::ERROR_SUCCESS)
            for (const std::string& folder : value.AsMultiString()) shown += (shown.empty() ? "" : " ") + folder;
        return shown.empty() ? std::string("(not set: CUSTOM frontends have no base)") : shown;
    };
    setting.Set = [](const std::vector<std::string>& values) -> std::string {
        Reg::Registry& machine = Reg::MachineRegistry();
        // A single empty value removes the setting. One that was not there counts as removed, so
        // clearing twice succeeds both times.
        if (values.size() == 1 && values[0].empty()) {
            const int32_t code =
                machine.DeleteValue(Reg::HKEY_LOCAL_MACHINE, ConfinedPaths::ClientKey, ConfinedPaths::CustomFrontendRoots);
            return code == Reg::ERROR_SUCCESS || code == Reg::ERROR_FILE_NOT_FOUND
                       ? std::string()
                       : "the machine settings refused the change: " + Win32::GetErrorString(code);
        }
        // Every folder is checked before anything is written: with one bad folder among three, the
        // stored list stays as it was.
        std::vector<std::string> folders;
        for (const std::string& folder : values) {
            if (const std::string problem = RootProblem(folder); !problem.empty()) return problem;
            // Stored with a closing slash: "/srv/apps" becomes "/srv/apps/", and "/srv/apps/"
            // stays. back() needs a text that is not empty, which RootProblem has made sure of by
            // refusing "".
            folders.push_back(folder.back() == '/' ? folder : folder + "/");
        }
        const int32_t code = machine.SetValue(Reg::HKEY_LOCAL_MACHINE, ConfinedPaths::ClientKey,
                                              ConfinedPaths::CustomFrontendRoots, Reg::RegValue::MultiString(folders));
        return code == Reg::ERROR_SUCCESS ? std::string()
                                          : "the machine settings refused the change: " + Win32::GetErrorString(code);
    };
    return setting;
}
}  // namespace

std::vector<SiteSetting> All() {
    std::vector<SiteSetting> settings = {Server(), DomainController(), CustomRoots()};
    // The shared settings are made with the client's own control code and follow the three above
    // in the order they come.
    for (SiteSetting& common : SiteSettings::Common(frmClientService::SettingsControlCode))
        settings.push_back(std::move(common));
    return settings;
}
}  // namespace ClientSettings
