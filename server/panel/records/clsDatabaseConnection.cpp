#include "clsDatabaseConnection.h"

#include "ErrorRecord.h"
#include "platform/jet/Connection.h"

clsDatabaseConnection::~clsDatabaseConnection() {
    try {
        CloseDB();
    } catch (...) {
        // Releasing never fails: whatever could not be closed is dropped.
    }
    db.reset();
}

void clsDatabaseConnection::OpenDB() {
    CloseDB();
    Init();
}

void clsDatabaseConnection::CloseDB() {
    if (!db) return;
    auto closing = std::move(db);
    closing->Close();
}

void clsDatabaseConnection::Init() {
    Jet::Database::Options options;
    options.readOnly = true;
    db = Jet::Database::Open(MDBFilename, options);
    const std::vector<std::string> tables = db->TableNames();
    if (tables.empty())
        RaiseError(ErrNum::NoTablesInDatabase, "clsDatabaseConnection.Init", "No tables in the database");
    // Reading one row proves more than the catalogue does: a damaged page, or
    // a table that cannot be read, shows here rather than later.
    if (!db->GetTableDef(tables.front()).Fields().empty())
        db->OpenRecordset("SELECT * FROM " + Jet::QuoteName(tables.front()) + " LIMIT 1")->Close();
}
