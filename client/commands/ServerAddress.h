#pragma once
// The address of the workstation's server: the field ServerAddress of the
// workstation database's Settings row, which discovery reads first (a fixed
// address; none: the domain controller, then the broadcast). The settings
// switch and "-server" read and change it here; the running service is told
// (its control code) and finds its server again at once, as after the
// panel's "SET_SERVER" and "FIND_SERVER_AGAIN".
//
//   QAVClient -server              says which address is in use, and how to go back
//   QAVClient -server ADDRESS      uses that server from now on
//   QAVClient -server ""           goes back to the domain controller and the broadcast

#include <cstdint>
#include <string>
#include <vector>

namespace ServerAddress {
constexpr const char* SettingName = "Server Address";

// The configured address ("" for none); why stays "" unless it cannot be read.
std::string Configured(std::string& why);
// Checks and stores it ("" removes it): "" or why not.
std::string Store(const std::string& address);
// Tells the running service, which finds its server again.
void TellService();

bool Takes(const std::vector<std::string>& arguments);
int32_t Run(const std::vector<std::string>& arguments);
}  // namespace ServerAddress
