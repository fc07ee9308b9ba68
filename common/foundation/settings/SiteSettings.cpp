/*
 * Builds the list of settings both programs offer, each a SiteSetting whose Show and Set functions
 * do the work when called, not when the list is made. A Set function takes the first value given,
 * checks it and passes it on to be stored; the answer is "" or a sentence saying why not. Plain
 * settings go through StoreText, where an empty value means removal, while a new passphrase goes
 * to Reg::SetSecrets. ParseNumber and IsHostOrAddress check text without touching the registry.
 */
#include "SiteSettings.h"

#include <arpa/inet.h>
#include <grp.h>
#include <strings.h>

#include <algorithm>
#include <cctype>

#include "CompressedTransfers.h"
#include "RegistryKeys.h"
#include "Registry.h"
#include "SettingsModule.h"
#include "GlobalsErrors.h"

namespace SiteSettings {
namespace {

Reg::Registry& Machine() { return Reg::MachineRegistry(); }

std::string Refused(int32_t code) { return "the machine settings refused the change: " + Win32::GetErrorString(code); }

// The value, or what holds while it is not set.
std::string TextShown(const std::string& value, const std::string& unset) {
    return value.empty() ? "(not set: " + unset + ")" : value;
}

// A secret as it is shown: whether it is set, never what it is.
std::string SecretShown(const std::string& name) {
    Reg::RegValue value;
    const int32_t code = Machine().GetValue(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::AccessTessaly, name, value);
    // Three outcomes are kept apart: a value that is absent or empty is "not set", while any other
    // error is shown as "unknown" with its reason, so a user who may not read the secret is not
    // told that it is missing.
    if (code == Reg::ERROR_SUCCESS) return value.AsString().empty() ? "not set" : "set";
    if (code == Reg::ERROR_FILE_NOT_FOUND) return "not set";
    return "unknown (" + Win32::GetErrorString(code) + ")";
}

// The group a value names: its name or number, known to this machine.
bool GroupExists(const std::string& text) {
    // The name is tried first, so a group that is named "27" wins over the group with number 27.
    if (::getgrnam(text.c_str()) != nullptr) return true;
    int64_t gid = 0;
    return ParseNumber(text, 0, 0x7fffffff, gid) && ::getgrgid(static_cast<gid_t>(gid)) != nullptr;
}

// A domain: a name of letters, digits and hyphens, as a DNS label.
bool IsDomainName(const std::string& text) {
    // One label, so a dot is refused: "office-1" passes, "office.example" does not. The characters
    // are taken as unsigned char because std::isalnum is undefined for negative values.
    if (text.empty() || text.size() > 63 || text.front() == '-' || text.back() == '-') return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

// No value at all counts as an empty one, which the setters here take as a removal; values after
// the first are ignored.
std::string OneValue(const std::vector<std::string>& values) { return values.empty() ? std::string() : values.front(); }

SiteSetting AdministratorsGroup(int32_t controlCode) {
    SiteSetting setting;
    setting.Name = RegistryKeys::AdministratorsGroup;
    setting.Show = [] {
        return TextShown(SettingsModule::MachineText(RegistryKeys::AdministratorsGroup, ""),
                         "the group of root");
    };
    setting.Set = [](const std::vector<std::string>& values) {
        const std::string group = OneValue(values);
        // An empty value skips the group check and reaches StoreText, which removes the setting.
        if (!group.empty() && !GroupExists(group)) return "\"" + group + "\" is no group of this machine";
        return StoreText(RegistryKeys::AccessTessaly, RegistryKeys::AdministratorsGroup, group);
    };
    setting.ControlCode = controlCode;
    return setting;
}

SiteSetting Domain(int32_t controlCode) {
    SiteSetting setting;
    setting.Name = RegistryKeys::Domain;
    setting.Show = [] {
        return TextShown(SettingsModule::MachineText(RegistryKeys::Domain, ""),
                         "taken from the host's DNS domain");
    };
    setting.Set = [](const std::vector<std::string>& values) {
        const std::string domain = OneValue(values);
        if (!domain.empty() && !IsDomainName(domain))
            return "\"" + domain + "\" is no domain name (letters, digits and hyphens, at most 63)";
        return StoreText(RegistryKeys::AccessTessaly, RegistryKeys::Domain, domain);
    };
    setting.ControlCode = controlCode;
    return setting;
}

// The check value keys: shown, but changed only both at once.
SiteSetting CheckValueKey(const char* name) {
    SiteSetting setting;
    setting.Name = name;
    setting.Secret = true;
    // The function keeps the pointer, not a copy of the text, so name must point to storage that
    // outlives the setting. Set stays empty here, and calling an empty std::function throws: a
    // caller has to look at NotHere first.
    setting.Show = [name] { return SecretShown(name); };
    setting.NotHere = "the site's keys change together: -new-site-keys gives the site keys of its own, "
                      "-take-site-keys takes another machine's";
    return setting;
}

// Whether pushed files may travel compressed or as patches: "On" (unset,
// the default) or "Off"; the server reads it when told, a workstation at
// each login.
SiteSetting Compression(int32_t controlCode) {
    SiteSetting setting;
    setting.Name = RegistryKeys::CompressedTransfers;
    setting.Show = [] {
        const std::string value = SettingsModule::MachineText(RegistryKeys::CompressedTransfers, "");
        if (value.empty()) return std::string("On (not set: the default)");
        // What a stored value means is decided by CompressedTransfers, not here. When it counts as
        // On, the stored text is shown beside it.
        return CompressedTransfers::EnabledOnThisMachine() ? "On (\"" + value + "\")" : std::string("Off");
    };
    setting.Set = [](const std::vector<std::string>& values) -> std::string {
        const std::string value = OneValue(values);
        // On is the state without a value, so choosing it deletes the value. This leaves "Off" as
        // the one text this setter stores, also when "off" was typed.
        if (value.empty() || ::strcasecmp(value.c_str(), "On") == 0)
            return StoreText(RegistryKeys::AccessTessaly, RegistryKeys::CompressedTransfers, "");
        if (::strcasecmp(value.c_str(), "Off") != 0) return "\"" + value + "\" is neither On nor Off";
        return StoreText(RegistryKeys::AccessTessaly, RegistryKeys::CompressedTransfers, "Off");
    };
    setting.ControlCode = controlCode;
    return setting;
}

SiteSetting PasswordPassphrase() {
    SiteSetting setting;
    setting.Name = RegistryKeys::PasswordPassphrase;
    setting.Secret = true;
    setting.Show = [] { return SecretShown(RegistryKeys::PasswordPassphrase); };
    setting.Set = [](const std::vector<std::string>& values) -> std::string {
        const std::string passphrase = OneValue(values);
        // Removing goes through StoreText, setting through Reg::SetSecrets. No control code is
        // given, so it stays 0 for this setting.
        if (passphrase.empty()) return StoreText(RegistryKeys::AccessTessaly, RegistryKeys::PasswordPassphrase, "");
        const int32_t code = Reg::SetSecrets({{RegistryKeys::PasswordPassphrase, Reg::RegValue::String(passphrase)}});
        return code == Reg::ERROR_SUCCESS ? std::string() : Refused(code);
    };
    return setting;
}
}  // namespace

// The control code goes to the group, the domain and compression; the three secrets keep 0.
std::vector<SiteSetting> Common(int32_t controlCode) {
    return {AdministratorsGroup(controlCode), Domain(controlCode), CheckValueKey(RegistryKeys::CheckValuePrefix),
            CheckValueKey(RegistryKeys::CheckValueSuffix), PasswordPassphrase(), Compression(controlCode)};
}

// Deleting a value that is not there counts as done, so clearing a setting twice gives "" both
// times.
std::string StoreText(const std::string& key, const std::string& name, const std::string& value) {
    if (value.empty()) {
        const int32_t code = Machine().DeleteValue(Reg::HKEY_LOCAL_MACHINE, key, name);
        return code == Reg::ERROR_SUCCESS || code == Reg::ERROR_FILE_NOT_FOUND ? std::string() : Refused(code);
    }
    const int32_t code = Machine().SetValue(Reg::HKEY_LOCAL_MACHINE, key, name, Reg::RegValue::String(value));
    return code == Reg::ERROR_SUCCESS ? std::string() : Refused(code);
}

// Unlike StoreText this has no value that means removal: 0 is stored as 0.
// SettingsModule::MachineNumber then reads that 0 as its fallback.
std::string StoreNumber(const std::string& name, uint32_t value) {
    const int32_t code =
        Machine().SetValue(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::AccessTessaly, name, Reg::RegValue::Dword(value));
    return code == Reg::ERROR_SUCCESS ? std::string() : Refused(code);
}

// Digits alone are taken, no sign and no blanks. The limit of 12 characters keeps std::stoll from
// overflowing, as 999999999999 fits easily in 64 bits. The result is written before the range is
// checked: "70000" with high 65535 returns false but leaves 70000 in number, so use it only after
// true.
bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t& number) {
    if (text.empty() || text.size() > 12 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    number = std::stoll(text);
    return number >= low && number <= high;
}

bool IsHostOrAddress(const std::string& text) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms. The bytes are not used
    // further; only the success of the conversion counts.
    unsigned char address[16];
    if (::inet_pton(AF_INET, text.c_str(), address) == 1 || ::inet_pton(AF_INET6, text.c_str(), address) == 1)
        return true;
    if (text.empty() || text.size() > 253) return false;
    size_t start = 0;
    // The <= lets the loop run once more after a closing dot. For "a." the second round starts at
    // 2, the length of the text, finds an empty label and refuses it. For "a.b" start goes 0, 2, 4
    // and the loop ends with both labels accepted.
    while (start <= text.size()) {
        const size_t end = std::min(text.find('.', start), text.size());
        const std::string label = text.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
            return false;
        start = end + 1;
    }
    return true;
}
}  // namespace SiteSettings
