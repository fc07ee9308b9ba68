/*
 * Resolves a uid to the account it is counted for. CountedAs is the entry point: it holds a
 * process-wide cache under a lock, reloads the text through TrustedFileText when a look is due,
 * and hands changed text to Parse with UidOfLogin as the lookup. OwnerIn then searches the
 * resulting ranges, relying on the order Parse leaves them in.
 */
#include "SubordinateUids.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <sstream>
#include <vector>

#include "FolderTrust.h"
#include "MachineRoot.h"

namespace SubordinateUids {
namespace {
// The whole text must be decimal digits that fit 32 bits: "65536" passes, while "", "-1", "65536 "
// and "4294967296" give nothing.
std::optional<uint32_t> Number(const std::string& text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<uint32_t> UidOfLogin(const std::string& login) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(login.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return found->pw_uid;
}

// The file's text when it may be believed (see the header), else "".
std::string TrustedFileText() {
    std::string why;
    const UniqueFd file = FolderTrust(0).OpenFile(MachineRoot::Under("etc/subuid"), O_RDONLY, why);
    if (!file.Valid()) return {};
    std::string text;
    char chunk[8192];
    ssize_t n;
    while ((n = ::read(file.Get(), chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    return text;
}

struct Cache {
    std::mutex lock;
    std::chrono::steady_clock::time_point lastLook;
    bool looked = false;
    std::string text;
    std::vector<Range> ranges;
};
}  // namespace

std::vector<Range> Parse(const std::string& text, const OwnerLookup& lookup) {
    std::vector<Range> ranges;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const size_t firstColon = line.find(':');
        const size_t secondColon = firstColon == std::string::npos ? firstColon : line.find(':', firstColon + 1);
        if (secondColon == std::string::npos) continue;
        const std::string owner = line.substr(0, firstColon);
        const auto first = Number(line.substr(firstColon + 1, secondColon - firstColon - 1));
        const auto count = Number(line.substr(secondColon + 1));
        // The zero test comes first because count - 1 would wrap. The last uid must fit 32 bits:
        // first 4294967295 passes with count 1 and is dropped with count 2.
        if (owner.empty() || !first || !count || *count == 0 || *first > UINT32_MAX - (*count - 1)) continue;
        // A login made only of digits wins over the same digits read as a uid.
        std::optional<uint32_t> ownerUid = lookup(owner);
        if (!ownerUid) ownerUid = Number(owner);
        if (ownerUid) ranges.push_back(Range{*ownerUid, *first, *count});
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    return ranges;
}

std::optional<uint32_t> OwnerIn(const std::vector<Range>& ranges, uint32_t uid) {
    // The last range that starts at or below uid; ranges may overlap, so the
    // ones before it are looked at too.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), uid,
                                  [](uint32_t value, const Range& range) { return value < range.first; });
    for (auto it = after; it != ranges.begin();) {
        --it;
        // The subtraction cannot wrap, since each range visited starts at or below uid. With
        // 100000:65536 and 120000:10, uid 130000 misses the second (10000 >= 10) and falls in the
        // first (30000 < 65536). Where ranges overlap, the one starting nearest below uid wins.
        if (uid - it->first < it->count) return it->owner;
    }
    return std::nullopt;
}

uint32_t CountedAs(uint32_t uid) {
    static Cache cache;
    const std::lock_guard<std::mutex> held(cache.lock);
    const auto now = std::chrono::steady_clock::now();
    if (!cache.looked || now - cache.lastLook >= std::chrono::milliseconds(LookIntervalMs)) {
        cache.looked = true;
        // Set before the read, so a missing or refused file also waits out the interval.
        cache.lastLook = now;
        std::string text = TrustedFileText();
        // Text that becomes empty differs too, and so clears the old ranges.
        if (text != cache.text) {
            cache.ranges = Parse(text, UidOfLogin);
            cache.text = std::move(text);
        }
    }
    return OwnerIn(cache.ranges, uid).value_or(uid);
}

}  // namespace SubordinateUids
