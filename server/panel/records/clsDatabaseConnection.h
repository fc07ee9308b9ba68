#pragma once
// A frontend's source database, open for inspection: which Access version
// made it, and that it can be read at all.
//
// The file is opened read-only through a connection of its own, never the
// one that holds the repository database and its transactions, and nothing
// is written to it or beside it: the source folder belongs to the frontend's
// developer. The workgroup fields are kept for the record's sake; the source
// databases have no user-level security, so they take no part in the opening.
//
// Made only by clsServerMainFrontend::Connect, which fills the fields and
// calls OpenDB; whoever holds the object reads db and releases the object
// when done, which closes the database.

#include <memory>
#include <string>

#include "platform/jet/Database.h"

class clsDatabaseConnection {
public:
    clsDatabaseConnection() = default;
    // Closes the database; never raises.
    ~clsDatabaseConnection();
    clsDatabaseConnection(const clsDatabaseConnection&) = delete;
    clsDatabaseConnection& operator=(const clsDatabaseConnection&) = delete;

    std::shared_ptr<Jet::Database> db;  // none while closed
    std::string MDBFilename;
    bool MDWEnabled = false;
    std::string MDWFilename;
    std::string MDWUsername;
    std::string MDWPassword;

    // Closes whatever is open, then opens MDBFilename and reads from it. The
    // engine's errors reach the caller, and a database without tables raises
    // 0x800427E5 "No tables in the database"; a failed opening may leave db set
    // until the next CloseDB or the release of the object.
    void OpenDB();
    void CloseDB();

private:
    void Init();
};
