// TessalyCollation.so: the text collation and LIKE of our databases as a
// loadable SQLite extension, so that the stock sqlite3 shell can read and check
// them:  sqlite3 -cmd '.load <bin>/TessalyCollation' Frontends.mdb 'PRAGMA integrity_check'
//
// The shell has loaded libsqlite3 already; the functions register through it,
// exactly as the programs register them on their own connections.
#include <sqlite3.h>

#include "TextCompare.h"

namespace {
int Register(sqlite3* db, char** errorMessage) {
    const int rc = Jet::RegisterTextFunctions(db);
    if (rc != SQLITE_OK && errorMessage != nullptr) *errorMessage = sqlite3_mprintf("%s", sqlite3_errstr(rc));
    return rc;
}
}  // namespace

// The entry points SQLite looks for: the one named after the file, and the
// general one.
extern "C" __attribute__((visibility("default"))) int sqlite3_tessalycollation_init(sqlite3* db, char** errorMessage,
                                                                                     const void* /*api*/) {
    return Register(db, errorMessage);
}

extern "C" __attribute__((visibility("default"))) int sqlite3_extension_init(sqlite3* db, char** errorMessage,
                                                                              const void* /*api*/) {
    return Register(db, errorMessage);
}
