#pragma once
// Whether the repository may have changed since a moment: a stamp made of
// the open database, its version as other connections commit to it (the
// control panel, another process; asked at most every OthersCheckMs, so
// their changes show that much later), its schema's version, and the count
// of this process's own changes to the tables that say who has which
// frontend and version (seen at once).
//
// The service's own bookkeeping does not count: its rows of workstations,
// the times and last workstation of users (an update of a user's row; a new
// or removed user counts), the activity log, the status and the deployment
// records. Those change with every message and decide nothing that a memo
// of the repository keeps.
//
// Owns: nothing; it hooks the open database's row changes, once per database.

#include <cstdint>

class RepositoryChanges {
public:
    struct Stamp {
        const void* database = nullptr;
        int64_t dataVersion = -1;
        int64_t schemaVersion = -1;  // a table dropped or altered by this process
        uint64_t ownChanges = 0;
        bool operator==(const Stamp&) const = default;
    };
    static constexpr int64_t OthersCheckMs = 100;
    // How the stamp learns of other connections' commits: from a look at
    // most OthersCheckMs old, or from a look now (a round after a change the
    // control panel announced must see that change, however soon it starts).
    enum class Others { LookedAtLately, LookNow };
    // The stamp now; an unopened database gives the empty stamp, which
    // matches nothing kept.
    static Stamp Now(Others others = Others::LookedAtLately);

private:
    static bool Counts(const char* table, bool rowUpdated);
};
