#include "PassWrites.h"

#include "Database.h"
#include "GlobalsDatabase.h"
#include "PassRowWrites.h"

PassWrites*& PassWrites::Current() {
    static PassWrites* current = nullptr;
    return current;
}

PassWrites::PassWrites() {
    if (Current()) return;
    Current() = this;
    m_current = true;
    m_database = Globals::Database();
    // Only a transaction of its own: one left open by other work is not
    // this pass's to commit.
    if (Usable() && m_database->TransactionLevel() == 0) m_database->DeferTrans(true);
    PassRowWrites::Keep(true);
}

PassWrites::~PassWrites() {
    if (!m_current) return;
    Current() = nullptr;
    if (Usable() && m_database->DeferredTransOpen()) {
        // A group that a message left open would otherwise hold the write
        // lock (and keep every other writer waiting) after the pass: it is
        // closed with it.
        while (m_database->IsOpen() && m_database->TransactionLevel() > 1) {
            try {
                m_database->CommitTrans();
            } catch (...) {
                break;
            }
        }
    }
    // The rows and entries kept by the pass are written in its transaction
    // (a database closed meanwhile, the service stopping, takes none).
    if (Usable()) PassRowWrites::Flush();
    else PassRowWrites::Forget();
    PassRowWrites::Keep(false);
    if (!Usable()) {
        PassRowWrites::Committed(false);
        return;
    }
    CommitWritten();
    m_database->DeferTrans(false);
}

void PassWrites::PanelNotified() {
    PassWrites* pass = Current();
    if (!pass || !pass->Usable()) return;
    // What the pass kept for its end is written first: the panel reads it.
    PassRowWrites::Flush();
    if (!pass->m_database->DeferredTransOpen()) return;
    // Only the pass's own level is committed here; a message's group waits
    // for the message's end.
    if (pass->m_database->TransactionLevel() == 1) pass->CommitWritten();
    else pass->m_panelNotified = true;
}

void PassWrites::MessageDone() {
    PassWrites* pass = Current();
    if (!pass || !pass->m_panelNotified) return;
    pass->m_panelNotified = false;
    if (!pass->Usable()) return;
    PassRowWrites::Flush();
    pass->CommitWritten();
}

bool PassWrites::Usable() const { return m_database && m_database->IsOpen(); }

void PassWrites::CommitWritten() {
    // The next write begins the next transaction. A commit that fails was
    // rolled back: what the pass wrote is lost, as a write that failed alone
    // would be. Closed meanwhile (the service stopping), rolled back whole by
    // the engine, or a group still open: nothing is committed here.
    bool committed = true;
    try {
        m_database->CommitDeferredTrans();
    } catch (...) {
        committed = false;
    }
    // Only what reached the file is answered as written.
    if (committed && m_database->DeferredTransOpen()) return;
    PassRowWrites::Committed(committed);
}
