#include "ScopedTransaction.h"

namespace Jet {
ScopedTransaction::ScopedTransaction(std::shared_ptr<Database> database) : m_database(std::move(database)) {
    if (!m_database || !m_database->IsOpen()) return;
    try {
        m_database->BeginTrans();
        m_began = m_open = true;
    } catch (...) {
        // Another writer held the lock past the wait, or the file failed:
        // the writes go one by one.
    }
}

ScopedTransaction::~ScopedTransaction() { Rollback(); }

void ScopedTransaction::Commit() {
    if (!m_open) return;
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
        m_database->Rollback();
    } catch (...) {
    }
}
}  // namespace Jet
