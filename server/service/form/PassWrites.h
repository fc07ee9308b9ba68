#pragma once
// The repository writes of one pass over the service's waiting links (their
// turns, and the closes that took their turn) in one transaction: in a logon
// storm the logins, CONNECTs and teardowns of a pass commit once instead of
// once or twice a message. The transaction begins after the first message
// of the pass that wrote (that one commits on its own), so a pass that only
// reads never waits for another process that is writing. The groups a message opens itself (a login's, a
// CONNECT's, a teardown's, an activity entry's) nest inside as savepoints, so
// one that fails still takes back only its own writes.
//
// A control panel reads the repository when the service tells it of a
// change: after a message (or close) that sent a panel anything, what the
// pass wrote so far is committed and a new transaction begun, so a panel
// never reads a state older than the notice it got, as when every message
// committed on its own.
//
// When the database takes no transaction (closed, or another writer holds
// it past the busy timeout), the pass runs without one and every write
// commits on its own. A commit that fails is rolled back quietly: what the
// pass wrote is lost as a write that failed alone would be.
//
// The first object made is the current one; objects made while one is
// current do nothing.
//
// Owns: nothing. Shares: the open database.

#include <cstdint>
#include <memory>

namespace Jet {
class Database;
}

class PassWrites {
public:
    PassWrites();
    ~PassWrites();
    PassWrites(const PassWrites&) = delete;
    PassWrites& operator=(const PassWrites&) = delete;

    // Something was sent to a control panel: the pass commits after the
    // message being handled.
    static void PanelNotified();
    // Between messages: commits and begins again when a panel was notified.
    static void MessageDone();

private:
    static PassWrites*& Current();
    void Begin();
    void Commit();
    int64_t RowsChanged() const;

    bool m_current = false;
    bool m_open = false;
    bool m_panelNotified = false;
    int64_t m_rowsChanged = 0;  // the database's count when the last message was done
    std::shared_ptr<Jet::Database> m_database;
};
