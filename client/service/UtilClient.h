#pragma once
// The domain controller the workstation asks for its server before it
// broadcasts.

#include <functional>
#include <string>

namespace Util {
// The domain controller's name with two leading backslashes ("\\dc1.corp"):
// the machine setting "Domain Controller" under "SOFTWARE\Access Tessaly\Client"
// when set (as written there), else the target of the DNS service record
// _ldap._tcp.dc._msdcs.<DNS domain> when the host has a DNS domain and an
// answer comes within 2000 ms; else "". A name found is kept for the life of
// the process; no name is asked for again at the next call.
std::string PrimaryDomainController();

// How the name is looked up; tests replace the parts. DnsDomain gives the
// host's DNS domain ("" for none); ServiceTarget the target host of a SRV
// record name ("" when there is none or no answer in time).
struct DomainControllerLookup {
    std::function<std::string()> DnsDomain;
    std::function<std::string(const std::string& recordName)> ServiceTarget;
};
// The lookup in use; its defaults are the host's resolver.
DomainControllerLookup& DomainControllerLookupHooks();
// Forgets the kept name (tests).
void ForgetPrimaryDomainController();
}  // namespace Util
