#pragma once
// A transaction for writes that stand or fall together, where the database
// takes one: begun when the object is made (a savepoint inside a transaction
// already open). When the database is closed or refuses to begin, Began() is
// false and the writes go one by one, as they would without it. One still
// open when the object goes is rolled back. Only Commit raises.
//
// Holds the database for its own life.

#include <memory>

#include "Database.h"

namespace Jet {
class ScopedTransaction {
public:
    explicit ScopedTransaction(std::shared_ptr<Database> database);
    ~ScopedTransaction();
    ScopedTransaction(const ScopedTransaction&) = delete;
    ScopedTransaction& operator=(const ScopedTransaction&) = delete;

    // Whether a transaction began (it may have ended since).
    bool Began() const { return m_began; }
    // Keeps what was written; raises what the commit raised, the transaction
    // then still open. Nothing when none is open.
    void Commit();
    // Keeps what was written; what cannot be committed is rolled back.
    void CommitOrRollback();
    // Takes back what was written, quietly. Nothing when none is open.
    void Rollback();

private:
    std::shared_ptr<Database> m_database;
    bool m_began = false;
    bool m_open = false;
};
}  // namespace Jet
