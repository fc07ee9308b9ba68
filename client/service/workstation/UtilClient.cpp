/*
 * Finds the domain controller's name by trying the kept name, then the machine setting, then a DNS
 * service query. The two DNS steps run through replaceable hooks. A name that is found gets its
 * leading backslashes and is stored in one process-wide string, which the next call returns at
 * once.
 */
#include "UtilClient.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>

#include "Accounts.h"
#include "GlobalsErrors.h"
#include "RegistryKeys.h"
#include "cRegistry.h"

namespace Util {
namespace {
// Returned by reference, so the lookup and ForgetPrimaryDomainController work on the same string.
std::string& KeptName() {
    static std::string name;
    return name;
}

std::string DomainControllerSetting() {
    cRegistry reg;
    reg.ClassKey(cRegistry::HKEY_LOCAL_MACHINE);
    reg.SectionKey(RegistryKeys::ClientSettings);
    reg.ValueKey(RegistryKeys::DomainController);
    reg.ValueType(Reg::REG_SZ);
    reg.Default(std::string());
    return cRegistry::ToText(reg.Value());
}

// The first SRV answer's target, asked with one try of two seconds.
std::string ResolveServiceTarget(const std::string& recordName) {
    // A resolver state of its own keeps the short timeout away from other users of the resolver in
    // this process.
    struct __res_state state;
    std::memset(&state, 0, sizeof(state));
    if (::res_ninit(&state) != 0) return {};
    state.retrans = 2;
    state.retry = 1;
    unsigned char answer[NS_PACKETSZ * 4];
    const int length = ::res_nquery(&state, recordName.c_str(), ns_c_in, ns_t_srv, answer, sizeof(answer));
    std::string target;
    ns_msg message;
    if (length > 0 && ::ns_initparse(answer, length, &message) == 0) {
        const int count = ns_msg_count(message, ns_s_an);
        // Stops at the first usable SRV answer in the order received; priority and weight are not
        // compared.
        for (int i = 0; i < count && target.empty(); ++i) {
            ns_rr record;
            if (::ns_parserr(&message, ns_s_an, i, &record) != 0 || ns_rr_type(record) != ns_t_srv) continue;
            // priority, weight and port (2 bytes each), then the target name
            if (ns_rr_rdlen(record) < 7) continue;
            char name[NS_MAXDNAME];
            // The target may be compressed, pointing back into earlier parts of the message, so
            // dn_expand needs the message's start and end as well as the name's position.
            if (::dn_expand(ns_msg_base(message), ns_msg_end(message), ns_rr_rdata(record) + 6, name, sizeof(name)) >= 0)
                target = name;
        }
    }
    ::res_nclose(&state);
    while (!target.empty() && target.back() == '.') target.pop_back();
    // The dots of a fully qualified name are gone here: "dc1.corp." is returned as "dc1.corp".
    return target;
}
}  // namespace

DomainControllerLookup& DomainControllerLookupHooks() {
    static DomainControllerLookup lookup{Accounts::HostDnsDomain, ResolveServiceTarget};
    return lookup;
}

void ForgetPrimaryDomainController() { KeptName().clear(); }

std::string PrimaryDomainController() {
    try {
        if (!KeptName().empty()) return KeptName();
        std::string name = DomainControllerSetting();
        if (name.empty()) {
            const std::string domain = DomainControllerLookupHooks().DnsDomain();
            if (!domain.empty()) name = DomainControllerLookupHooks().ServiceTarget("_ldap._tcp.dc._msdcs." + domain);
        }
        // An empty result returns before the store below, so a later call looks again.
        if (name.empty()) return {};
        // "dc1.corp" becomes "\\dc1.corp"; a setting already written with the backslashes stays as
        // it is.
        if (name.rfind("\\\\", 0) != 0) name = "\\\\" + name;
        KeptName() = name;
        return name;
    } catch (...) {
        Globals::HandleError("Util.PrimaryDomainController");
        return {};
    }
}
}  // namespace Util
