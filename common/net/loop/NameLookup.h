#pragma once
// Host-name lookups that do not block the event loop: each lookup runs the
// blocking resolver on a short-lived helper thread and its result is posted
// back to the main thread, where the callback runs from the event loop. The
// helper threads touch nothing but their own copy of the name.

#include <cstdint>
#include <functional>
#include <string>

namespace NameLookup {
// error is 0 on success, else a host-lookup error code (11001...).
using Done = std::function<void(int32_t error, const std::string& result)>;
// Forward: the first IPv4 address of name, in dotted form. Returns the lookup
// id, 0 when the lookup could not start.
uint64_t Forward(const std::string& name, Done done);
// Reverse: the host name of an IPv4 address (network order).
uint64_t Reverse(uint32_t address, Done done);
// The callback of a cancelled lookup is never called.
void Cancel(uint64_t id);
}  // namespace NameLookup
