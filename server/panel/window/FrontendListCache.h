#pragma once
// What the frontends list computes per row while it draws: the latest
// version (highest released, unrevoked FrontendVersionID) with its number and
// date, whether the frontend is locked out, and its icon file. Each frontend
// is read once, the first time one of its cells is drawn, and kept until the
// list is reloaded; only the rows shown are ever read.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "Variant.h"

class FrontendListCache {
public:
    static constexpr const char* NoVersionText = "None";
    static constexpr const char* NoDateText = "N/A";

    struct Facts {
        int32_t LatestVersionID = 0;  // 0: no released, unrevoked version
        Variant VersionNumber;        // NoVersionText without a latest version
        Variant ReleaseDate;          // NoDateText without a latest version
        bool LockedOut = false;       // the row's IsAvailable is False
        std::string IconFile;         // "" for the default icon
    };

    // Forgets every frontend: the next cell drawn reads afresh.
    void Clear() { m_facts.clear(); }
    const Facts& Of(int32_t FrontendID);
    // Frontends read since the last Clear.
    size_t Count() const { return m_facts.size(); }

private:
    static Facts Read(int32_t FrontendID);
    std::unordered_map<int32_t, Facts> m_facts;
};
