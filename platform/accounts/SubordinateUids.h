#pragma once
// The subordinate uids of the machine's accounts (etc/subuid under the
// machine root, "owner:first:count" a line, the owner a login or a uid): the
// ranges that an account may map into user namespaces of its own. A process
// in such a namespace runs, as far as the kernel is concerned, as one of the
// range's uids (the sockets it opens are owned by it), so what one user may
// hold of a service is counted for the owner of the range, not for each of
// its 65,536 uids.
//
// Root takes the file only when nobody else may change it or a folder above
// it (FolderTrust: root's, or for a process that is not root its own, and
// writable by no one else); any other file counts as no ranges. The ranges are read again when the file has
// changed, looked at no more than once a LookIntervalMs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace SubordinateUids {

constexpr int64_t LookIntervalMs = 1000;

struct Range {
    uint32_t owner = 0;
    uint32_t first = 0;
    uint32_t count = 0;
    bool operator==(const Range&) const = default;
};

// The uid of a login, or nothing.
using OwnerLookup = std::function<std::optional<uint32_t>(const std::string& login)>;

// The ranges of a file's text, sorted by their first uid; lines that are
// comments, malformed or whose owner is unknown are left out.
std::vector<Range> Parse(const std::string& text, const OwnerLookup& lookup);
// The owner of the range that holds uid, or nothing.
std::optional<uint32_t> OwnerIn(const std::vector<Range>& ranges, uint32_t uid);

// The account a uid counts for on this machine: the owner of the range that
// holds it, else the uid itself.
uint32_t CountedAs(uint32_t uid);

}  // namespace SubordinateUids
