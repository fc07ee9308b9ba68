#pragma once
// The repository writes of one pass of the service's loop (the handlers of
// one wake-up: the reads of its ready links, the turns of waiting links, a
// round's step, the closes) in one transaction: in a logon storm or a
// deployment to every workstation the logins, CONNECTs, copies and
// teardowns of a pass commit once instead of once or twice a message. The
// transaction is deferred to the pass's first write (Jet's deferred
// transaction), so a pass that only reads never waits for another process
// that is writing. The groups a message opens itself (a login's, a
// CONNECT's, a teardown's, an activity entry's) nest inside as savepoints,
// so one that fails still takes back only its own writes.
//
// A control panel reads the repository when the service tells it of a
// change: before a notice goes to a panel, what the pass wrote so far is
// committed (or, while a message's own group is open, right after that
// message), and the next write begins a new transaction; so a panel never
// reads a state older than the notice it got, as when every write
// committed on its own.
//
// When the database takes no transaction (closed, or another writer holds
// it past the busy timeout), the pass runs without one and every write
// commits on its own. A commit that fails is rolled back: what the pass
// wrote is lost as a write that failed alone would be, and the deployment
// records among it are written again once the repository takes writes
// (RecordsToHeal).
//
// The first object made is the current one; objects made while one is
// current do nothing.
//
// Owns: nothing. Shares: the open database.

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

    // A notice is about to go to a control panel: what the pass wrote is
    // committed now, or after the message being handled when one of its
    // groups is open.
    static void PanelNotified();
    // Between messages: commits when a panel was notified meanwhile.
    static void MessageDone();

private:
    static PassWrites*& Current();
    bool Usable() const;
    // Commits what the pass wrote so far (Jet's CommitDeferredTrans), quietly.
    void CommitWritten();

    bool m_current = false;
    bool m_panelNotified = false;
    std::shared_ptr<Jet::Database> m_database;
};
