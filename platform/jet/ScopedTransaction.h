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
    // Now: the transaction (or savepoint) begins at once. AtFirstWrite: it
    // begins when the first statement that writes runs inside it (or a
    // transaction begins inside it); work that writes nothing costs no
    // statement (Connection::AddWaitingGroup).
    enum class Begin { Now, AtFirstWrite };
    explicit ScopedTransaction(std::shared_ptr<Database> database, Begin begin = Begin::Now);
    ~ScopedTransaction();
    ScopedTransaction(const ScopedTransaction&) = delete;
    ScopedTransaction& operator=(const ScopedTransaction&) = delete;

    // Whether a transaction began (it may have ended since); a group that
    // waits for its first write counts as begun.
    bool Began() const { return m_began; }
    // Keeps what was written; raises what the commit raised, the transaction
    // then still open. Nothing when none is open.
    void Commit();
    // Keeps what was written; what cannot be committed is rolled back.
    void CommitOrRollback();
    // Takes back what was written, quietly. Nothing when none is open.
    void Rollback();

private:
    // Ends the group: false when it was still waiting or dropped (nothing to end).
    bool EndWaiting();

    std::shared_ptr<Database> m_database;
    bool m_began = false;
    bool m_open = false;
    bool m_lazy = false;
    uint64_t m_group = 0;
};
}  // namespace Jet
