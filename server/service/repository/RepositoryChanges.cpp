#include "RepositoryChanges.h"

#include <strings.h>

#include <memory>

#include "Database.h"
#include "GlobalsDatabase.h"
#include "TimeScale.h"

namespace {
uint64_t& Counter() {
    static uint64_t changes = 0;
    return changes;
}

// The database whose changes are hooked (a reopened one is hooked anew).
std::weak_ptr<Jet::Database>& Hooked() {
    static std::weak_ptr<Jet::Database> hooked;
    return hooked;
}

bool NamedOneOf(const char* table, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (::strcasecmp(table, name) == 0) return true;
    return false;
}
}  // namespace

bool RepositoryChanges::Counts(const char* table, bool rowUpdated) {
    if (NamedOneOf(table, {"Workstations", "ActivityLog", "ActivityLogEntryTypes", "Status", "DeployedFrontends"}))
        return false;
    return !(rowUpdated && NamedOneOf(table, {"Users"}));
}

RepositoryChanges::Stamp RepositoryChanges::Now(Others others) {
    const std::shared_ptr<Jet::Database>& database = Globals::Database();
    if (!database || !database->IsOpen()) return {};
    // The file's version costs a read transaction (locks shared with other
    // processes): it is asked at most every OthersCheckMs.
    static int64_t dataVersion = -1;
    static int64_t askedAt = 0;
    const int64_t now = Util::MonotonicMs();
    if (Hooked().lock() != database) {
        database->SetChangeHook([](const char* table, Jet::Connection::RowChange change) {
            if (Counts(table, change == Jet::Connection::RowChange::Update)) ++Counter();
        });
        Hooked() = database;
        // What happened before the hook is unknown: nothing kept may match.
        ++Counter();
        dataVersion = -1;
    }
    if (dataVersion < 0 || others == Others::LookNow || now - askedAt >= OthersCheckMs) {
        // Looking means seeing the latest commit, not the view the pass's reads share.
        database->ReadAfresh();
        dataVersion = database->DataVersion();
        askedAt = now;
    }
    return Stamp{database.get(), dataVersion, database->SchemaVersion(), Counter()};
}
