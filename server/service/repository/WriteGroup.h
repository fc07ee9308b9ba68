#pragma once
// Writes that stand or fall together (a login's, a user process's CONNECT,
// a link's closing work): the repository's, in a transaction begun at the
// group's first write (a savepoint inside the pass's transaction), and the
// rows and entries kept for the pass's end (PassRowWrites), taken back with
// the group. A group whose writes are all kept costs no statement at all.
//
// As Jet::ScopedTransaction: when the database takes no transaction the
// repository's writes go one by one; one still open when the object goes is
// rolled back; only Commit raises.

#include "PassRowWrites.h"
#include "ScopedTransaction.h"

class WriteGroup {
public:
    WriteGroup();
    WriteGroup(const WriteGroup&) = delete;
    WriteGroup& operator=(const WriteGroup&) = delete;
    ~WriteGroup();

    // Whether the group holds its writes (the repository may write them one by one otherwise).
    bool Began() const { return m_transaction.Began(); }
    void Commit();
    void CommitOrRollback();
    void Rollback();

private:
    Jet::ScopedTransaction m_transaction;
    PassRowWrites::Mark m_mark;
    bool m_open = true;
};
