#pragma once
// The machine's IPv4 interface table, one row per address.

#include <cstddef>
#include <cstdint>
#include <vector>

struct IpAddrRow {
    uint32_t address = 0;    // network order
    uint32_t mask = 0;       // network order
    uint32_t broadcast = 0;  // address AND mask OR NOT mask: the directed broadcast address
    uint32_t network = 0;    // address AND mask
    int32_t ifIndex = 0;
    int32_t reassemblySize = 0;
    bool operator==(const IpAddrRow&) const = default;
};

namespace IpAddrTable {
constexpr size_t MaxRows = 1025;
// Never fails: any error (or more than MaxRows rows) gives no rows.
std::vector<IpAddrRow> Read();
}  // namespace IpAddrTable
