/*
 * Keeps the set as a sorted key vector searched by bisection, with each key pointing into one
 * shared string of names.
 */
#include "CopyNameSet.h"

#include <algorithm>

void CopyNameSet::Reserve(size_t copies, size_t nameBytes) {
    m_keys.reserve(copies);
    m_names.reserve(nameBytes);
}

std::vector<CopyNameSet::Key>::const_iterator CopyNameSet::LowerBound(int32_t version, std::string_view name) const {
    return std::lower_bound(m_keys.begin(), m_keys.end(), version, [&](const Key& key, int32_t wanted) {
        return key.version < wanted || (key.version == wanted && NameOf(key) < name);
    });
}

bool CopyNameSet::Insert(int32_t FrontendVersionID, std::string_view loweredUser) {
    const auto at = LowerBound(FrontendVersionID, loweredUser);
    if (at != m_keys.end() && at->version == FrontendVersionID && NameOf(*at) == loweredUser) return false;
    // Keys hold offsets, not pointers, so they survive when m_names grows and moves. Adding "ann"
    // and then "bob" to an empty set gives offsets 0 and 3. The offset must be taken before the
    // name is appended.
    const Key key{FrontendVersionID, static_cast<uint32_t>(m_names.size()), static_cast<uint32_t>(loweredUser.size())};
    m_keys.insert(at, key);
    m_names += loweredUser;
    return true;
}

bool CopyNameSet::Contains(int32_t FrontendVersionID, std::string_view loweredUser) const {
    const auto at = LowerBound(FrontendVersionID, loweredUser);
    return at != m_keys.end() && at->version == FrontendVersionID && NameOf(*at) == loweredUser;
}
