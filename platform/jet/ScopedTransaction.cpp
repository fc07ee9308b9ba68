#include "ScopedTransaction.h"

namespace Jet {
ScopedTransaction::ScopedTransaction(std::shared_ptr<Database> database, Begin begin)
    : m_database(std::move(database)) {
    if (!m_database || !m_database->IsOpen()) return;
    try {
        if (begin == Begin::AtFirstWrite) {
            m_group = m_database->BeginTransAtFirstWrite();
            m_lazy = true;
        } else {
            m_database->BeginTrans();
        }
        m_began = m_open = true;
    } catch (...) {
        // Another writer held the lock past the wait, or the file failed:
        // the writes go one by one.
    }
}

ScopedTransaction::~ScopedTransaction() { Rollback(); }

bool ScopedTransaction::EndWaiting() {
    if (!m_lazy) return true;
    // Decided now: from here on it is an ordinary group, or none.
    m_lazy = false;
    if (m_database->EndIfWaiting(m_group)) return false;
    const int level = m_database->TakeGroupLevel(m_group);
    return level > 0 && level == m_database->TransactionLevel();
}

void ScopedTransaction::Commit() {
    if (!m_open) return;
    if (!EndWaiting()) {
        m_open = false;
        return;
    }
    m_database->CommitTrans();
    m_open = false;
}

void ScopedTransaction::CommitOrRollback() {
    try {
        Commit();
    } catch (...) {
        Rollback();
    }
}

void ScopedTransaction::Rollback() {
    if (!m_open) return;
    m_open = false;
    try {
        if (!EndWaiting()) return;
        m_database->Rollback();
    } catch (...) {
    }
}
}  // namespace Jet
