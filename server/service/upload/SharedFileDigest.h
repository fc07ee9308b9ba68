#pragma once
// The MD5 states of one unchanged file's leading bytes, shared by every
// transfer of that file: when many workstations receive the same file, each
// block is hashed once for all of them. A transfer that hashes its bytes
// from the start through Advance gets the same states as if it had hashed
// them itself, as long as the file stays the same (its identity: device,
// inode, size, modification and change times). The transfers check that
// identity as they read; a changed file has another identity and another
// set of states.
//
// Holds the states of the file while a transfer holds the object.

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <tuple>

#include "Md5Digest.h"

class SharedFileDigest {
public:
    struct Identity {
        uint64_t device = 0, inode = 0;
        int64_t size = 0, modified = 0, changed = 0;  // times in nanoseconds
        static Identity Of(const struct stat& info);
        auto Key() const { return std::tie(device, inode, size, modified, changed); }
        bool operator==(const Identity& other) const { return Key() == other.Key(); }
        bool operator<(const Identity& other) const { return Key() < other.Key(); }
    };

    // The shared states of the file with this identity.
    static std::shared_ptr<SharedFileDigest> For(const Identity& identity);

    // state holds the digest of the file's first `start` bytes; afterwards it
    // holds that of the first start + bytes.size() bytes.
    void Advance(Md5Digest& state, int64_t start, std::string_view bytes);

private:
    std::map<int64_t, Md5Digest> m_states;  // by the number of bytes hashed
};
