#pragma once
// The server end of the framed TCP links: listens on one port, accepts each
// connection into the lowest free numbered slot (its ClientID), takes whole
// messages out of each slot's stream, sends framed messages to one slot or to
// all, and closes slots that have sent no complete frame for IdleLimit ms.
// Each slot can carry one object of the owner's (Data).
//
// Idle: what a peer sent and the loop has not read counts as heard. The
// loop may be held (a long pass, a stopped process, a loaded machine) while
// a peer's keep-alives wait in the system's buffers or its secure session:
// a link the loop reads and that holds unread bytes at the check is heard.
// A link whose reading is stopped on purpose (its turn waits, its answers
// are not read, its handshake step waits) keeps what it sent unread for as
// long as it stays stopped, so it is judged by what it has sent: heard when
// its unread bytes grew since the check before, or when whole messages of
// it wait for its turn. The owner's own time-outs ask HoldsUnheard, and
// OverdueLogins leaves out a link whose login may wait unread.
//
// Events (std::function members, raised on the event loop):
//   ClientConnected(id)            a connection was accepted into the slot
//   ClientDisconnected(id)         the slot's connection closed, failed,
//                                  overflowed or went idle; raised while the
//                                  slot still holds its socket and Data
//   MessageReceived(id, message)   a whole non-empty frame arrived; the
//                                  message lies in the link's buffers
// KillClient frees a slot without an event.
//
// A listening socket that fails (or cannot listen at Init) is logged and opens
// again after ListenRetryInterval ms, so the service never stays deaf.
//
// When the process is out of descriptors, a waiting connection is taken with
// the descriptor kept in reserve for this and closed at once ("Out of
// descriptors, connection refused" is logged): it neither stays queued nor
// makes the listener spin.
//
// A client whose unsent data would pass SendQueueLimit bytes (a peer that
// does not read what it is sent) is closed as an idle one is: the frame is
// dropped, "Send queue too large, disconnecting" is logged and
// ClientDisconnected is raised.
//
// Answers nobody reads: a link whose queue has passed UnreadAnswersMark
// hands over nothing more and stops reading (what it asks waits in its
// buffer and the system's) until its queue has gone (SendComplete); then it
// takes its turn with the waiting links. A peer that asks and never reads
// thus holds the service's memory for its mark, an answer and what it asked
// that was read before it stopped, whatever it keeps asking; it is closed at
// its idle limit once it sends nothing more (see Idle). The answers of all
// links together (their queues, and what the links stopped so asked, in
// their buffers and secure sessions) are bounded by AnswersLimit: past it
// the link
// that holds the most is closed ("Answers not read, disconnecting"), as
// often as it takes to come back within the limit, so that a crowd of such
// peers holds no more than that. A secure link's queue counts with the
// records made of it that wait to leave and the rooms that keep them (its
// own and its session's): for a link that does not read they hold as much
// as the queue again, and more.
//
// Messages nobody finishes: a link holds at most Frame::MaxBuffered bytes of
// a message it has not finished sending; the unfinished messages of all links
// together are bounded by UnfinishedLimit: past it the link that holds the
// most is closed ("Unfinished messages past the service's limit,
// disconnecting"), so that a crowd of links that each send most of a long
// message and never its end holds no more than that. What links waiting for
// their turns hold of what they sent is bounded per link, by reading less
// (see Fairness).
//
// A close that arises inside a send (the peer's link reset, or the queue
// past its bound) never runs inside that send: the slot is marked closing and
// its close (ClientDisconnected, then the slot's release) is posted to the
// event loop. The sender's caller may be in the middle of its own work on the
// slot's Data; it finds the slot Closing and stops at its next step. A
// closing slot sends nothing more and hands over no further message: what it
// has not read stays unread and goes with the slot.
// Accepting: one notification of the listener takes every waiting
// connection, up to AcceptsPerPass, so that a burst of connects does not
// overflow the kernel's queue while the loop serves busy links; more waiting
// than that come with the next pass, after the links. The queue is also
// emptied (to the same bound) whenever a link's turn ends on its budget and
// before the waiting links take their turns.
//
// Fairness: one link hands over at most MessageBudget messages (or as many
// as TimeBudget ms allow) before the loop serves other links and the
// listener; the receives of one wake (a busy link is read several times a
// wake, Socket::ReadOfWake) share that turn. The rest of what it sent stays
// in its buffer, its reading stops meanwhile (the peer's further bytes wait
// in the system's buffers), and it goes on with its next budget from a
// posted continuation, after the other ready links of the pass; links
// waiting so take their turns in order, TurnsPerPass of them or
// PassTimeBudget ms of turns per pass. Quiet links come first: only a link
// whose messages have cost little (a moving average under QuietMessageCost
// µs in which one slow message among quick ones does not count; a new link counts as costly until it has been heard) and whose read holds at most one budget of whole messages is served
// at the read; any other queues for its turns at once. So a pass over
// thousands of ready links costs their reads and the few messages of quiet
// links, and a quiet link (a ping during a logon storm) is served after at
// most a share or two of the busy links' turns (the loop sends posted events
// before and after it looks at its sockets), not after every busy link's
// turn or every login. What is read and waits for a turn is the service's
// to hold: a link is read in receives of TurnReadBytes (a new one too),
// which grow, up to Socket::kReceiveChunk, only while each is served whole
// at the read (a stream of large messages that cost little); a link that
// waits holds what one receive brought (and a secure link its session's
// room for it), and goes back to small receives: the rest of what it sent
// waits in the system's buffers. While the waiting links hold more than
// WaitingMark together (a logon storm's thousands, each with a login and a
// report, may), every link reads Socket::kLeastRead at a time and one that
// waits lets its secure session's spare rooms go: no link is closed for
// what the crowd holds, and one that sends far more than its turns take
// holds a small receive's worth past its turn.
//
// Handshakes: a step of a secure link's handshake is not taken at the read
// either. The key exchange itself runs on the HandshakeWorkers, but the
// loop's part of each step (the first flight's read and check, the session
// made, the step handed over, its flight sent) still adds up to a share of
// the pass in a storm: measured with a logon storm of 10,000, an
// established link waited twice as long without this queue. So the link
// stops reading (its bytes wait in the system) and queues, and the posted
// continuation takes the waiting steps in order, after the waiting links'
// turns, for HandshakeShareMs of each pass (at least one step). Handshakes
// under way go before new ones: their next step is cheap and ends them, and
// they hold the HandshakeGate's places that the new ones wait for. In a logon
// storm hundreds of links are ready with a handshake step in one pass; a
// logged-in link's message is served at its read or its turn without
// waiting for them. The HandshakeGate still bounds the handshakes under
// way, and a handshake that never ends still meets its deadline.
//
// Closes: a close that the peer made (or a failed link) is not handled at
// the read either, but takes its turn in the same queue as the waiting
// links: at the start of a logon storm every workstation drops its link at
// once, and each close costs its owner a teardown. Meanwhile the slot is
// closing (it sends and hands over nothing more) and is given to no new
// link. The queue keeps its order, and a new link's first messages always
// queue (it is not known yet), so a close that reached the server before a
// new link's message is handled before that message. Only when the slot
// table is full does a new link not wait: a close waiting for its turn is
// finished at once to give it a slot (a flood that opens again each link
// evicted for a newer one would otherwise fill the table with closes that
// wait, and every accept would fail).
//
// Secure links: with LinkKey set, each new connection asks it for the key of
// the secure link (none: the plain protocol) and runs inside it (Socket.h);
// when the key changes (LinkKeyWatch, from Init on), the links made with the
// one before are closed, as failed ones are, with one log line;
// ClientConnected comes at once, messages only after the handshake. A link
// that fails it is logged with its cause and closed as a failed one is, but
// for a peer that PlainPeerAllowed lets speak plain.
//
// Shares: with SetShares, each peer (its source address, or the account
// that owns its socket on this machine, a subordinate uid counting as its
// owner's) holds at most a bounded number of links in all (PeerShares) and
// of links that have not logged in, and the server a bounded number of
// links that have not logged in from all peers (PreLoginRoom); all scaled to
// the slot table and the descriptor limit. A connection over its peer's
// share in all is closed as it is accepted: it takes no slot, raises no
// event and writes no line of its own, and so is one of a peer that rests
// after an eviction while the room is full (PreLoginRoom). One that meets a
// bound on links not logged in takes the place of an older such link (its
// peer's own, or one of the network that holds the most), which is closed
// in its turn as a peer's close is. Past the bound on all peers' links, a
// link the service owes an answer keeps its place (MayGiveUpItsPlace: a
// logon storm's links, whose logins and handshakes wait for their turns, or
// whose first bytes wait in the system): when no link may go, new
// connections wait in the listener's queue, looked at again every
// RoomWaitMs, and none of the storm's is closed. A secure link is proven at its
// handshake's end and keeps that standing when its first message follows
// (PreLoginRoom). All are counted and logged per peer and cause (PeerRefusalLog). The owner
// tells which links have logged in (SetLoggedIn) and closes those that have
// not within its deadline (OverdueLogins). What a link makes this layer log
// (a bad frame, a failed handshake, an idle or a full queue) is charged to
// its peer's log budget (PeerLogScope), as the owner's lines of it are.
//
// Intervals are documented values; CTimer scales them, and the idle limit is
// compared after Util::ScaledInterval.
//
// Owns: the listening socket, the client sockets, the slots' buffers, its
// timers. Shares: the message window and the slots' Data objects.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CTimer.h"
#include "Frame.h"
#include "LinkHoldings.h"
#include "LinkKeyWatch.h"
#include "PeerRefusalLog.h"
#include "PeerShares.h"
#include "PreLoginRoom.h"
#include "Socket.h"

class SocketServer : private SocketEvent {
public:
    static constexpr int32_t DefaultIdleCheckInterval = 60000;
    static constexpr int32_t DefaultIdleLimit = 60000;
    static constexpr int32_t DefaultListenRetryInterval = 30000;
    static constexpr int32_t AcceptPause = 1000;
    static constexpr int32_t RoomWaitMs = 50;
    static constexpr size_t DefaultSendQueueLimit = size_t{16} << 20;
    static constexpr size_t DefaultUnreadAnswersMark = size_t{256} << 10;
    static constexpr size_t DefaultAnswersLimit = size_t{16} << 20;
    static constexpr size_t DefaultUnfinishedLimit = size_t{32} << 20;
    static constexpr size_t DefaultWaitingMark = size_t{16} << 20;
    static constexpr int AcceptsPerPass = 128;
    static constexpr int DefaultMessageBudget = 8;
    static constexpr int DefaultTimeBudgetMs = 1;
    static constexpr int TurnsPerPass = 64;
    static constexpr int PassTimeBudgetMs = 2;
    static constexpr int HandshakeShareMs = 2;
    static constexpr uint32_t QuietMessageCostUs = 1000;
    static constexpr uint32_t UnknownMessageCostUs = 4000;
    static constexpr size_t TurnReadBytes = 32768;
    // A link's number is its slot: the table holds as many links as a
    // process may hold descriptors by default (fs.nr_open), and grows only
    // to the links it holds at once.
    static constexpr int32_t MaxSlots = 1 << 20;

    // Who a peer is for its shares.
    enum class PeerIdentity { Address, Uid };

    SocketServer();
    ~SocketServer() override;
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    std::function<void(int32_t ClientID)> ClientConnected;
    std::function<void(int32_t ClientID)> ClientDisconnected;
    // The message lies where it came in the link's buffers (no copy is
    // made) and is valid during the call only: a handler that lets the
    // event loop run copies what it keeps first.
    std::function<void(int32_t ClientID, std::string_view MessageData)> MessageReceived;
    // Made before a pass of waiting links' turns and held until it ends: the
    // owner may return an object that spans the pass (the service groups the
    // pass's writes in one transaction).
    std::function<std::shared_ptr<void>()> PassScope;
    // The key of the secure link for a new connection, or none for a plain one.
    std::function<std::shared_ptr<const SiteLinkKey>()> LinkKey;
    // Under a key, whether a connection whose first bytes are no TLS record
    // may stay plain (asked then; none: never).
    Socket::PlainPeerRule PlainPeerAllowed;

    std::shared_ptr<MessageWindow> MsgWnd() const { return m_msgWnd; }
    // Only while there is no listening socket; otherwise error 382.
    void SetMsgWnd(std::shared_ptr<MessageWindow> window);
    // A ClientID outside the table raises error 9 to the caller.
    void KillClient(int32_t ClientID);
    // Sends Data as one frame, its header made in place; the socket copies
    // only what the kernel does not take (Socket::SendData).
    void SendData(std::string_view Data, int32_t ClientID);
    void SendDataAll(const std::string& Data);
    // True while the slot's close is on its way (see above), and for a slot
    // that holds no connection.
    bool Closing(int32_t ClientID) const;
    std::shared_ptr<void> Data(int32_t ClientID) const;
    void SetData(int32_t ClientID, std::shared_ptr<void> object);
    int32_t MaxClientID() const { return static_cast<int32_t>(m_slots.size()) - 1; }
    std::string RemoteIP(int32_t ClientID) const;
    int32_t RemotePort(int32_t ClientID) const;
    // The uid that owns the peer's socket, as the kernel's socket table
    // tells it (loopback peers only); nothing when the slot is empty or the
    // peer's socket is not on this machine.
    std::optional<uint32_t> RemoteUid(int32_t ClientID) const;
    int32_t ConnectedClients() const;
    void Reset();
    // Listens on the address and port. A failure is reported and listening
    // is tried again later; with raiseOnFailure it is raised to the caller
    // instead and nothing is tried again (for a port that must be had at once).
    void Init(int32_t Port, const std::string& BindIP, bool raiseOnFailure = false);

    // The port being listened on (0 when not listening): lets tests listen on 0.
    int32_t ListeningPort() const;
    void SetIdleLimit(int32_t ms) { m_idleLimit = ms; }
    int32_t IdleLimit() const { return m_idleLimit; }
    void SetIdleCheckInterval(int32_t ms) { m_idleTimer.SetInterval(ms); }
    void SetListenRetryInterval(int32_t ms) { m_listenRetryInterval = ms; }
    // The slot table's size (MaxSlots at most, and by default).
    void SetMostSlots(size_t most) { m_mostSlots = std::min<size_t>(most, MaxSlots); }
    void SetSendQueueLimit(size_t bytes) { m_sendQueueLimit = bytes; }
    size_t SendQueueLimit() const { return m_sendQueueLimit; }
    // What a link may have queued before its requests wait, and what all
    // links' answers may hold together (see Answers above).
    void SetUnreadAnswersMark(size_t bytes) { m_unreadAnswersMark = bytes; }
    void SetAnswersLimit(size_t bytes) { m_answersLimit = bytes; }
    // What the links' answers hold now (as counted after each send and
    // completion): their queues, and what the links stopped for their
    // unread answers asked.
    size_t AnswerBytes() const { return m_answers.Total(); }
    // What all links' unfinished messages may hold together, and hold now
    // (see Messages nobody finishes above); what links waiting for their
    // turns hold together before each reads the least (see Fairness), and
    // hold now.
    void SetUnfinishedLimit(size_t bytes) { m_unfinishedLimit = bytes; }
    size_t UnfinishedBytes() const { return m_unfinished.Total(); }
    void SetWaitingMark(size_t bytes) { m_waitingMark = bytes; }
    size_t WaitingBytes() const { return m_waitingBytes; }
    // Messages one link hands over before others are served (at least 1).
    void SetMessageBudget(int messages) { m_messageBudget = messages < 1 ? 1 : messages; }
    int MessageBudget() const { return m_messageBudget; }
    // Milliseconds one link's messages may take before others are served
    // (whichever budget ends first; a message already begun is finished).
    void SetTimeBudget(int ms) { m_timeBudgetMs = ms < 1 ? 1 : ms; }
    // When the slot's connection was accepted (Util::MonotonicMs); 0 for a free slot.
    int64_t ConnectedTick(int32_t ClientID) const;
    // True while the slot's secure link has not finished its handshake.
    bool Handshaking(int32_t ClientID) const;
    // True when the slot's connection runs inside the secure link.
    bool SecureLink(int32_t ClientID) const;

    // What peers may hold (see Shares above); 0: no bound.
    struct Shares {
        size_t notLoggedInPerPeer = 0;
        size_t perPeer = 0;      // links in all, logged in or not
        size_t notLoggedIn = 0;  // links not logged in, of all peers together
    };
    void SetShares(PeerIdentity identity, const Shares& shares);
    // The slot's link has logged in: it no longer counts against its peer's
    // share of links that have not.
    void SetLoggedIn(int32_t ClientID);
    bool LoggedIn(int32_t ClientID) const;
    // Why the server itself closes the slot's link before its login, for the
    // owner's line of the close (ClientDisconnected): its place among the
    // links that have not logged in went to a newer link. Empty for any
    // other close (those say why where they happen, or are the peer's).
    std::string ClosedBeforeLoginFor(int32_t ClientID) const;
    // The slots whose links have not logged in within limitMs (scaled) of
    // their accept, keep-alives or not; but for a link whose login may wait
    // unread through the service's doing (see Idle: it reads, and bytes
    // wait unread, or its turn or its handshake step waits), which has
    // twice that.
    std::vector<int32_t> OverdueLogins(int32_t limitMs) const;
    // The slot's link holds what its peer sent that the loop has not handed
    // over yet (whole messages waiting, bytes in the system or its secure
    // session): an owner that times its peer out by its messages cannot
    // tell that the peer was silent.
    bool HoldsUnheard(int32_t ClientID) const;
    // The peer the slot's link counts for: its address, or "uid N" (empty
    // for a free slot).
    std::string PeerOf(int32_t ClientID) const;

private:
    // A link's turn: the messages it has handed over since it began.
    struct Turn {
        int handed = 0;
        std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    };
    struct Slot {
        SocketPtr socket;
        FrameBuffer buffer;
        std::shared_ptr<void> data;
        int64_t lastHeard = 0;
        int64_t connected = 0;
        bool closing = false;     // its close is posted
        bool waiting = false;     // spent its budget: its rest is taken from the queue of waiting links
        bool closeWaiting = false;  // its peer closed: the close takes its turn from the queue of waiting links
        bool handshakeWaiting = false;  // its handshake step waits in the queue of waiting handshakes
        uint32_t costUs = UnknownMessageCostUs;  // what one of its messages has cost lately
        uint32_t lastCostUs = UnknownMessageCostUs;  // what its last message cost
        uint64_t generation = 0;  // tells the connection the posted close was meant for
        std::string peer;         // whom it counts for (see Shares)
        bool loggedIn = false;
        // Its place among the links not logged in went to a newer one: 0
        // not, else 1 + the bound (PreLoginRoom::Bound) the newer one met.
        uint8_t evictedFor = 0;
        bool spoke = false;  // it has handed a message over
        bool answersUnread = false;  // its reading stopped until its answers have gone
        size_t unreadSeen = 0;       // what waited unread when the idle check last looked (see Idle)
        size_t answerBytes = 0;      // what its answers hold, as counted in m_answers
        size_t unfinishedBytes = 0;  // what its unfinished message holds, as counted in m_unfinished
        size_t waitingBytes = 0;     // what it holds while it waits for its turn, as counted in m_waitingBytes
        // Its secure session's room for what comes, as looked at when it
        // last read or began to wait (it reads nothing while it waits).
        size_t secureRoom = 0;
        Turn turn;  // the turn of the reads of the socket's current wake
    };

    std::shared_ptr<MessageWindow> Window();
    int32_t FreeClientSlot();
    // Closes now a link whose close waits for its turn (false: none waits).
    bool FinishACloseInTurn();
    void EndCloseWait(Slot& slot);
    Slot& At(int32_t ClientID);
    const Slot& At(int32_t ClientID) const;
    void CloseClient(int32_t ClientID);
    // A close that arose inside a send: marks the slot closing and posts the close.
    void CloseAfterSend(int32_t ClientID);
    // A peer's close seen by a read: the slot is marked closing and its close
    // takes its turn with the waiting links (see Closes below).
    void CloseInTurn(int32_t ClientID);
    void ListeningFailed();
    // A socket's close or error event: the listener listens again, a client is dropped.
    void SocketEnded(int32_t id, const char* source);
    void ListenAgainSoon();
    // The peer of an accepted connection, as the shares name it.
    std::string PeerName(const Socket& socket) const;
    // The links the slot table and the descriptors allow.
    size_t Room() const;
    // Why a link not logged in gave its place up, the bound the newer one met.
    std::string EvictionReason(PreLoginRoom::Bound bound, const std::string& peer) const;
    // The key of the secure link changed: the links made with the one before go.
    void CloseLinksOfOtherKeys(const std::shared_ptr<const SiteLinkKey>& now);
    // Closes the accepted connection when its peer is over its share in all.
    bool RefusedOverShare(SocketPtr& socket, std::string& peer);
    // Closes it when its peer rests after an eviction (PreLoginRoom) and the room is full.
    bool RefusedInCoolDown(SocketPtr& socket, const std::string& peer);
    // Whether the slot's link, not logged in, may give its place up to a new
    // one: not while the service owes it an answer.
    bool MayGiveUpItsPlace(int32_t id, uint64_t generation) const;
    // The new link in the slot has not logged in: it counts against the
    // bounds on such links, and closes the one whose place it takes.
    void EnterPreLoginRoom(int32_t id);
    // Closes a link that gave its place up to a newer one.
    void Evict(const PreLoginRoom::Evicted& evicted);
    // Takes the waiting connection of the listener with the reserve descriptor and closes it.
    void RefuseWaitingConnection(int listener);
    void OnIdleCheck();
    // Its reading is stopped on purpose (see Idle).
    static bool ReadingStopped(const Slot& slot) { return slot.answersUnread || slot.waiting || slot.handshakeWaiting; }
    // At the idle check: the peer was heard in what the loop has not read
    // (see Idle); what waits unread is noted for the next check.
    static bool HeardUnread(Slot& slot);
    // The link's login may wait unread through the service's doing.
    static bool LoginMayWaitUnread(const Slot& slot);
    // Takes the whole frames out of the slot's buffer until it needs more
    // or the connection (or the server) went meanwhile.
    // The messages go on the turn given (a read's turn may have begun with
    // an earlier read of the same wake).
    void TakeFrames(int32_t id, const std::weak_ptr<SocketServer*>& life, Turn& turn);
    bool TurnSpent(const Turn& turn) const;
    // Takes one waiting connection of the listener; false when none was
    // taken and the listener has nothing more to give for now.
    bool AcceptOne(Socket& listener, int32_t requestID);
    // A link that spent its budget with frames left: it stops reading and
    // queues for its next turn.
    void WaitForTurn(int32_t id);
    // Takes what waits in the listener's queue (up to the bound), between turns.
    void AcceptWaiting();
    // The posted continuation: the first TurnsPerPass waiting links take
    // their next budget each.
    void ServeWaitingLinks();
    void PostTurns();
    // The waiting handshake steps, in order, for one share of the pass.
    void ServeWaitingHandshakes(const std::weak_ptr<SocketServer*>& life);
    // Takes one waiting handshake step on; false when the server went meanwhile.
    bool TakeHandshakeStep(int32_t id, const std::weak_ptr<SocketServer*>& life);
    // The slot while it still holds the connection a queued turn was meant
    // for (null once it closed or holds a newer one).
    Slot* SlotOfConnection(int32_t id, uint64_t generation);
    // Served at the read (see Fairness above).
    bool Quiet(const Slot& slot) const;
    // The waiting links hold more than the mark together.
    bool Crowded() const { return m_waitingBytes > m_waitingMark; }
    // What a link's next receive takes after one of lastRead bytes (the
    // receives took now): a small one unless it was served at the read, the
    // least while crowded.
    size_t NextReadSize(bool servedAtRead, size_t lastRead, size_t now) const;
    void NoteMessageCost(int32_t id, std::chrono::steady_clock::duration spent);
    // Turns are kept only with an event loop to come back to.
    static bool Budgeted();
    // Queues one frame on the slot's socket, or closes a client that would pass the send-queue limit.
    void SendFrame(int32_t id, std::string_view message);
    // The slot's answers are not being read: its queue is past the mark.
    bool AnswersUnread(const Slot& slot) const;
    // Stops handing over and reading the slot's requests until its answers have gone.
    void StopForUnreadAnswers(int32_t id);
    // Counts what the slot's answers hold now (nothing once it is closing),
    // then keeps all links within the limits.
    void CountAnswers(int32_t id);
    // Counts what the slot holds of what it sent and is not handled yet: as
    // its unfinished message while it reads, as what it waits with while it
    // waits for its turn (a link stopped for its unread answers counts
    // there), then keeps all links within the limits.
    void CountUnfinished(int32_t id);
    void Uncount(int32_t id);
    // Closes the links that hold the most until all hold no more than the limits.
    void BoundHoldings();
    void CloseHolder(int32_t id, const char* why);

    void Error(Socket&, int32_t Index, int32_t, const std::string&) override;
    void Closed(Socket&, int32_t Index) override;
    void ConnectionRequest(Socket&, int32_t Index, int32_t requestID) override;
    void DataReceived(Socket&, int32_t Index, std::string_view Data) override;
    char* ReceiveRoom(Socket&, int32_t Index, size_t coming, size_t& wanted, size_t& room) override;
    void DataInRoom(Socket&, int32_t Index, size_t size) override;
    // What came (data, or inRoom bytes written into the link's buffer's
    // RestRoom) joins the link's buffer, and its messages are taken out.
    void BytesCame(Socket& source, int32_t id, std::string_view data, size_t inRoom);
    bool HandshakeStepMayRun(Socket&, int32_t Index) override;
    void HandshakeDone(Socket&, int32_t Index) override;
    void SendComplete(Socket&, int32_t Index) override;
    void SendProgress(Socket&, int32_t Index, int32_t bytesSent, int32_t bytesRemaining) override;

    SocketPtr m_listener;
    std::shared_ptr<MessageWindow> m_msgWnd;
    std::vector<Slot> m_slots;
    std::set<int32_t> m_freeSlots;  // free slots below the table's end, lowest first
    size_t m_mostSlots = MaxSlots;
    size_t m_closesInTurn = 0;  // slots whose close waits for its turn
    size_t m_closeCursor = 0;   // where the last search for one ended
    CTimer m_idleTimer;
    int32_t m_idleLimit = DefaultIdleLimit;
    int32_t m_listenRetryInterval = DefaultListenRetryInterval;
    size_t m_sendQueueLimit = DefaultSendQueueLimit;
    size_t m_unreadAnswersMark = DefaultUnreadAnswersMark;
    size_t m_answersLimit = DefaultAnswersLimit;
    size_t m_unfinishedLimit = DefaultUnfinishedLimit;
    size_t m_waitingMark = DefaultWaitingMark;
    LinkHoldings m_answers;     // of all slots, as counted
    LinkHoldings m_unfinished;  // of all slots, as counted
    size_t m_waitingBytes = 0;  // of all slots, as counted
    int32_t m_port = 0;
    std::string m_bindIP;
    std::unique_ptr<CTimer> m_listenRetry;
    std::shared_ptr<SocketServer*> m_life = std::make_shared<SocketServer*>(this);  // cleared as it goes
    int m_reserveFd = -1;  // kept open so that a connection can be refused when no descriptor is left
    int m_sending = 0;             // sends under way (a close then is posted)
    int m_messageBudget = DefaultMessageBudget;
    int m_timeBudgetMs = DefaultTimeBudgetMs;
    // Links that spent their budget, in turn order, with the connection each
    // was meant for. Each pass takes its turns from the front, and in a storm
    // thousands wait behind them: a vector would move every one of those at
    // each pass, a cost per link that grows with the site.
    std::deque<std::pair<int32_t, uint64_t>> m_waitingLinks;
    bool m_turnPosted = false;
    // Links whose handshake step waits, in order, with the connection each
    // was meant for: handshakes under way, and those that are still to begin.
    std::deque<std::pair<int32_t, uint64_t>> m_handshakesUnderWay;
    std::deque<std::pair<int32_t, uint64_t>> m_handshakesToBegin;
    int32_t m_handshakeInTurn = -1;  // the link whose waiting step is being taken
    uint64_t m_turnTaken = 0;  // the connection (Slot::generation) whose waiting turn is being taken
    uint64_t m_lastGeneration = 0;  // the last connection's (see Slot::generation)
    bool m_shared = false;          // SetShares was called
    PeerIdentity m_identity = PeerIdentity::Address;
    PeerShares m_shares;
    PreLoginRoom m_preLogin;
    PeerRefusalLog m_refusals;
    LinkKeyWatch m_keyWatch;
};
