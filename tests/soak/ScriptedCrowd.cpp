/*
 * Plays many workstations against one server from a single thread. Run waits on epoll for the
 * sockets and for control lines on standard input, then sees to keep-alives and due reconnections.
 * Bytes that arrive go through OnReadable and Take into frames, and Handle answers each message by
 * queueing replies with Send; they leave only when Flush runs. Each workstation keeps its files as
 * sizes and digests in memory, together with the version copies it was told to hold. Both outlast
 * a lost link, so the next login reports them to the server.
 */
#include "ScriptedCrowd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "SecureSession.h"
#include "SiteLinkKey.h"
#include "UtilMessage.h"
#include "WorkstationPeer.h"

namespace {
// Marks the event of standard input; the other events carry a workstation's index, which does not
// reach this value.
constexpr uint32_t kControl = UINT32_MAX;
// A workstation's service keeps its link with an empty frame this often,
// pings its server this often (the first time at a random moment up to
// then), and tries its server again this long after a lost or refused link
// (all scaled as the service scales them).
constexpr int64_t kKeepAliveMs = 5000;
constexpr int64_t kPingMs = 300000, kFirstPingLeastMs = 75000;
constexpr int64_t kRetryMs = 60000;
// The floor for the scaled intervals, so that a small time scale does not turn them into a busy
// loop.
constexpr int64_t kShortestWaitMs = 200;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An empty folder stays empty rather than becoming the root.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

int32_t ToId(const std::string& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }
}  // namespace

ScriptedCrowd::ScriptedCrowd(Options options)
    : m_options(std::move(options)), m_random(m_options.seed), m_plain(16384) {
    // At a time scale of 0.01 the keep-alive would come to 50 ms and is raised to 200, while the
    // retry comes to 600 ms and stands.
    m_keepAliveMs = std::max<int64_t>(kShortestWaitMs, static_cast<int64_t>(kKeepAliveMs * m_options.timeScale));
    m_retryMs = std::max<int64_t>(kShortestWaitMs, static_cast<int64_t>(kRetryMs * m_options.timeScale));
    m_pingMs = std::max<int64_t>(kShortestWaitMs, static_cast<int64_t>(kPingMs * m_options.timeScale));
    // Sized once: events find a workstation by its index here, and references to the elements are
    // held across calls.
    m_workstations.resize(static_cast<size_t>(m_options.count));
    for (int i = 0; i < m_options.count; ++i) m_workstations[static_cast<size_t>(i)].index = i;
}

ScriptedCrowd::~ScriptedCrowd() {
    for (auto& w : m_workstations)
        if (w.fd >= 0) ::close(w.fd);
    if (m_epoll >= 0) ::close(m_epoll);
}

std::string ScriptedCrowd::ComputerOf(int index) { return "CROWD" + std::to_string(index); }

std::string ScriptedCrowd::UuidOf(int index) {
    char tail[13];
    // Twelve digits and the closing null fill the buffer exactly. The same index gives the same
    // UUID each time, so the server meets the same workstation again after a reconnection.
    std::snprintf(tail, sizeof tail, "%012d", index);
    return std::string("{5E0A1C3B-7D2F-4A61-9C8E-") + tail + "}";
}

std::string ScriptedCrowd::UserOf(int index, int user) {
    return "CROWD\\c" + std::to_string(index) + "u" + std::to_string(user);
}

// ---------------------------------------------------------------- links

void ScriptedCrowd::Connect(Workstation& w) {
    // Non-blocking, so connecting a large crowd does not wait for each in turn. A refused
    // connection shows later, as an event or a failed send, and ends in Lose.
    w.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (w.fd < 0) {
        // The descriptor is still below 0 here, which with this time set is what RetryDue looks
        // for.
        w.retryAtMs = NowMs() + m_retryMs;
        return;
    }
    int one = 1;
    ::setsockopt(w.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!m_options.sourceAddresses.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        // Workstations are spread over the addresses by index: with three addresses, index 4 takes
        // the second. Each address has its own range of ports, so more links fit than one address
        // could carry.
        const std::string& address = m_options.sourceAddresses[static_cast<size_t>(w.index) % m_options.sourceAddresses.size()];
        ::inet_pton(AF_INET, address.c_str(), &from.sin_addr);
        ::bind(w.fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(m_options.port));
    ::inet_pton(AF_INET, m_options.serverAddress.c_str(), &to.sin_addr);
    ::connect(w.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Nothing of the former link may leak into the new one: half a frame left here would put every
    // later frame out of step. Copies and disk are left alone on purpose of the next login's
    // report.
    w.in.Clear();
    w.out.clear();
    w.wire.clear();
    w.loggedIn = false;
    w.retryAtMs = 0;
    w.transferPath.clear();
    w.secure.reset();
    // Without a key the link stays plain, and the frames go to the socket as they are.
    if (m_key) {
        w.secure = std::make_unique<SecureSession>(m_key, SecureSession::Role::Client);
        w.secure->Handshake();
    }
    // Queued at once even on a secure link; Flush holds it back until the handshake is done.
    Send(w, "", "HELLO", {"QAV", "CLIENT", "1.0.0"});
    // Has to agree with the events registered below, since Watch compares against it to decide
    // whether epoll needs a change.
    w.watchingOut = true;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT;
    ev.data.u32 = static_cast<uint32_t>(w.index);
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, w.fd, &ev);
    Flush(w);
}

// A lost, refused or reset link: closed now, connected again after the
// retry interval and a jitter, as the services of a site do not all come
// back in the same millisecond.
void ScriptedCrowd::Lose(Workstation& w) {
    if (w.fd >= 0) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, w.fd, nullptr);
        ::close(w.fd);
    }
    // A descriptor below 0 is how the rest of the code knows there is no link, so callers check it
    // after anything that may end here.
    w.fd = -1;
    w.loggedIn = false;
    w.secure.reset();
    ++m_lost;
    // With a retry interval of 60 s, the new attempt comes 60 to 90 s from now.
    std::uniform_int_distribution<int64_t> jitter(0, m_retryMs / 2);
    w.retryAtMs = NowMs() + m_retryMs + jitter(m_random);
}

void ScriptedCrowd::Storm() {
    // The key is read once for the whole crowd, before any link is opened with it.
    m_key = SiteLinkKey::ForThisSite();
    for (auto& w : m_workstations) {
        if (w.fd >= 0) {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, w.fd, nullptr);
            ::close(w.fd);
            w.fd = -1;
            ++m_lost;  // a link the storm closed
        }
        // Workstations that were waiting for their retry are connected too, ahead of their time.
        Connect(w);
    }
}

// Only queues and counts; the caller or the main loop has to Flush. The count is of messages
// queued, whether or not they were sent.
void ScriptedCrowd::Send(Workstation& w, const std::string& context, const std::string& cmd,
                         const std::vector<std::string>& params) {
    w.out += Frame::Encode(Util::BuildMessage(context, cmd, Util::JoinParams(params)));
    ++m_messages;
}

// Hands the messages to the secure link once its handshake is done, then
// writes what the socket takes.
void ScriptedCrowd::Flush(Workstation& w) {
    if (w.fd < 0) return;
    std::string* bytes = &w.out;
    if (w.secure) {
        // Until the handshake is done the messages wait in out.
        if (w.secure->Established() && !w.out.empty()) {
            const iovec piece{w.out.data(), w.out.size()};
            w.secure->Write(&piece, 1);
            w.out.clear();
        }
        // Called even with no message to send, because handshake bytes leave this way too.
        w.secure->TakeOutput(w.wire);
        bytes = &w.wire;
    }
    while (!bytes->empty()) {
        const ssize_t sent = ::send(w.fd, bytes->data(), bytes->size(), MSG_NOSIGNAL);
        if (sent > 0) {
            // The socket may take only part; the rest stays at the front for the next writable
            // event.
            bytes->erase(0, static_cast<size_t>(sent));
            continue;
        }
        // Not failures: the socket is full, the call was interrupted, or the connection is not up
        // yet. The bytes wait for the next event.
        if (sent < 0 && (errno == EAGAIN || errno == EINTR || errno == ENOTCONN)) break;
        Lose(w);
        return;
    }
    Watch(w);
}

void ScriptedCrowd::Watch(Workstation& w) {
    // On a secure link only wire counts. Messages held back for the handshake cannot be written
    // yet, and epoll would report a writable socket over and over while they wait.
    const bool pending = !(w.secure ? w.wire : w.out).empty();
    if (w.watchingOut == pending) return;
    w.watchingOut = pending;
    epoll_event ev{};
    ev.events = EPOLLIN | (pending ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    ev.data.u32 = static_cast<uint32_t>(w.index);
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, w.fd, &ev);
}

// What came on the socket, into the frame buffer (through the secure link
// when there is one): false when the secure link failed.
bool ScriptedCrowd::Take(Workstation& w, std::string_view bytes) {
    if (!w.secure) {
        w.in.Append(bytes.data(), bytes.size());
        return true;
    }
    w.secure->Received(bytes.data(), bytes.size());
    // The handshake may finish with these very bytes, so the read below follows at once and picks
    // up any data that came with them.
    if (!w.secure->Established() && w.secure->Handshake() == SecureSession::Step::Failed) return false;
    long got = 0;
    while ((got = w.secure->Read(m_plain.data(), m_plain.size())) > 0)
        w.in.Append(m_plain.data(), static_cast<size_t>(got));
    // The loop ends at 0 when nothing more can be read for now; a negative result is a failed
    // link.
    return got == 0;
}

void ScriptedCrowd::OnReadable(Workstation& w) {
    char buffer[65536];
    // One read for each event is enough: epoll is level-triggered here and reports the socket
    // again while bytes remain.
    const ssize_t got = ::recv(w.fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // 0 means that the server closed the link. The test on got comes first, so Take does not see a
    // negative length.
    if (got <= 0 || !Take(w, std::string_view(buffer, static_cast<size_t>(got)))) {
        Lose(w);
        return;
    }
    std::string message;
    for (;;) {
        const FrameBuffer::Result next = w.in.Next(message);
        if (next == FrameBuffer::Result::NeedMore) break;
        if (next != FrameBuffer::Result::Message) {
            Lose(w);
            return;
        }
        if (message.empty()) continue;  // a keep-alive
        // A message is context, command and parameters, parted by null characters. Only the first
        // two are looked for, since the parameters may hold nulls of their own; a message without
        // the first is passed over.
        const size_t first = message.find('\0');
        if (first == std::string::npos) continue;
        const size_t second = message.find('\0', first + 1);
        const std::string_view view(message);
        const std::string_view context = view.substr(0, first);
        const std::string_view cmd = view.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        const std::string_view params = second == std::string::npos ? std::string_view() : view.substr(second + 1);
        Handle(w, context, cmd, params);
        if (w.fd < 0) return;
    }
}

// ---------------------------------------------------------------- orders

void ScriptedCrowd::Handle(Workstation& w, std::string_view context, std::string_view cmd, std::string_view params) {
    // Taken before the split below, because its parameters are the file's raw bytes and not a
    // list.
    if (cmd == "FILE_DATA") {
        HandleFileData(w, context, params);
        return;
    }
    // The size checks below match the highest field each order reads. An order that is too short
    // or unknown is dropped without an answer.
    const std::vector<std::string> f = Util::SplitParams(std::string(params));
    const std::string ctx(context);
    if (cmd == "HELLO") {
        Probe::WorkstationInfo info;
        info.uuid = UuidOf(w.index);
        info.computer = ComputerOf(w.index);
        info.domain = "CROWD";
        info.commonAppData = "/var/lib";
        Send(w, "", "LOGIN", Probe::LoginFields(info, std::string(params)));
    } else if (cmd == "LOGIN_OK") {
        LoggedIn(w);
    } else if (cmd == "PING") {
        Send(w, ctx, "PONG", f);
    } else if (cmd == "FILE_BEGIN") {
        HandleFileBegin(w, ctx, f);
    } else if (cmd == "ACL_OWNER" || cmd == "ACL_REMOVE_ALL" || cmd == "ACL_ADD") {
        // Acknowledged only; the crowd keeps no access rights.
        Send(w, ctx, "GENERAL_SUCCESS", {});
    } else if (cmd == "FRONTEND_ADD" && f.size() >= 14) {
        AddVersion(w, f);
    } else if (cmd == "FRONTEND_FILE_ADD" && f.size() >= 3) {
        AddVersionFile(w, f);
    } else if ((cmd == "FRONTEND_DEPLOY" || cmd == "FRONTEND_MAKE_AVAILABLE") && f.size() >= 2) {
        Deploy(w, f, cmd == "FRONTEND_DEPLOY");
    } else if (cmd == "FRONTEND_REMOVE" && f.size() >= 2) {
        Remove(w, ToId(f[0]), f[1]);
    }
}

void ScriptedCrowd::LoggedIn(Workstation& w) {
    w.loggedIn = true;
    w.lastKeepAliveMs = NowMs();
    const auto firstPing = static_cast<int64_t>(kFirstPingLeastMs * m_options.timeScale);
    // At a time scale of 1 the first ping falls between 75 and 300 s after the login, which
    // spreads the crowd's pings out. The max keeps the range valid, as the distribution needs its
    // upper end not below the lower.
    w.nextPingMs = NowMs() + std::uniform_int_distribution<int64_t>(firstPing, std::max(firstPing, m_pingMs))(m_random);
    Send(w, "", "CURRENT_FRONTENDS_BEGIN", {});
    // Reports for each copy the files expected and the files held, so the server can tell a
    // half-filled copy from a whole one. A copy made available without files reports 0 held.
    for (const VersionCopy& copy : w.copies)
        Send(w, "", "CURRENT_FRONTEND",
             {std::to_string(copy.frontendID), std::to_string(copy.versionID), copy.user, std::to_string(copy.total),
              std::to_string(copy.withFiles ? copy.files.size() : 0)});
    Send(w, "", "CURRENT_FRONTENDS_END", {});
    for (int u = 0; u < m_options.usersPerWorkstation; ++u) {
        const std::string user = UserOf(w.index, u);
        Send(w, "", "CONNECT", {"HELPER", std::to_string(u), "1000", user, user, "/home/c" + std::to_string(u) + "/.local/share/"});
    }
}

void ScriptedCrowd::HandleFileBegin(Workstation& w, const std::string& context, const std::vector<std::string>& f) {
    if (f.size() < 2) return;
    // One transfer at a time for each workstation: a new one takes the place of one left
    // unfinished.
    w.transferPath = f[0];
    w.transferSize = std::strtoll(f[1].c_str(), nullptr, 10);
    w.transferPosition = 0;
    w.transferDigest.Init();
    // No data follows for an empty file, so it is completed here, with the digest of no bytes.
    if (w.transferSize == 0) {
        w.transferDigest.Finish();
        w.disk[w.transferPath] = {0, w.transferDigest.HexDigest()};
        Send(w, context, "FILE_COMPLETE", {});
        return;
    }
    Send(w, context, "FILE_BEGIN_OK", {"0"});
}

void ScriptedCrowd::HandleFileData(Workstation& w, std::string_view context, std::string_view bytes) {
    // Data that belongs to no transfer, as after one given up for too much data, is dropped.
    if (w.transferPath.empty()) return;
    // The bytes are counted and hashed but not kept. For a file of 100000 bytes, a first piece of
    // 65536 is answered with FILE_MORE 65536, and the remaining 34464 complete it.
    w.transferPosition += static_cast<int64_t>(bytes.size());
    w.transferDigest.Append(bytes);
    const std::string ctx(context);
    if (w.transferPosition < w.transferSize) {
        Send(w, ctx, "FILE_MORE", {std::to_string(w.transferPosition)});
        return;
    }
    // Nothing is recorded on the disk, so an earlier file at that path stays as it was.
    if (w.transferPosition > w.transferSize) {
        Send(w, ctx, "FILE_FAIL", {"Too much data"});
        w.transferPath.clear();
        return;
    }
    w.transferDigest.Finish();
    w.disk[w.transferPath] = {w.transferSize, w.transferDigest.HexDigest()};
    w.transferPath.clear();
    Send(w, ctx, "FILE_COMPLETE", {});
}

// The copy without a user is the template. The pointer goes into w.copies and holds only until
// that vector changes.
ScriptedCrowd::VersionCopy* ScriptedCrowd::Template(Workstation& w, int32_t versionID) {
    for (VersionCopy& copy : w.copies)
        if (copy.versionID == versionID && copy.user.empty()) return &copy;
    return nullptr;
}

// "FRONTEND_ADD": the version's row replaces an earlier one of the same
// version; the files follow.
void ScriptedCrowd::AddVersion(Workstation& w, const std::vector<std::string>& f) {
    const int32_t versionID = ToId(f[1]);
    // Users' copies of the version stay; only the template is replaced, and its file list starts
    // empty again.
    std::erase_if(w.copies, [&](const VersionCopy& c) { return c.versionID == versionID && c.user.empty(); });
    VersionCopy copy;
    copy.frontendID = ToId(f[0]);
    copy.versionID = versionID;
    copy.location = WithSlash(f[3]);
    copy.total = ToId(f[13]);
    w.copies.push_back(std::move(copy));
}

void ScriptedCrowd::AddVersionFile(Workstation& w, const std::vector<std::string>& f) {
    VersionCopy* copy = Template(w, ToId(f[1]));
    if (copy == nullptr) {
        Send(w, "", "GENERAL_ERROR", {"87", "Unable to locate frontend version #" + f[1]});
        return;
    }
    // The file must have been transferred before this order, to exactly the version's location
    // followed by this name.
    const auto file = w.disk.find(copy->location + f[2]);
    if (file == w.disk.end()) {
        Send(w, "", "GENERAL_ERROR", {"87", "Unable to locate file \"" + copy->location + f[2] + "\""});
        return;
    }
    copy->files[f[2]] = file->second.digest;
}

// A user's copy: the user's earlier copies of the frontend go first.
void ScriptedCrowd::Deploy(Workstation& w, const std::vector<std::string>& f, bool withFiles) {
    const int32_t versionID = ToId(f[0]);
    const VersionCopy* source = Template(w, versionID);
    if (source == nullptr) {
        Send(w, "", "GENERAL_ERROR", {"87", "Unable to locate template frontend version #" + f[0]});
        return;
    }
    // Copied before the erase below, which moves elements and would leave source pointing at
    // something else.
    VersionCopy copy = *source;
    copy.user = f[1];
    copy.withFiles = withFiles;
    if (!withFiles) copy.files.clear();
    // Matched by frontend and not by version: a user who goes from version 4 to 6 ends up with the
    // copy of 6 alone.
    std::erase_if(w.copies, [&](const VersionCopy& c) { return c.frontendID == copy.frontendID && c.user == copy.user; });
    w.copies.push_back(std::move(copy));
}

void ScriptedCrowd::Remove(Workstation& w, int32_t versionID, const std::string& user) {
    // Only a template's removal deletes files. A user's copy carries the template's location, so
    // deleting through it would take away files the template still needs. This comes before the
    // erase, which drops the list of names.
    for (const VersionCopy& copy : w.copies)
        if (copy.versionID == versionID && copy.user == user && user.empty())
            for (const auto& [name, digest] : copy.files) w.disk.erase(copy.location + name);
    std::erase_if(w.copies, [&](const VersionCopy& c) { return c.versionID == versionID && c.user == user; });
}

// ---------------------------------------------------------------- loop

void ScriptedCrowd::KeepAlive(int64_t nowMs) {
    for (auto& w : m_workstations) {
        if (w.fd < 0 || !w.loggedIn) continue;
        // A ping also counts as the sign of life, so it goes instead of a keep-alive when both are
        // due.
        if (nowMs >= w.nextPingMs) {
            w.nextPingMs = nowMs + m_pingMs;
            Send(w, "", "PING", {std::to_string(nowMs)});
        } else if (nowMs - w.lastKeepAliveMs >= m_keepAliveMs) {
            // Four zero bytes are the empty frame. They bypass Send and so are not in the message
            // count.
            w.out.append(4, '\0');
        } else {
            continue;
        }
        w.lastKeepAliveMs = nowMs;
        Flush(w);
    }
}

void ScriptedCrowd::RetryDue(int64_t nowMs) {
    // A retry time of 0 means that no attempt is planned.
    for (auto& w : m_workstations)
        if (w.fd < 0 && w.retryAtMs != 0 && nowMs >= w.retryAtMs) {
            // Read again before each attempt, so that a key changed while the link was down is the
            // one used.
            m_key = SiteLinkKey::ForThisSite();
            Connect(w);
        }
}

bool ScriptedCrowd::Control(const std::string& line) {
    if (line == "storm") {
        Storm();
    } else if (line.rfind("dump ", 0) == 0) {
        // Dump has closed its file when it returns, so the reply below tells the reader that the
        // file is complete.
        Dump(line.substr(5));
        std::printf("dumped\n");
    } else if (line == "stats") {
        const auto in = std::count_if(m_workstations.begin(), m_workstations.end(), [](const Workstation& w) { return w.loggedIn; });
        std::printf("stats %ld %lld %lld\n", static_cast<long>(in), static_cast<long long>(m_lost),
                    static_cast<long long>(m_messages));
    } else if (line == "quit") {
        return false;
    }
    // Standard output into a pipe is buffered, and whoever waits for the reply would not see it
    // without this.
    std::fflush(stdout);
    return true;
}

// One line per workstation, then one per copy it holds and one per file of
// each copy:
//   W <index> <logged in: 1 or 0>
//   C <frontend> <version> <files expected> <user, "-" for the template>
//   F <version> <user or "-"> <digest> <name>
void ScriptedCrowd::Dump(const std::string& file) const {
    std::ofstream out(file, std::ios::trunc);
    for (const auto& w : m_workstations) {
        out << "W " << w.index << " " << (w.loggedIn ? 1 : 0) << "\n";
        for (const VersionCopy& copy : w.copies) {
            // The "-" keeps the field from being empty, so a line can be split at its spaces.
            const std::string user = copy.user.empty() ? "-" : copy.user;
            out << "C " << copy.frontendID << " " << copy.versionID << " " << (copy.withFiles ? copy.total : 0) << " "
                << user << "\n";
            for (const auto& [name, digest] : copy.files)
                out << "F " << copy.versionID << " " << user << " " << digest << " " << name << "\n";
        }
    }
}

int ScriptedCrowd::Run() {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event control{};
    control.events = EPOLLIN;
    control.data.u32 = kControl;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, STDIN_FILENO, &control);
    // The first connection of all is a storm with nothing to close, so it adds nothing to the lost
    // count.
    Storm();
    std::vector<epoll_event> events(1024);
    for (;;) {
        // The timeout bounds how late keep-alives and retries run on a quiet site: about 50 ms.
        const int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 50);
        for (int k = 0; k < n; ++k) {
            const epoll_event& event = events[static_cast<size_t>(k)];
            if (event.data.u32 == kControl) {
                char chunk[4096];
                const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
                // A closed input ends the run, so the crowd does not outlive the program that
                // drives it.
                if (got <= 0) return 0;
                // A read may end in the middle of a line; the rest is kept until its newline
                // comes.
                m_control.append(chunk, static_cast<size_t>(got));
                for (size_t nl; (nl = m_control.find('\n')) != std::string::npos;) {
                    const std::string line = m_control.substr(0, nl);
                    m_control.erase(0, nl + 1);
                    if (!Control(line)) return 0;
                }
                continue;
            }
            Workstation& w = m_workstations[event.data.u32];
            // A storm ordered earlier in the same batch may have left this one without a socket.
            if (w.fd < 0) continue;
            // Hang-ups and errors go the same way, as the read then returns what is left or the
            // failure, and Lose follows.
            if (event.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) OnReadable(w);
            // Sends the replies and handshake bytes that the read has just produced, without
            // waiting for another event.
            if (w.fd >= 0) Flush(w);
        }
        const int64_t now = NowMs();
        KeepAlive(now);
        RetryDue(now);
    }
}
