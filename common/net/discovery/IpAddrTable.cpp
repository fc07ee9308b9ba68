/*
 * Builds IPv4 rows from the system's interface address list, deriving network and broadcast from
 * each address and its mask.
 */
#include "IpAddrTable.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace IpAddrTable {
std::vector<IpAddrRow> Read() {
    std::vector<IpAddrRow> rows;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return rows;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        IpAddrRow row;
        row.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        if (entry->ifa_netmask) row.mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
        row.network = row.address & row.mask;
        row.broadcast = row.network | ~row.mask;
        row.ifIndex = static_cast<int32_t>(::if_nametoindex(entry->ifa_name));
        row.reassemblySize = 65535;
        rows.push_back(row);
        // Checked after the push: 1025 rows pass, the 1026th empties the result, and break still
        // reaches freeifaddrs.
        if (rows.size() > MaxRows) {
            rows.clear();
            break;
        }
    }
    ::freeifaddrs(list);
    return rows;
}
}  // namespace IpAddrTable
