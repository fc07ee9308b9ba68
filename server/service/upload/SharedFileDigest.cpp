/*
 * Lets the transfers of one file share its MD5 states: a process-wide registry finds the live
 * object for a file's identity, and the first transfer to reach an offset stores the state the
 * others then copy.
 */
#include "SharedFileDigest.h"

namespace {
std::map<SharedFileDigest::Identity, std::weak_ptr<SharedFileDigest>>& Registry() {
    static std::map<SharedFileDigest::Identity, std::weak_ptr<SharedFileDigest>> registry;
    return registry;
}
}  // namespace

SharedFileDigest::Identity SharedFileDigest::Identity::Of(const struct stat& info) {
    Identity identity;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    identity.size = static_cast<int64_t>(info.st_size);
    identity.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    identity.changed = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return identity;
}

std::shared_ptr<SharedFileDigest> SharedFileDigest::For(const Identity& identity) {
    auto& registry = Registry();
    // Drops the entries whose last transfer has gone, since the registry's weak references keep no
    // digest alive.
    for (auto it = registry.begin(); it != registry.end();) it = it->second.expired() ? registry.erase(it) : std::next(it);
    std::shared_ptr<SharedFileDigest> digest = registry[identity].lock();
    if (!digest) {
        digest = std::make_shared<SharedFileDigest>();
        registry[identity] = digest;
    }
    return digest;
}

void SharedFileDigest::Advance(Md5Digest& state, int64_t start, std::string_view bytes) {
    const int64_t end = start + static_cast<int64_t>(bytes.size());
    // Found by end offset alone: start 65536 plus 65536 bytes looks up 131072, and a hit skips the
    // hashing.
    const auto known = m_states.find(end);
    if (known != m_states.end()) {
        state = known->second;
        return;
    }
    state.Append(bytes);
    m_states.emplace(end, state);
}
