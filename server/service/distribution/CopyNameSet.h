#pragma once
// A set of a workstation's copies named as (version, user in lower case;
// "" for the workstation's own), in one block of names and one sorted list
// of keys. The check of a report looks up each of a hundred copies: a tree
// of a node and a name each, made at every report, cost more the larger the
// site, since a site's names grow with it (from 16 characters on a name is a
// block of its own) and every block is searched for in a heap that grows
// with the site.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CopyNameSet {
public:
    // Room for this many copies whose names take this many bytes together.
    void Reserve(size_t copies, size_t nameBytes);
    // Adds the copy; false when the set held it already.
    bool Insert(int32_t FrontendVersionID, std::string_view loweredUser);
    bool Contains(int32_t FrontendVersionID, std::string_view loweredUser) const;
    size_t Size() const { return m_keys.size(); }

private:
    struct Key {
        int32_t version;
        uint32_t at, length;  // the name in m_names
    };
    std::string_view NameOf(const Key& key) const { return std::string_view(m_names).substr(key.at, key.length); }
    // The first key not below (version, name).
    std::vector<Key>::const_iterator LowerBound(int32_t version, std::string_view name) const;

    std::string m_names;
    std::vector<Key> m_keys;  // sorted by version, then name
};
