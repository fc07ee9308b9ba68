#include "PassWrites.h"

#include "Database.h"
#include "GlobalsDatabase.h"

PassWrites*& PassWrites::Current() {
    static PassWrites* current = nullptr;
    return current;
}

PassWrites::PassWrites() {
    if (Current()) return;
    Current() = this;
    m_current = true;
    m_database = Globals::Database();
    m_rowsChanged = RowsChanged();
}

PassWrites::~PassWrites() {
    if (!m_current) return;
    Current() = nullptr;
    if (!m_open) return;
    // A group that a message left open would otherwise hold the write lock
    // (and keep every other writer waiting) after the pass: it is closed with it.
    while (m_database->IsOpen() && m_database->TransactionLevel() > 1) {
        try {
            m_database->CommitTrans();
        } catch (...) {
            break;
        }
    }
    Commit();
}

void PassWrites::PanelNotified() {
    if (PassWrites* pass = Current()) pass->m_panelNotified = true;
}

void PassWrites::MessageDone() {
    PassWrites* pass = Current();
    if (!pass) return;
    if (pass->m_panelNotified) {
        pass->m_panelNotified = false;
        pass->Commit();
    }
    // The transaction begins after the first message that wrote: a pass that
    // only reads (handshakes, pings) never waits for another writer's lock.
    const int64_t rowsChanged = pass->RowsChanged();
    if (rowsChanged != pass->m_rowsChanged && !pass->m_open) pass->Begin();
    pass->m_rowsChanged = rowsChanged;
}

int64_t PassWrites::RowsChanged() const {
    try {
        return m_database && m_database->IsOpen() ? m_database->RowsChanged() : 0;
    } catch (...) {
        return 0;
    }
}

void PassWrites::Begin() {
    // Only a transaction of its own: one left open by other work is not
    // this pass's to commit.
    if (!m_database || !m_database->IsOpen() || m_database->TransactionLevel() != 0) return;
    try {
        m_database->BeginTrans();
        m_open = true;
    } catch (...) {
        // Locked past the busy timeout: the writes go one by one.
    }
}

void PassWrites::Commit() {
    if (!m_open) return;
    m_open = false;
    // Closed meanwhile (the service stopping), or rolled back whole by the
    // engine after a failure: nothing is left to commit.
    if (!m_database->IsOpen() || m_database->TransactionLevel() != 1) return;
    try {
        m_database->CommitTrans();
    } catch (...) {
        try {
            m_database->Rollback();
        } catch (...) {
        }
    }
}
