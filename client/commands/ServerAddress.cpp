/*
 * Reads and changes the server address kept in the workstation database, on behalf of the
 * "-server" switch. Without an argument Run reports what Configured reads; with one it hands the
 * text to Store and calls TellService only after the write succeeded. Failures travel as text: an
 * empty string means success, and Run turns any other into a refusal. Each read or write opens the
 * database anew, so no state is kept between calls.
 */
#include "ServerAddress.h"

#include <sys/stat.h>

#include "ConsoleSwitches.h"
#include "GlobalsClient.h"
#include "GlobalsLog.h"
#include "ServiceControl.h"
#include "SiteSettings.h"
#include "frmClientService.h"
#include "platform/jet/Database.h"
#include "platform/jet/JetError.h"

namespace ServerAddress {
namespace {
constexpr const char* kSwitch = "-server";

// The workstation database, which the service makes at its first start.
std::string DatabaseOrWhy(std::string& why) {
    const std::string path = GlobalsClient::DatabasePath();
    struct stat info {};
    // Tested apart so that a missing file gets its own explanation instead of a database error.
    // The path is returned even then, and why is left untouched on success, so callers clear it
    // first and look at it before using the path.
    if (::stat(path.c_str(), &info) != 0)
        why = "the workstation database \"" + path + "\" does not exist yet (the service makes it at its first start)";
    return path;
}
}  // namespace

std::string Configured(std::string& why) {
    why.clear();
    const std::string path = DatabaseOrWhy(why);
    if (!why.empty()) return {};
    try {
        Jet::Database::Options options;
        options.readOnly = true;
        // Stays empty when the table has no row, which then reads the same as no address
        // configured.
        std::string address;
        Jet::Database::Open(path, options)->ForEachRow("SELECT ServerAddress FROM Settings", {},
                                                      [&](const std::vector<Jet::Value>& row) {
                                                          address = Jet::ToText(row[0]);
                                                          return false;
                                                      });
        return address;
    } catch (const Jet::Error& error) {
        why = "the workstation database cannot be read: " + std::string(error.what());
        return {};
    }
}

std::string Store(const std::string& address) {
    // Empty text skips the host check because it means removal; anything else must pass before the
    // database is opened.
    if (!address.empty() && !SiteSettings::IsHostOrAddress(address))
        return "\"" + address + "\" is no host name or address";
    std::string why;
    const std::string path = DatabaseOrWhy(why);
    if (!why.empty()) return why;
    try {
        const auto db = Jet::Database::Open(path);
        // The statement has no WHERE and so sets the field in whatever rows Settings has. Removal
        // stores Null rather than an empty text.
        db->Execute("UPDATE Settings SET ServerAddress = ?",
                    {address.empty() ? Jet::Value(Jet::Null{}) : Jet::Value(address)});
        db->Close();
    } catch (const Jet::Error& error) {
        return "the workstation database refused the change: " + std::string(error.what());
    }
    Globals::LogMessage(address.empty() ? "The server's address removed: discovery by domain controller and broadcast"
                                        : "The server's address set: " + address);
    return {};
}

void TellService() {
    // With any other status nothing is sent or said; the new address is already in the database by
    // then.
    if (ServiceControl::GetServiceStatus() != 4) return;
    if (ServiceControl::SendControlEvent(frmClientService::FindServerControlCode))
        ConsoleSwitches::Say("The running service finds its server again now.");
    else
        ConsoleSwitches::Note(kSwitch, "the running service could not be told; it takes the change at its next start");
}

// An explicitly empty argument still counts as one: -server "" reaches Run as a removal, while
// -server alone is a query.
bool Takes(const std::vector<std::string>& arguments) { return arguments.size() <= 1; }

int32_t Run(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        std::string why;
        const std::string address = Configured(why);
        if (!why.empty()) return ConsoleSwitches::Refuse(kSwitch, why);
        if (address.empty())
            ConsoleSwitches::Say("No server address: the workstation finds its server through the domain "
                                 "controller or by broadcast.");
        else
            ConsoleSwitches::Say("Server address: " + address + " (QAVClient -server \"\" goes back to the broadcast)");
        return 0;
    }
    if (const std::string refusal = Store(arguments[0]); !refusal.empty())
        return ConsoleSwitches::Refuse(kSwitch, refusal);
    ConsoleSwitches::Say(arguments[0].empty() ? "No server address: the workstation finds its server through the "
                                                "domain controller or by broadcast."
                                              : "Server address: " + arguments[0]);
    TellService();
    return 0;
}
}  // namespace ServerAddress
