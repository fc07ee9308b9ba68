#include "SocketServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "DescriptorLimit.h"
#include "ErrorRecord.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "LaterCall.h"
#include "PeerCredentials.h"
#include "PeerNetwork.h"
#include "SiteLinkKey.h"
#include "SubordinateUids.h"
#include "TimeScale.h"

namespace {
int OpenReserveDescriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

void LogClientGone(int32_t id) {
    Globals::LogMessage("Client #" + std::to_string(id) + " no longer exists, discarding received data");
}

// Counts a send under way for as long as it lives.
class SendScope {
public:
    explicit SendScope(int& depth) : m_depth(depth) { ++m_depth; }
    ~SendScope() { --m_depth; }
    SendScope(const SendScope&) = delete;
    SendScope& operator=(const SendScope&) = delete;

private:
    int& m_depth;
};
}  // namespace

SocketServer::SocketServer() {
    m_reserveFd = OpenReserveDescriptor();
    Reset();
    m_idleTimer.ThatTime = [this] { OnIdleCheck(); };
    m_idleTimer.SetEnabled(true);
    m_idleTimer.SetInterval(DefaultIdleCheckInterval);
}

SocketServer::~SocketServer() {
    m_idleTimer.SetInterval(0);
    m_life.reset();
    Reset();
    if (m_reserveFd >= 0) ::close(m_reserveFd);
}

void SocketServer::SetMsgWnd(std::shared_ptr<MessageWindow> window) {
    if (m_listener) RaiseError(382, "SocketServer.MsgWnd", "Property cannot be set at run time");
    m_msgWnd = std::move(window);
}

std::shared_ptr<MessageWindow> SocketServer::Window() {
    if (!m_msgWnd) m_msgWnd = std::make_shared<MessageWindow>();
    return m_msgWnd;
}

SocketServer::Slot& SocketServer::At(int32_t ClientID) {
    if (ClientID < 0 || static_cast<size_t>(ClientID) >= m_slots.size())
        RaiseError(9, "SocketServer", "Subscript out of range");
    return m_slots[static_cast<size_t>(ClientID)];
}

const SocketServer::Slot& SocketServer::At(int32_t ClientID) const {
    return const_cast<SocketServer*>(this)->At(ClientID);
}

void SocketServer::Init(int32_t Port, const std::string& BindIP, bool raiseOnFailure) {
    try {
        Reset();
        m_port = Port;
        m_bindIP = BindIP;
        m_listener.reset(new Socket);
        m_listener->SetMsgWnd(Window());
        m_listener->setEventHandler(this, -1);
        m_listener->Listen(Port, BindIP);
        if (LinkKey && !m_keyWatch.Started())
            m_keyWatch.Start(LinkKey, [this](const std::shared_ptr<const SiteLinkKey>& now) { CloseLinksOfOtherKeys(now); });
    } catch (...) {
        if (raiseOnFailure) {
            m_listener.reset();
            Globals::HandleError("SocketServer.Init", true);
        }
        Globals::HandleError("SocketServer.Init");
        ListenAgainSoon();
    }
}

void SocketServer::ListenAgainSoon() {
    if (!m_listener) return;
    Globals::LogMessage("Listening on port " + std::to_string(m_port) + " failed, listening again in " +
                        std::to_string(m_listenRetryInterval) + " ms");
    auto timer = std::make_unique<CTimer>();
    timer->ThatTime = [this] {
        try {
            m_listenRetry->SetInterval(0);
            if (!m_listener) return;
            m_listener.reset(new Socket);
            m_listener->SetMsgWnd(Window());
            m_listener->setEventHandler(this, -1);
            m_listener->Listen(m_port, m_bindIP);
            m_listenRetry.reset();
        } catch (...) {
            Globals::HandleError("SocketServer.ListenAgain");
            ListenAgainSoon();
        }
    };
    timer->SetInterval(m_listenRetryInterval);
    m_listenRetry = std::move(timer);
}

int32_t SocketServer::ListeningPort() const {
    return m_listener && m_listener->State() == Socket::sckListening ? m_listener->LocalPort() : 0;
}

int32_t SocketServer::FreeClientSlot() {
    for (;;) {
        // The lowest free slot, without a walk over the occupied ones.
        while (!m_freeSlots.empty()) {
            const int32_t id = *m_freeSlots.begin();
            m_freeSlots.erase(m_freeSlots.begin());
            if (static_cast<size_t>(id) < m_slots.size() && !m_slots[static_cast<size_t>(id)].socket) return id;
        }
        if (m_slots.size() < m_mostSlots) break;
        // A flood's accepts outrun the turns of the closes they cause (each
        // link evicted for a newer one): a close that waits for its turn is
        // finished now, rather than the table counting it as taken.
        if (!FinishACloseInTurn()) RaiseError(6, "SocketServer.freeClientSlot", "Overflow");
    }
    m_slots.emplace_back();
    return static_cast<int32_t>(m_slots.size() - 1);
}

bool SocketServer::FinishACloseInTurn() {
    if (m_closesInTurn == 0) return false;
    for (size_t looked = 0; looked < m_slots.size(); ++looked) {
        m_closeCursor = (m_closeCursor + 1) % m_slots.size();
        Slot& slot = m_slots[m_closeCursor];
        if (!slot.closeWaiting || !slot.socket) continue;
        // Its turn, when it comes, finds the slot free (or a newer link's).
        EndCloseWait(slot);
        CloseClient(static_cast<int32_t>(m_closeCursor));
        return true;
    }
    return false;
}

void SocketServer::EndCloseWait(Slot& slot) {
    if (!slot.closeWaiting) return;
    slot.closeWaiting = false;
    --m_closesInTurn;
}

void SocketServer::ConnectionRequest(Socket& source, int32_t, int32_t requestID) {
    // Everything waiting, up to the bound: one connection per notification
    // lets a burst of connects fill the kernel's queue while a pass serves
    // busy links.
    std::weak_ptr<SocketServer*> life = m_life;
    for (int taken = 0; taken < AcceptsPerPass; ++taken) {
        if (!AcceptOne(source, requestID) || life.expired() || m_listener.get() != &source) return;
    }
}

bool SocketServer::AcceptOne(Socket& source, int32_t requestID) {
    try {
        // Taken before a slot is: the last try of a pass finds the queue
        // empty and must not leave the table longer.
        if (m_shared && !m_preLogin.HasPlace(Room(), [this](int32_t id, uint64_t generation) {
                return MayGiveUpItsPlace(id, generation);
            })) {
            // Every place is held by a link the service owes an answer: the
            // connection waits in the listener's queue until one is free.
            source.PauseNotifications(RoomWaitMs);
            return false;
        }
        SocketPtr socket(new Socket);
        socket->SetMsgWnd(Window());
        socket->Accept(requestID);
        const int acceptError = socket->AcceptError();
        if (acceptError == EMFILE || acceptError == ENFILE) {
            socket.reset();
            RefuseWaitingConnection(requestID);
            return false;
        }
        if (socket->State() != Socket::sckConnected) {
            // The queue is empty, or the one waiting went before it was
            // taken (the next may still be had).
            if (acceptError == EAGAIN || acceptError == EWOULDBLOCK) return false;
            if (acceptError == ECONNABORTED) return true;
            // The system would not hand the connection over: let the
            // listener rest, instead of trying again in a loop.
            source.PauseNotifications(Util::ScaledInterval(AcceptPause));
            return false;
        }
        std::string peer;
        if (RefusedOverShare(socket, peer) || RefusedInCoolDown(socket, peer)) return true;
        if (LinkKey)
            if (auto key = LinkKey()) socket->SecureWith(std::move(key), 0, PlainPeerAllowed);
        // Not known yet: it reads as a costly link does until it has been heard.
        socket->SetReadSize(TurnReadBytes);
        std::weak_ptr<SocketServer*> life = m_life;
        const int32_t id = FreeClientSlot();
        if (life.expired()) return false;  // the owner went with a close that made room
        Slot& slot = m_slots[static_cast<size_t>(id)];
        socket->setEventHandler(this, id);
        slot.peer = std::move(peer);
        slot.loggedIn = false;
        slot.spoke = false;
        slot.socket = std::move(socket);
        slot.buffer.Clear();
        slot.lastHeard = Util::MonotonicMs();
        slot.connected = slot.lastHeard;
        slot.data.reset();
        slot.closing = false;
        slot.waiting = false;
        slot.closeWaiting = false;
        slot.handshakeWaiting = false;
        slot.evictedFor = 0;
        slot.answersUnread = false;
        slot.unreadSeen = 0;
        slot.answerBytes = 0;
        slot.unfinishedBytes = 0;
        slot.waitingBytes = 0;
        slot.secureRoom = 0;
        slot.costUs = UnknownMessageCostUs;
        slot.lastCostUs = UnknownMessageCostUs;
        slot.generation = ++m_lastGeneration;
        EnterPreLoginRoom(id);
        if (ClientConnected) ClientConnected(id);
        return true;
    } catch (...) {
        Globals::HandleError("SocketServer.SocketEvent_ConnectionRequest");
        return false;
    }
}

std::string SocketServer::PeerName(const Socket& socket) const {
    if (m_identity == PeerIdentity::Address) return socket.RemoteHostIP();
    const std::optional<uint32_t> uid = PeerCredentials::TcpPeerUid(socket.Handle());
    // Links whose owner the kernel cannot tell share one name: they are
    // refused at their login anyway. A user's subordinate uids (its user
    // namespaces) count as the user.
    return uid ? "uid " + std::to_string(SubordinateUids::CountedAs(*uid)) : std::string("uid unknown");
}

size_t SocketServer::Room() const { return std::min<size_t>(m_mostSlots, DescriptorLimit::ForLinks()); }

bool SocketServer::RefusedOverShare(SocketPtr& socket, std::string& peer) {
    if (!m_shared) return false;
    peer = PeerName(*socket);
    if (m_shares.Admit(peer, Room())) return false;
    // A refusal costs the accept and the close: no slot, no event, no line
    // of its own (the count is logged now and then).
    socket.reset();
    m_refusals.Count("Refused", peer,
                     "over its share of " + std::to_string(m_shares.Effective(Room())) + " connections in all");
    return true;
}

bool SocketServer::RefusedInCoolDown(SocketPtr& socket, const std::string& peer) {
    if (!m_shared || !m_preLogin.CoolingDown(peer, Room(), Util::MonotonicMs())) return false;
    socket.reset();
    m_refusals.Count("Refused", peer,
                     "that had not logged in, resting after an eviction while the service's room is full (" +
                         std::to_string(m_preLogin.Effective(Room()).total) + " not logged in)");
    return true;
}

void SocketServer::CloseLinksOfOtherKeys(const std::shared_ptr<const SiteLinkKey>& now) {
    std::vector<std::pair<int32_t, uint64_t>> outdated;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        const Slot& slot = m_slots[i];
        if (!slot.socket || slot.closing || !LinkKeyWatch::Outdated(*slot.socket, now)) continue;
        // A plain peer that may speak plain under the keys (the control panel) stays.
        if (now && !slot.socket->KeyOfLink() && PlainPeerAllowed && PlainPeerAllowed(*slot.socket)) continue;
        outdated.emplace_back(static_cast<int32_t>(i), slot.generation);
    }
    if (outdated.empty()) return;
    Globals::LogMessage("Closing " + std::to_string(outdated.size()) + LinkKeyWatch::LinesText);
    std::weak_ptr<SocketServer*> life = m_life;
    for (const auto& [id, generation] : outdated) {
        const Slot* slot = SlotOfConnection(id, generation);
        if (!slot || slot->closing) continue;
        CloseClient(id);
        if (life.expired()) return;
    }
}

void SocketServer::EnterPreLoginRoom(int32_t id) {
    if (!m_shared) return;
    const Slot& slot = m_slots[static_cast<size_t>(id)];
    const auto mayGo = [this](int32_t other, uint64_t generation) { return MayGiveUpItsPlace(other, generation); };
    if (const auto evicted = m_preLogin.Enter(slot.peer, slot.generation, id, Room(), Util::MonotonicMs(), mayGo))
        Evict(*evicted);
}

bool SocketServer::MayGiveUpItsPlace(int32_t id, uint64_t generation) const {
    if (id < 0 || static_cast<size_t>(id) >= m_slots.size()) return true;
    const Slot& slot = m_slots[static_cast<size_t>(id)];
    if (!slot.socket || slot.generation != generation || slot.closing) return true;
    // Its messages or its handshake's step wait for their turn, or its
    // handshake (which only a holder of the keys begins) is under way.
    if (slot.waiting || slot.handshakeWaiting || (slot.socket->Handshaking() && slot.socket->HandshakeBegun()))
        return false;
    // Its last message was answered, or its handshake done, a moment ago:
    // its next is due (and may already wait in its secure session).
    const bool answered = slot.spoke || (slot.socket->Secure() && !slot.socket->Handshaking());
    if (answered && Util::MonotonicMs() - slot.lastHeard < PreLoginRoom::GreetingMs) return false;
    // What it sent waits in the system or its secure session, not read yet.
    return slot.socket->UnreadInput() == 0;
}

std::string SocketServer::EvictionReason(PreLoginRoom::Bound bound, const std::string& peer) const {
    const PreLoginRoom::Bounds bounds = m_preLogin.Effective(Room());
    return bound == PreLoginRoom::Bound::PerPeer
               ? "that had not logged in, for newer ones of its own (its share: " + std::to_string(bounds.perPeer) +
                     " not logged in)"
               : "that had not logged in, for newer ones (the service's room: " + std::to_string(bounds.total) +
                     " not logged in, the most of them from " + PeerNetwork::Of(peer) + ")";
}

std::string SocketServer::ClosedBeforeLoginFor(int32_t ClientID) const {
    if (ClientID < 0 || static_cast<size_t>(ClientID) >= m_slots.size()) return {};
    const Slot& slot = m_slots[static_cast<size_t>(ClientID)];
    if (slot.evictedFor == 0) return {};
    return "a link " + EvictionReason(static_cast<PreLoginRoom::Bound>(slot.evictedFor - 1), slot.peer);
}

void SocketServer::Evict(const PreLoginRoom::Evicted& evicted) {
    m_refusals.Count("Closed", evicted.peer, EvictionReason(evicted.bound, evicted.peer));
    Slot* slot = SlotOfConnection(evicted.slot, evicted.serial);
    if (!slot || slot->closing) return;
    slot->evictedFor = static_cast<uint8_t>(1 + static_cast<int>(evicted.bound));
    // Its descriptor is given back at once, for the link that takes its
    // place (a flood's accepts would otherwise outrun the closes that wait
    // for their turns); the owner's close of the slot takes its turn.
    slot->socket->Reset();
    if (Budgeted()) CloseInTurn(evicted.slot);
    else CloseClient(evicted.slot);
}

void SocketServer::SetShares(PeerIdentity identity, const Shares& shares) {
    m_identity = identity;
    m_shares.SetLimit(shares.perPeer);
    m_preLogin.SetBounds({shares.notLoggedInPerPeer, shares.notLoggedIn});
    m_shared = shares.notLoggedInPerPeer != 0 || shares.perPeer != 0 || shares.notLoggedIn != 0;
}

void SocketServer::SetLoggedIn(int32_t ClientID) {
    Slot& slot = At(ClientID);
    if (!slot.socket || slot.loggedIn) return;
    slot.loggedIn = true;
    if (m_shared) m_preLogin.Leave(slot.generation);
}

bool SocketServer::LoggedIn(int32_t ClientID) const {
    const Slot& slot = At(ClientID);
    return slot.socket && slot.loggedIn;
}

std::vector<int32_t> SocketServer::OverdueLogins(int32_t limitMs) const {
    std::vector<int32_t> overdue;
    const int64_t limit = Util::ScaledInterval(limitMs);
    const int64_t now = Util::MonotonicMs();
    for (size_t i = 0; i < m_slots.size(); ++i) {
        const Slot& slot = m_slots[i];
        if (!slot.socket || slot.loggedIn || slot.connected == 0 || now - slot.connected <= limit) continue;
        // The excuse ends at twice the limit: a peer that floods faster than
        // the loop reads would otherwise always have bytes unread.
        if (now - slot.connected <= 2 * limit && LoginMayWaitUnread(slot)) continue;
        overdue.push_back(static_cast<int32_t>(i));
    }
    return overdue;
}

bool SocketServer::LoginMayWaitUnread(const Slot& slot) {
    if (slot.closing) return false;
    if (slot.waiting || slot.handshakeWaiting) return true;
    // One that does not read its answers holds its own login back.
    return !slot.answersUnread && slot.socket->UnreadInput() > 0;
}

bool SocketServer::HoldsUnheard(int32_t ClientID) const {
    const Slot& slot = At(ClientID);
    if (!slot.socket || slot.closing) return false;
    return slot.buffer.WholeFrames(1) > 0 || slot.socket->UnreadInput() > 0;
}

std::string SocketServer::PeerOf(int32_t ClientID) const {
    const Slot& slot = At(ClientID);
    return slot.socket ? slot.peer : std::string();
}

void SocketServer::RefuseWaitingConnection(int listener) {
    // The reserve makes room for the connection and then for the log line
    // (writing it opens the log file).
    if (m_reserveFd >= 0) ::close(m_reserveFd);
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) ::close(fd);
    {
        // Any peer can cause this, as often as it likes.
        Globals::PeerLogScope peerLines;
        Globals::LogMessage("Out of descriptors, connection refused");
    }
    m_reserveFd = OpenReserveDescriptor();
    // Without a reserve (the shortage took it) the listener rests a moment
    // instead of spinning on the connection it cannot take.
    if (fd < 0 && m_listener) m_listener->PauseNotifications(Util::ScaledInterval(AcceptPause));
}

void SocketServer::DataReceived(Socket& source, int32_t id, std::string_view Data) { BytesCame(source, id, Data, 0); }

char* SocketServer::ReceiveRoom(Socket& source, int32_t id, size_t coming, size_t& wanted, size_t& room) {
    if (id < 0 || static_cast<size_t>(id) >= m_slots.size()) return nullptr;
    Slot& slot = m_slots[static_cast<size_t>(id)];
    if (slot.socket.get() != &source || slot.closing) return nullptr;
    return slot.buffer.RestRoom(coming, wanted, room);
}

void SocketServer::DataInRoom(Socket& source, int32_t id, size_t size) { BytesCame(source, id, {}, size); }

void SocketServer::BytesCame(Socket& source, int32_t id, std::string_view Data, size_t inRoom) {
    std::weak_ptr<SocketServer*> life = m_life;
    try {
        if (id < 0 || static_cast<size_t>(id) >= m_slots.size()) {
            LogClientGone(id);
            return;
        }
        Slot& slot = m_slots[static_cast<size_t>(id)];
        // A closing slot takes nothing more: its close is on its way.
        if (slot.socket.get() != &source || slot.closing) return;
        if (slot.waiting || slot.answersUnread) {
            // Its turn comes from the queue, or once its answers have gone; the bytes join what waits.
            if (inRoom > 0) slot.buffer.RestFilled(inRoom);
            else slot.buffer.Append(Data.data(), Data.size());
            if (slot.answersUnread) {
                CountAnswers(id);
            } else {
                slot.secureRoom = slot.socket->SecureInputRoom();
                CountUnfinished(id);
            }
            return;
        }
        if (inRoom > 0) slot.buffer.RestFilled(inRoom);
        else slot.buffer.Receive(Data);
        // Only a link served at its reads reads in large receives: any
        // other's whole messages wait for its turn, and so would the rest of
        // a large receive. They grow only while each is served whole at the
        // read (a receive of many small messages is not).
        const bool quiet = Quiet(slot);
        source.SetReadSize(NextReadSize(quiet, inRoom > 0 ? inRoom : Data.size(), source.ReadSize()));
        // Quiet links first: only a link whose messages have been cheap and
        // whose read holds at most one turn's worth is served at the read;
        // any other (much to say, costly messages, or new and not known yet)
        // takes its turns from the queue of waiting links. So the pass over
        // the ready links costs little more than the reads, and a link with
        // little to say (a ping) is answered within the pass, not after a
        // turn of every busy link or every login before it. (A read that
        // completes no message has nothing to wait for: it is kept.)
        if (Budgeted() && !quiet && slot.buffer.WholeFrames(1) > 0) {
            WaitForTurn(id);
            return;
        }
        // The reads of one wake share one turn: the socket reads on while
        // it lasts, and the others are served once it is spent.
        Turn turn = source.ReadOfWake() > 1 ? slot.turn : Turn{};
        TakeFrames(id, life, turn);
        if (life.expired() || static_cast<size_t>(id) >= m_slots.size()) return;
        Slot& after = m_slots[static_cast<size_t>(id)];
        if (after.socket.get() != &source) return;
        after.turn = turn;
        if (Budgeted() && TurnSpent(turn)) source.EndWake();
    } catch (...) {
        // The rest of the read must not depend on the socket's buffer.
        if (!life.expired() && id >= 0 && static_cast<size_t>(id) < m_slots.size() &&
            m_slots[static_cast<size_t>(id)].socket.get() == &source)
            m_slots[static_cast<size_t>(id)].buffer.KeepRest();
        Globals::HandleError("SocketServer.SocketEvent_DataReceived");
    }
}

bool SocketServer::TurnSpent(const Turn& turn) const {
    // Measured finer than the millisecond clock: a turn that begins just
    // before a millisecond ends still gets its whole budget.
    return turn.handed >= m_messageBudget ||
           std::chrono::steady_clock::now() - turn.started >= std::chrono::milliseconds(m_timeBudgetMs);
}

void SocketServer::TakeFrames(int32_t id, const std::weak_ptr<SocketServer*>& life, Turn& turn) {
    // The log lines of this turn (the trace of each message and its
    // answers) are appended together when it ends.
    Globals::LogBatch lines;
    const bool budgeted = Budgeted();
    for (;;) {
        if (static_cast<size_t>(id) >= m_slots.size()) {
            LogClientGone(id);
            return;
        }
        Slot& slot = m_slots[static_cast<size_t>(id)];
        // What a closing slot has not handed over stays unread and goes with it.
        if (slot.closing || !slot.socket) return;
        // A peer that does not read its answers gets no more until they have
        // gone (SendComplete): what it asks waits in its buffer and the system's.
        if (AnswersUnread(slot)) {
            StopForUnreadAnswers(id);
            return;
        }
        std::string_view message;
        switch (slot.buffer.Next(message)) {
            case FrameBuffer::Result::Overflow: {
                Globals::PeerLogScope peerLines(slot.peer);
                Globals::LogMessage("Input buffer too large, disconnecting");
                CloseClient(id);
                return;
            }
            case FrameBuffer::Result::BadLength: {
                Globals::PeerLogScope peerLines(slot.peer);
                Globals::LogMessage("Invalid frame length, disconnecting");
                CloseClient(id);
                return;
            }
            case FrameBuffer::Result::NeedMore:
                // The rest of a message begun may come in one receive: it is
                // held whole either way.
                slot.socket->SetReadSize(std::max(slot.socket->ReadSize(), slot.buffer.Missing()));
                CountUnfinished(id);
                return;
            case FrameBuffer::Result::Message:
                // An empty frame is a keep-alive: it counts as heard, nothing more.
                slot.lastHeard = Util::MonotonicMs();
                if (!message.empty() && !slot.spoke) {
                    // Its first message: a proven link keeps its precedence among those not logged in.
                    slot.spoke = true;
                    if (m_shared && !slot.loggedIn) m_preLogin.Spoke(slot.generation);
                }
                if (!message.empty() && MessageReceived) {
                    const auto before = std::chrono::steady_clock::now();
                    MessageReceived(id, message);
                    ++turn.handed;
                    if (life.expired()) return;
                    NoteMessageCost(id, std::chrono::steady_clock::now() - before);
                }
                if (life.expired()) return;
                // A link whose budget is spent queues for its next turn only
                // when a whole message waits: one that has nothing more (its
                // one message took long) goes on reading, or its next
                // message would wait for every busy link's turn.
                if (budgeted && TurnSpent(turn) && static_cast<size_t>(id) < m_slots.size() &&
                    m_slots[static_cast<size_t>(id)].buffer.WholeFrames(1) > 0) {
                    WaitForTurn(id);
                    AcceptWaiting();
                    return;
                }
                break;
        }
    }
}

void SocketServer::WaitForTurn(int32_t id) {
    if (static_cast<size_t>(id) >= m_slots.size()) return;
    Slot& slot = m_slots[static_cast<size_t>(id)];
    if (slot.closing || !slot.socket || slot.waiting) return;
    // The rest of the read must outlive the reader's buffer.
    slot.buffer.KeepRest();
    slot.waiting = true;
    slot.socket->SetReading(false);
    // What it sends meanwhile waits in the system's buffers, and what it
    // holds now (its session's room for what comes too: a stream's turns
    // take it back at once) counts until its turn. Its next receives are
    // small ones, but for a stream of messages that cost little that only
    // spent its turn (whose receives are each served whole at the read).
    // While waiting links hold more than the mark together, each that waits
    // reads the least at a time and a secure one lets its session's spare
    // rooms go: so each holds little past its turn's worth, whatever it
    // sends, and none is closed for the crowd's sake (in a logon storm
    // thousands of honest links wait together, each with a login and a
    // report).
    if (Crowded()) {
        slot.socket->SetReadSize(Socket::kLeastRead);
        slot.socket->LetSpareSecureRoomsGo();
    } else if (slot.costUs >= QuietMessageCostUs) {
        slot.socket->SetReadSize(TurnReadBytes);
    }
    // A link queued again within its own turn has read nothing since its
    // wait began: its session holds at most what was counted then. Looked
    // at again, the session (long pushed out of the processor's caches by
    // the other links' turns) cost a miss at every one of the dozen turns a
    // login's report takes.
    if (slot.generation != m_turnTaken) slot.secureRoom = slot.socket->SecureInputRoom();
    CountUnfinished(id);
    m_waitingLinks.emplace_back(id, slot.generation);
    PostTurns();
}

void SocketServer::AcceptWaiting() {
    // Between turns the listener's queue is emptied too: in a storm a pass
    // over hundreds of busy links would otherwise leave it full (and the
    // system refusing connects) for as long as the pass takes.
    // A listener resting after a refusal of the system is left to rest.
    if (!m_listener || m_listener->State() != Socket::sckListening || !m_listener->Reading()) return;
    // Only when a connection waits: each try makes its socket first, and a
    // busy link's every turn would make one for an empty queue.
    pollfd waiting{m_listener->Handle(), POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0) return;
    ConnectionRequest(*m_listener, -1, m_listener->Handle());
}

void SocketServer::ServeWaitingLinks() {
    std::weak_ptr<SocketServer*> life = m_life;
    AcceptWaiting();
    if (life.expired()) return;
    // A bounded share per pass, in turns and in time: the rest keep their
    // places and come after the next round of ready links (a waiting link
    // does not read, so the ready ones are new links, quiet ones and the
    // listener). However many links are busy, a quiet one waits for a share
    // or two before its read is served.
    const size_t turns = std::min(m_waitingLinks.size(), static_cast<size_t>(TurnsPerPass));
    std::vector<std::pair<int32_t, uint64_t>> now(m_waitingLinks.begin(),
                                                  m_waitingLinks.begin() + static_cast<std::ptrdiff_t>(turns));
    m_waitingLinks.erase(m_waitingLinks.begin(), m_waitingLinks.begin() + static_cast<std::ptrdiff_t>(turns));
    const std::shared_ptr<void> pass = PassScope && !now.empty() ? PassScope() : nullptr;
    const auto started = std::chrono::steady_clock::now();
    const auto share = std::chrono::milliseconds(PassTimeBudgetMs);
    for (size_t next = 0; next < now.size(); ++next) {
        const auto [id, generation] = now[next];
        if (next > 0 && std::chrono::steady_clock::now() - started >= share) {
            // The share is spent: the links not served keep their places at the front.
            m_waitingLinks.insert(m_waitingLinks.begin(), now.begin() + static_cast<std::ptrdiff_t>(next), now.end());
            break;
        }
        try {
            Slot* slot = SlotOfConnection(id, generation);  // none: closed meanwhile, or a newer connection
            if (slot && slot->closeWaiting) {
                EndCloseWait(*slot);
                CloseClient(id);
                if (life.expired()) return;
                continue;
            }
            if (!slot || !slot->waiting) continue;
            slot->waiting = false;
            Turn turn;
            m_turnTaken = generation;
            TakeFrames(id, life, turn);
            if (life.expired()) return;
            m_turnTaken = 0;
            // All taken: the link reads again (what it sent meanwhile waits in the system).
            if (static_cast<size_t>(id) < m_slots.size()) {
                Slot& slot = m_slots[static_cast<size_t>(id)];
                if (slot.socket && slot.generation == generation && !slot.waiting && !slot.closing &&
                    !slot.answersUnread)
                    slot.socket->SetReading(true);
            }
        } catch (...) {
            if (life.expired()) return;
            m_turnTaken = 0;
            Globals::HandleError("SocketServer.ServeWaitingLinks");
        }
    }
    ServeWaitingHandshakes(life);
    if (life.expired()) return;
    if (!m_waitingLinks.empty() || !m_handshakesUnderWay.empty() || !m_handshakesToBegin.empty()) PostTurns();
}

bool SocketServer::HandshakeStepMayRun(Socket& source, int32_t id) {
    if (id == m_handshakeInTurn || !Budgeted() || id < 0 || static_cast<size_t>(id) >= m_slots.size()) return true;
    Slot& slot = m_slots[static_cast<size_t>(id)];
    if (slot.socket.get() != &source || slot.closing) return true;
    if (!slot.handshakeWaiting) {
        slot.handshakeWaiting = true;
        (source.HandshakeBegun() ? m_handshakesUnderWay : m_handshakesToBegin).emplace_back(id, slot.generation);
        PostTurns();
    }
    source.SetReading(false);
    return false;
}

void SocketServer::HandshakeDone(Socket& source, int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= m_slots.size()) return;
    Slot& slot = m_slots[static_cast<size_t>(id)];
    if (slot.socket.get() != &source) return;
    // The handshake's end counts as heard: the link's first message is due.
    slot.lastHeard = Util::MonotonicMs();
    if (m_shared && !slot.loggedIn) m_preLogin.Proven(slot.generation, slot.lastHeard);
}

void SocketServer::ServeWaitingHandshakes(const std::weak_ptr<SocketServer*>& life) {
    // One share of the pass, measured over the steps themselves; the rest
    // keep their places for the next pass.
    const auto started = std::chrono::steady_clock::now();
    const auto share = std::chrono::milliseconds(HandshakeShareMs);
    bool stepTaken = false;
    for (;;) {
        auto& queue = m_handshakesUnderWay.empty() ? m_handshakesToBegin : m_handshakesUnderWay;
        if (queue.empty() || (stepTaken && std::chrono::steady_clock::now() - started >= share)) return;
        const auto [id, generation] = queue.front();
        queue.pop_front();
        const Slot* slot = SlotOfConnection(id, generation);  // none: closed meanwhile, or a newer connection
        if (!slot || !slot->handshakeWaiting || slot->closing) continue;
        if (!TakeHandshakeStep(id, life)) return;
        stepTaken = true;
    }
}

bool SocketServer::TakeHandshakeStep(int32_t id, const std::weak_ptr<SocketServer*>& life) {
    Slot& slot = m_slots[static_cast<size_t>(id)];
    slot.handshakeWaiting = false;
    // Reading again: a step that is not the last waits for the peer's next flight.
    slot.socket->SetReading(true);
    m_handshakeInTurn = id;
    try {
        slot.socket->ReadNow();
    } catch (...) {
        if (life.expired()) return false;
        Globals::HandleError("SocketServer.ServeWaitingHandshakes");
    }
    if (life.expired()) return false;
    m_handshakeInTurn = -1;
    return true;
}


size_t SocketServer::NextReadSize(bool servedAtRead, size_t lastRead, size_t now) const {
    if (Crowded()) return Socket::kLeastRead;
    // A stream served at its reads keeps the size it reached (a secure
    // session's room for what comes would be made again at each change).
    return servedAtRead ? std::max({TurnReadBytes, 2 * lastRead, now}) : TurnReadBytes;
}

bool SocketServer::Quiet(const Slot& slot) const {
    return slot.costUs < QuietMessageCostUs &&
           slot.buffer.WholeFrames(static_cast<size_t>(m_messageBudget) + 1) <= static_cast<size_t>(m_messageBudget);
}

void SocketServer::NoteMessageCost(int32_t id, std::chrono::steady_clock::duration spent) {
    if (static_cast<size_t>(id) >= m_slots.size()) return;
    Slot& slot = m_slots[static_cast<size_t>(id)];
    const auto us = static_cast<uint32_t>(std::clamp<int64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(spent).count(), 0, UnknownMessageCostUs));
    // A moving average that follows a change of the link's work within a
    // few messages. The time is the wall clock's: a busy machine that takes
    // the processor away in the middle of a cheap message must not make a
    // quiet link look busy, so a message counts for no more than the one
    // before it (work that really grew shows in two messages in a row), and
    // for at most four times the average.
    const uint32_t sample = std::min({us, slot.lastCostUs, 4 * slot.costUs + 1});
    slot.lastCostUs = us;
    slot.costUs = (3 * slot.costUs + sample) / 4;
}

bool SocketServer::Budgeted() {
    // Without an event loop to come back from, a link takes all it sent.
    return QCoreApplication::instance() != nullptr;
}

SocketServer::Slot* SocketServer::SlotOfConnection(int32_t id, uint64_t generation) {
    if (id < 0 || static_cast<size_t>(id) >= m_slots.size()) return nullptr;
    Slot& slot = m_slots[static_cast<size_t>(id)];
    return slot.socket && slot.generation == generation ? &slot : nullptr;
}

void SocketServer::PostTurns() {
    if (m_turnPosted) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    m_turnPosted = true;
    QMetaObject::invokeMethod(
        app,
        [later = LaterCall<SocketServer>(m_life, "SocketServer.ServeWaitingLinks")] {
            later([](SocketServer& server) {
                server.m_turnPosted = false;
                server.ServeWaitingLinks();
            });
        },
        Qt::QueuedConnection);
}

void SocketServer::CloseClient(int32_t id) {
    std::weak_ptr<SocketServer*> life = m_life;
    if (ClientDisconnected) ClientDisconnected(id);
    if (life.expired()) return;
    KillClient(id);
}

void SocketServer::CloseAfterSend(int32_t id) {
    Slot& slot = m_slots[static_cast<size_t>(id)];
    if (slot.closing) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        CloseClient(id);
        return;
    }
    slot.closing = true;
    QMetaObject::invokeMethod(
        app,
        [later = LaterCall<SocketServer>(m_life, "SocketServer.CloseAfterSend"), id, generation = slot.generation] {
            later([id, generation](SocketServer& server) {
                // Not when closed meanwhile by other means (the slot may hold a newer connection).
                const Slot* closing = server.SlotOfConnection(id, generation);
                if (closing && closing->closing) server.CloseClient(id);
            });
        },
        Qt::QueuedConnection);
}

void SocketServer::CloseInTurn(int32_t id) {
    Slot& slot = m_slots[static_cast<size_t>(id)];
    if (slot.closing || !slot.socket) return;
    slot.closing = true;
    // What it had not handed over goes with it: a turn it was waiting for finds it closing.
    slot.waiting = false;
    slot.closeWaiting = true;
    ++m_closesInTurn;
    m_waitingLinks.emplace_back(id, slot.generation);
    PostTurns();
}

bool SocketServer::Closing(int32_t ClientID) const {
    if (ClientID < 0 || static_cast<size_t>(ClientID) >= m_slots.size()) return true;
    const Slot& slot = m_slots[static_cast<size_t>(ClientID)];
    return !slot.socket || slot.closing;
}

void SocketServer::ListeningFailed() {
    Globals::LogMessage("Listening socket failed");
    ListenAgainSoon();
}

void SocketServer::SocketEnded(int32_t id, const char* source) {
    try {
        if (id == -1) {
            ListeningFailed();
            return;
        }
        // A failure met by a send is the sender's caller's to survive, not to handle.
        const bool held = id >= 0 && static_cast<size_t>(id) < m_slots.size();
        if (m_sending > 0 && held) CloseAfterSend(id);
        else if (held && Budgeted()) CloseInTurn(id);
        else CloseClient(id);
    } catch (...) {
        Globals::HandleError(source);
    }
}

void SocketServer::Closed(Socket&, int32_t id) { SocketEnded(id, "SocketServer.SocketEvent_Closed"); }

void SocketServer::Error(Socket&, int32_t id, int32_t number, const std::string& description) {
    if (number == Socket::ErrSecureLink) {
        // Any peer can cause this, as often as it likes: it is charged to
        // the link's peer as the link's other lines are.
        const bool slot = id >= 0 && static_cast<size_t>(id) < m_slots.size();
        Globals::PeerLogScope peerLines(slot ? m_slots[static_cast<size_t>(id)].peer : std::string());
        Globals::LogMessage(description);
    }
    SocketEnded(id, "SocketServer.SocketEvent_Error");
}

void SocketServer::KillClient(int32_t ClientID) {
    Slot& slot = At(ClientID);
    if (slot.socket && m_shared) {
        m_shares.Released(slot.peer);
        m_preLogin.Leave(slot.generation);
    }
    slot.socket.reset();
    slot.peer.clear();
    slot.loggedIn = false;
    slot.spoke = false;
    slot.buffer.Clear();
    slot.data.reset();
    slot.lastHeard = 0;
    slot.connected = 0;
    slot.closing = false;
    slot.waiting = false;
    EndCloseWait(slot);
    slot.handshakeWaiting = false;
    slot.evictedFor = 0;
    slot.answersUnread = false;
    slot.unreadSeen = 0;
    Uncount(ClientID);
    m_freeSlots.insert(ClientID);
}

int64_t SocketServer::ConnectedTick(int32_t ClientID) const { return At(ClientID).connected; }

bool SocketServer::Handshaking(int32_t ClientID) const {
    const Slot& slot = At(ClientID);
    return slot.socket && slot.socket->Handshaking();
}

bool SocketServer::SecureLink(int32_t ClientID) const {
    const Slot& slot = At(ClientID);
    return slot.socket && slot.socket->Secure();
}

void SocketServer::OnIdleCheck() {
    try {
        std::weak_ptr<SocketServer*> life = m_life;
        const int64_t limit = Util::ScaledInterval(m_idleLimit);
        const int64_t now = Util::MonotonicMs();
        for (size_t i = 0; i < m_slots.size(); ++i) {
            Slot& slot = m_slots[i];
            if (!slot.socket || slot.closing) continue;
            const bool seemsSilent = slot.lastHeard == 0 || now - slot.lastHeard > limit;
            // A stopped link is looked at every check, so that what it sends
            // shows as growth; a reading one only once it seems silent.
            if (seemsSilent || ReadingStopped(slot)) {
                if (HeardUnread(slot)) slot.lastHeard = now;
            } else {
                slot.unreadSeen = 0;
            }
            if (slot.lastHeard == 0 || now - slot.lastHeard > limit) {
                Globals::PeerLogScope peerLines(slot.peer);
                Globals::LogMessage("Idle timeout for connection, closing.");
                CloseClient(static_cast<int32_t>(i));
                if (life.expired()) return;
            }
        }
    } catch (...) {
        Globals::HandleError("SocketServer.m_tmrKeepAlive_ThatTime");
    }
}

bool SocketServer::HeardUnread(Slot& slot) {
    const size_t unread = slot.socket->UnreadInput();
    const size_t seen = slot.unreadSeen;
    slot.unreadSeen = unread;
    // Whole messages that wait for its turn are the loop's debt, not the peer's silence.
    if (slot.waiting && slot.buffer.WholeFrames(1) > 0) return true;
    // A reading link's unread bytes came while the loop was held; a stopped
    // one's may have waited since it stopped, and only more of them tell
    // that its peer still sends.
    return ReadingStopped(slot) ? unread > seen : unread > 0;
}

void SocketServer::SendFrame(int32_t id, std::string_view message) {
    Socket& socket = *m_slots[static_cast<size_t>(id)].socket;
    char head[4];
    Frame::WriteLength(static_cast<int32_t>(message.size()), head);
    // A peer that takes nothing of what it is sent must not make the
    // service hold an ever longer queue for it.
    if (socket.QueuedBytes() + sizeof(head) + message.size() > m_sendQueueLimit) {
        Globals::PeerLogScope peerLines(m_slots[static_cast<size_t>(id)].peer);
        Globals::LogMessage("Send queue too large, disconnecting");
        CloseAfterSend(id);
        return;
    }
    {
        SendScope sending(m_sending);
        socket.SendData(std::string_view(head, sizeof(head)), message);
    }
    if (static_cast<size_t>(id) < m_slots.size()) CountAnswers(id);
}

bool SocketServer::AnswersUnread(const Slot& slot) const {
    return slot.socket && Budgeted() && slot.socket->QueuedBytes() > m_unreadAnswersMark;
}

void SocketServer::StopForUnreadAnswers(int32_t id) {
    Slot& slot = m_slots[static_cast<size_t>(id)];
    // The rest of the read must outlive the reader's buffer; what a secure
    // session still holds stays there.
    slot.buffer.KeepRest();
    slot.answersUnread = true;
    slot.socket->SetReading(false);
    slot.socket->EndWake();
    // Its answers wait for the peer: the session's rooms for more are not needed meanwhile.
    slot.socket->LetSpareSecureRoomsGo();
    CountUnfinished(id);
    CountAnswers(id);
}

void SocketServer::CountAnswers(int32_t id) {
    Slot& slot = m_slots[static_cast<size_t>(id)];
    const size_t now =
        slot.closing || !slot.socket
            ? 0
            : slot.socket->QueuedBytes() + slot.socket->SecureOutputHeld() +
                  (slot.answersUnread ? slot.buffer.Size() + slot.socket->SecureInputRoom() : 0);
    if (now == slot.answerBytes) return;
    m_answers.Change(id, slot.answerBytes, now);
    slot.answerBytes = now;
    BoundHoldings();
}

void SocketServer::CountUnfinished(int32_t id) {
    Slot& slot = m_slots[static_cast<size_t>(id)];
    const bool counted = !slot.closing && slot.socket && !slot.answersUnread;
    const size_t unfinished = counted && !slot.waiting ? slot.buffer.Size() : 0;
    const size_t waiting = counted && slot.waiting ? slot.buffer.Room() + slot.secureRoom : 0;
    if (unfinished == slot.unfinishedBytes && waiting == slot.waitingBytes) return;
    m_unfinished.Change(id, slot.unfinishedBytes, unfinished);
    slot.unfinishedBytes = unfinished;
    m_waitingBytes = m_waitingBytes - slot.waitingBytes + waiting;
    slot.waitingBytes = waiting;
    BoundHoldings();
}

void SocketServer::Uncount(int32_t id) {
    Slot& slot = m_slots[static_cast<size_t>(id)];
    m_answers.Change(id, slot.answerBytes, 0);
    slot.answerBytes = 0;
    m_unfinished.Change(id, slot.unfinishedBytes, 0);
    slot.unfinishedBytes = 0;
    m_waitingBytes -= slot.waitingBytes;
    slot.waitingBytes = 0;
}

void SocketServer::BoundHoldings() {
    // The link that holds the most goes; its close is posted.
    while (m_answers.Total() > m_answersLimit) CloseHolder(m_answers.Most(), "Answers not read, disconnecting");
    while (m_unfinished.Total() > m_unfinishedLimit)
        CloseHolder(m_unfinished.Most(), "Unfinished messages past the service's limit, disconnecting");
}

void SocketServer::CloseHolder(int32_t id, const char* why) {
    Uncount(id);
    Globals::PeerLogScope peerLines(m_slots[static_cast<size_t>(id)].peer);
    Globals::LogMessage(why);
    CloseAfterSend(id);
}

void SocketServer::SendComplete(Socket& source, int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= m_slots.size()) return;
    Slot& slot = m_slots[static_cast<size_t>(id)];
    if (slot.socket.get() != &source || slot.closing) return;
    if (slot.answersUnread && !AnswersUnread(slot)) {
        // Its answers have gone: what it asked meanwhile takes its turn, then it reads again.
        slot.answersUnread = false;
        WaitForTurn(id);
    }
    CountAnswers(id);
}

void SocketServer::SendProgress(Socket& source, int32_t id, int32_t, int32_t) {
    // What the link holds shrinks as its records leave (and its rooms go once all has).
    if (id < 0 || static_cast<size_t>(id) >= m_slots.size()) return;
    Slot& slot = m_slots[static_cast<size_t>(id)];
    if (slot.socket.get() != &source || slot.closing) return;
    CountAnswers(id);
}

void SocketServer::SendData(std::string_view Data, int32_t ClientID) {
    Slot& slot = At(ClientID);
    // A closing slot sends nothing more.
    if (!slot.socket || slot.closing) return;
    if (slot.socket->State() == Socket::sckConnected)
        SendFrame(ClientID, Data);
    else
        Globals::LogMessage("SocketServer::SendData Not Connected");
}

void SocketServer::SendDataAll(const std::string& Data) {
    try {
        for (size_t i = 0; i < m_slots.size(); ++i) {
            Socket* socket = m_slots[i].socket.get();
            if (!socket || m_slots[i].closing) continue;
            if (socket->State() == Socket::sckConnected)
                SendFrame(static_cast<int32_t>(i), Data);
            else Globals::LogMessage("SocketServer::SendDataAll Not Connected");
        }
    } catch (...) {
        Globals::HandleError("SocketServer.SendDataAll");
    }
}

std::shared_ptr<void> SocketServer::Data(int32_t ClientID) const { return At(ClientID).data; }

void SocketServer::SetData(int32_t ClientID, std::shared_ptr<void> object) {
    try {
        Slot& slot = At(ClientID);
        slot.data = slot.socket ? std::move(object) : nullptr;
    } catch (...) {
        Globals::HandleError("SocketServer.Data");
    }
}

std::string SocketServer::RemoteIP(int32_t ClientID) const {
    try {
        const Slot& slot = At(ClientID);
        return slot.socket ? slot.socket->RemoteHostIP() : std::string();
    } catch (...) {
        Globals::HandleError("SocketServer.RemoteIP");
        return {};
    }
}

int32_t SocketServer::RemotePort(int32_t ClientID) const {
    try {
        const Slot& slot = At(ClientID);
        return slot.socket ? slot.socket->RemotePort() : 0;
    } catch (...) {
        Globals::HandleError("SocketServer.RemotePort");
        return 0;
    }
}

std::optional<uint32_t> SocketServer::RemoteUid(int32_t ClientID) const {
    try {
        const Slot& slot = At(ClientID);
        if (!slot.socket || slot.socket->State() != Socket::sckConnected) return std::nullopt;
        return PeerCredentials::TcpPeerUid(slot.socket->Handle());
    } catch (...) {
        Globals::HandleError("SocketServer.RemoteUid");
        return std::nullopt;
    }
}

int32_t SocketServer::ConnectedClients() const {
    int32_t count = 0;
    for (const Slot& slot : m_slots)
        if (slot.socket && slot.socket->State() == Socket::sckConnected) ++count;
    return count;
}

void SocketServer::Reset() {
    try {
        m_listenRetry.reset();
        m_slots.clear();
        m_freeSlots.clear();
        m_closesInTurn = 0;
        m_answers.Clear();
        m_unfinished.Clear();
        m_waitingBytes = 0;
        m_shares.ForgetHeld();
        m_preLogin.Clear();
        m_listener.reset();
    } catch (...) {
        Globals::HandleError("SocketServer.Reset");
    }
}
