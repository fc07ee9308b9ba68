// The distribution decision at scale, in real time (TESSALY_TIME_SCALE=1):
// 1,000 workstations with 5 users each (a helper and a client window per
// user), 20 frontends of 3 versions with mixed grants ("Everyone", an own
// group of all users, direct user grants, an operating-system group), every
// version already held.
//
//   bench_distribution [workstations]   (default 1000; 10000 is the size of
//                                        site the server is for)
//
// It prints the targets for that number first (up to 1,000 the long-standing
// ones, from 10,000 those of the largest site). The workstations connect
// again after a second when a connect is refused, reset or times out, as a
// workstation's service on the server's machine does; the storm prints how
// often that happened and the kernel's ListenOverflows counter before and
// after. Each figure is printed with the machine's load. The program raises
// its own descriptor limit as far as the system lets it (two descriptors per
// workstation are needed, one in each process).
//
// The service runs in this process on its main thread; the workstations are
// one process of their own (this program again, "--workstations") driving all
// links from one epoll loop; a bystander workstation on a thread of this
// process pings throughout and gives the longest stall of the service thread.
// Printed: (a) a change with no effect (a description edit): time from the
// end of the debounce to the last "FRONTEND_UPDATED", statements and time per
// workstation; (b) a new released version (3 files of 64 KiB) of a frontend
// for everyone: time until every user's "FRONTEND_DEPLOY"; (c) a logon storm:
// every workstation reconnects and reports at once, then pings: the slowest
// answer; (d) the same storm under the site's own keys (set after (c)), every
// workstation inside the secure link, with its service CPU and its time
// against (c)'s. (c) and (d) run in turn seven times each (eleven below
// 10,000 workstations, whose storms are short), c leading in the odd trials
// and d in the even ones, each after a storm of its own kind (one not
// measured when the one before was of the other kind: a storm tears down the
// links of the one before, and a secure site's links are secure): every
// trial must meet the storm's targets; a ratio is taken within each trial and
// the figure is the median of the trials' ratios, printed with their spread
// (the middle ones and all) and beside the ratio of the medians. With each:
// the service thread's CPU (and, in (d), that of the service's handshake
// workers), its memory and the stall.
//
// Beside each trial's storms, what the kernel and the database counted
// meanwhile: the workstations' process's CPU (the same work in every storm of
// a kind), the service thread's waits for a processor, its slices and moves
// between processors, its commits (one a pass), read and write calls, the
// host's steal time, heap trims, the write-ahead log's restarts (one after
// each checkpoint) and the database's size. In the storms measured so far the
// slow trials ran the same code slower (every part of the profile grew
// alike; docs/performance.md): these lines let a reader see it for the trials
// at hand.
//
// From 10,000 workstations it first starts itself at 1,000 (its lines
// indented), whose storms (c) then run twice just before and twice just after
// each of this run's (c), and prints the storm's service CPU per workstation
// at both sizes: each trial's (c) against the mean of its four neighbours at 1,000
// (two on each side), the median of those ratios deciding (a storm of 1,000
// lasts a second, one of 10,000 ten, so a storm of 1,000 minutes away may have
// met another spell of the host's speed): the cost of a workstation must not
// grow with the size of the site.
//
// To profile one round (a, b, c or d): BENCH_PERF_ROUND=b BENCH_PERF_CTL=<fifo> perf record
// -D -1 --control fifo:<fifo> -g -- bench_distribution 1000; BENCH_PERF_FIRST_MS=<ms> profiles
// only the first milliseconds of each such round (the start of a storm). BENCH_MONO=1 prints each
// storm's start and end and the start of its slowest PONG on the monotonic clock, for a whole run
// profiled with "perf record -k mono" and cut with "perf report --time <start>,<end>".
// BENCH_PERF_CTL=callgrind does the same for a run under callgrind (--instr-atstart=no).
// BENCH_KEEP_AWAKE=1 keeps every processor from halting (KeepProcessorsAwake).
#include <arpa/inet.h>
#include <fcntl.h>
#include <immintrin.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define BENCH_HAS_CALLGRIND 1
#endif

#include "BenchPeers.h"
#include "BenchService.h"
#include "Connection.h"
#include "Frame.h"
#include "HeapThresholds.h"
#include "GlobalsServerRules.h"
#include "HeapTrim.h"
#include "Md5Digest.h"
#include "ProcessFigures.h"
#include "HandshakeWorkers.h"
#include "SecureSession.h"
#include "SiteKeys.h"
#include "SiteLinkKey.h"
#include "SocketServer.h"
#include "ThreadSchedule.h"
#include "UtilMessage.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int Frontends = 20, UsersPerWorkstation = 5;
constexpr int EveryoneFrontends = 10, GroupFrontends = 5, UserFrontends = 3;  // the last 2: an OS group

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

std::string UuidOf(int index) {
    char tail[13];
    std::snprintf(tail, sizeof tail, "%012d", index);
    return std::string("{7A9619FF-8B86-D011-B42D-") + tail + "}";
}
std::string UserOf(int workstation, int user) {
    return "BENCHDOM\\w" + std::to_string(workstation) + "u" + std::to_string(user);
}
bool UserHasDirectGrant(int workstation, int user, int frontend) {
    return (workstation * UsersPerWorkstation + user) % UserFrontends == frontend - EveryoneFrontends - GroupFrontends;
}
// Messages the workstations' process made to send (HELLO included).
int64_t g_messagesMade = 0;
std::string Msg(const std::string& cmd, const std::vector<std::string>& params, const std::string& context = "") {
    ++g_messagesMade;
    return Frame::Encode(Util::BuildMessage(context, cmd, Util::JoinParams(params)));
}

// ---- the workstations' process
struct Record {
    int32_t frontendID, versionID;
    std::string user;
    int total, current;
};
struct Link {
    int fd = -1;
    int index = 0;
    FrameBuffer in;
    std::string out;  // messages to send
    // Under the site's own keys: the secure link, and what it made of the
    // messages for the socket.
    std::unique_ptr<SecureSession> secure;
    std::string wire;
    std::unique_ptr<SecureSession> prepared;  // the next link's, its first flight made
    bool watchingOut = true;  // what epoll waits for besides reading
    std::vector<Record> held;
    int64_t started = 0;
    int64_t fileSize = 0, filePosition = 0;
    bool reported = false;
    int64_t retryAt = 0;  // when a lost or refused link connects again (0: not waiting)
};

// A message's context, command and parameters, where they lie in it (the
// server's commands come upper case and trimmed).
struct MessageParts {
    std::string_view context, cmd, params;
};
MessageParts PartsOf(std::string_view message) {
    MessageParts parts;
    const size_t first = message.find('\0');
    parts.context = message.substr(0, first);
    if (first == std::string_view::npos) return parts;
    const std::string_view rest = message.substr(first + 1);
    const size_t second = rest.find('\0');
    parts.cmd = rest.substr(0, second);
    if (second != std::string_view::npos) parts.params = rest.substr(second + 1);
    return parts;
}

// A workstation's service on this machine tries a refused, timed-out or lost
// connection again after this long.
constexpr int64_t RetryNs = 1000LL * 1000000;

int RunWorkstations(int port, int count, const std::string& bestText) {
    HeapThresholds::Apply();  // as a workstation's service sets them at its start
    std::map<int32_t, int32_t> best;  // frontend -> its best version
    std::istringstream list(bestText);
    for (std::string pair; std::getline(list, pair, ',');) best[std::stoi(pair)] = std::stoi(pair.substr(pair.find(':') + 1));
    std::vector<int32_t> ids;
    for (const auto& [fid, vid] : best) ids.push_back(fid);
    std::vector<Link> links(static_cast<size_t>(count));
    for (int w = 0; w < count; ++w) {
        Link& l = links[static_cast<size_t>(w)];
        l.index = w;
        for (int f = 0; f < Frontends - 2; ++f) l.held.push_back({ids[static_cast<size_t>(f)], best[ids[static_cast<size_t>(f)]], "", 1, 1});
        for (int u = 0; u < UsersPerWorkstation; ++u)
            for (int f = 0; f < Frontends - 2; ++f)
                if (f < EveryoneFrontends + GroupFrontends || UserHasDirectGrant(w, u, f))
                    l.held.push_back({ids[static_cast<size_t>(f)], best[ids[static_cast<size_t>(f)]], UserOf(w, u), 1, 1});
    }
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    // The site's keys as a workstation reads them when it connects: none
    // while they are the built-in ones, and its links are plain.
    std::shared_ptr<const SiteLinkKey> key, preparedKey;
    // The bytes for a link's socket: its messages as they are, or what its
    // secure link made of them.
    auto wireOf = [](Link& l) -> std::string& { return l.secure ? l.wire : l.out; };
    // Hands the messages to the secure link once its handshake is done and
    // takes what it made for the socket (handshake records included).
    auto protect = [](Link& l) {
        if (!l.secure) return;
        if (l.secure->Established() && !l.out.empty()) {
            const iovec piece{l.out.data(), l.out.size()};
            l.secure->Write(&piece, 1);
            l.out.clear();
        }
        l.secure->TakeOutput(l.wire);
    };
    // What came on a link's socket, into its frames (through the secure link
    // when it has one): false when the secure link failed.
    std::vector<char> plain(16384);
    auto take = [&](Link& l, std::string_view bytes) {
        if (!l.secure) {
            l.in.Receive(bytes);
            return true;
        }
        l.secure->Received(bytes.data(), bytes.size());
        if (!l.secure->Established() && l.secure->Handshake() == SecureSession::Step::Failed) return false;
        long got;
        while ((got = l.secure->Read(plain.data(), plain.size())) > 0)
            l.in.Receive(std::string_view(plain.data(), static_cast<size_t>(got)));
        return got == 0;
    };
    // Asks epoll anew only when the link starts or stops having bytes to send.
    auto watch = [&](Link& l) {
        if (l.watchingOut == !wireOf(l).empty()) return;
        l.watchingOut = !wireOf(l).empty();
        epoll_event ev{};
        ev.events = EPOLLIN | (l.watchingOut ? static_cast<uint32_t>(EPOLLOUT) : 0u);
        ev.data.u32 = static_cast<uint32_t>(l.index);
        epoll_ctl(ep, EPOLL_CTL_MOD, l.fd, &ev);
    };
    int64_t retries = 0;
    int64_t messagesReceived = 0;  // from the server, keep-alives not counted
    auto connectOne = [&](Link& l) {
        l.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(l.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Workstations have addresses of their own: 200 per loopback
        // address, within what one address may hold before its login.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(l.index / 200));
        bind(l.fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        connect(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        l.in.Clear();
        l.out = Msg("HELLO", {"QAV", "CLIENT", "1.0.0"});
        l.wire.clear();
        l.secure.reset();
        if (key) {
            if (l.prepared && preparedKey == key) {
                l.secure = std::move(l.prepared);
            } else {
                l.secure = std::make_unique<SecureSession>(key, SecureSession::Role::Client);
                l.secure->Handshake();
            }
            protect(l);
        }
        l.watchingOut = true;
        l.retryAt = 0;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.u32 = static_cast<uint32_t>(l.index);
        epoll_ctl(ep, EPOLL_CTL_ADD, l.fd, &ev);
    };
    auto connectAll = [&] {
        key = SiteLinkKey::ForThisSite();
        for (auto& l : links) {
            l.started = NowNs();
            l.reported = false;
            connectOne(l);
        }
    };
    // A refused, reset or timed-out link: closed now, connected again later.
    auto lose = [&](Link& l) {
        epoll_ctl(ep, EPOLL_CTL_DEL, l.fd, nullptr);
        ::close(l.fd);
        l.fd = -1;
        l.retryAt = NowNs() + RetryNs;
        ++retries;
    };
    auto handle = [&](Link& l, std::string_view context, std::string_view cmd, std::string_view params) {
        // A block of a file is only counted: its bytes are never split into fields.
        if (cmd == "FILE_DATA") {
            l.filePosition += static_cast<int64_t>(params.size());
            l.out += l.filePosition >= l.fileSize ? Msg("FILE_COMPLETE", {}, std::string(context))
                                                   : Msg("FILE_MORE", {std::to_string(l.filePosition)}, std::string(context));
            return;
        }
        const std::vector<std::string> f = Util::SplitParams(std::string(params));
        if (cmd == "HELLO") {
            Probe::WorkstationInfo info;
            info.uuid = UuidOf(l.index);
            info.computer = "W" + std::to_string(l.index);
            l.out += Msg("LOGIN", Probe::LoginFields(info, std::string(params)));
        } else if (cmd == "LOGIN_OK") {
            l.out += Msg("CURRENT_FRONTENDS_BEGIN", {});
            for (const auto& r : l.held)
                l.out += Msg("CURRENT_FRONTEND", {std::to_string(r.frontendID), std::to_string(r.versionID), r.user,
                                                  std::to_string(r.total), std::to_string(r.current)});
            l.out += Msg("CURRENT_FRONTENDS_END", {});
            for (int u = 0; u < UsersPerWorkstation; ++u) {
                const std::string user = UserOf(l.index, u);
                l.out += Msg("CONNECT", {"HELPER", std::to_string(u), "1000", user, user, "/home/u/.local/share"});
                l.out += Msg("CONNECT", {"UI", std::to_string(10 + u), "1000", user, user, "/home/u/.local/share"});
            }
            l.out += Msg("PING", {"report"});
        } else if (cmd == "PONG" && params == "report" && !l.reported) {
            l.reported = true;
            std::printf("R %d %.1f\n", l.index, static_cast<double>(NowNs() - l.started) / 1e6);
        } else if (cmd == "FRONTEND_UPDATED") {
            std::printf("U %lld\n", static_cast<long long>(NowNs()));
        } else if (cmd == "FRONTEND_ADD" && f.size() >= 14) {
            l.held.push_back({std::stoi(f[0]), std::stoi(f[1]), "", std::stoi(f[13]), 0});
        } else if (cmd == "FRONTEND_FILE_ADD" && f.size() >= 3) {
            for (auto& r : l.held)
                if (r.versionID == std::stoi(f[1]) && r.user.empty()) ++r.current;
        } else if ((cmd == "FRONTEND_DEPLOY" || cmd == "FRONTEND_MAKE_AVAILABLE") && f.size() >= 2) {
            const int32_t vid = std::stoi(f[0]);
            for (size_t k = 0, held = l.held.size(); k < held; ++k) {
                const Record r = l.held[k];
                if (r.versionID == vid && r.user.empty())
                    l.held.push_back({r.frontendID, vid, f[1], r.total, cmd == "FRONTEND_DEPLOY" ? r.total : 0});
            }
            if (cmd == "FRONTEND_DEPLOY") std::printf("D %lld\n", static_cast<long long>(NowNs()));
        } else if (cmd == "FRONTEND_REMOVE" && f.size() >= 2) {
            const int32_t vid = std::stoi(f[0]);
            std::erase_if(l.held, [&](const Record& r) { return r.versionID == vid && r.user == f[1]; });
        } else if (cmd == "FILE_BEGIN" && f.size() >= 3) {
            l.fileSize = std::stoll(f[1]);
            l.filePosition = 0;
            l.out += l.fileSize == 0 ? Msg("FILE_COMPLETE", {}, std::string(context))
                                     : Msg("FILE_BEGIN_OK", {"0"}, std::string(context));
        }
    };
    connectAll();
    std::vector<epoll_event> events(1024);
    std::vector<char> received(65536 + 4096);
    std::string message;
    // A workstation keeps its link with an empty frame now and then; silent
    // links are closed by the server.
    auto lastKeepAlive = Clock::now();
    for (;;) {
        if (Clock::now() - lastKeepAlive > std::chrono::seconds(20)) {
            for (auto& l : links) {
                if (l.fd < 0) continue;
                l.out += std::string(4, '\0');
                protect(l);
                watch(l);
            }
            lastKeepAlive = Clock::now();
        }
        for (auto& l : links)
            if (l.retryAt != 0 && NowNs() >= l.retryAt) connectOne(l);
        pollfd control{0, POLLIN, 0};
        if (::poll(&control, 1, 0) > 0) {
            char line[64] = {};
            if (!std::fgets(line, sizeof line, stdin)) return 0;
            if (std::strncmp(line, "retries", 7) == 0) {
                std::printf("T %lld\n", static_cast<long long>(retries));
            } else if (std::strncmp(line, "messages", 8) == 0) {
                std::printf("M %lld %lld\n", static_cast<long long>(messagesReceived), static_cast<long long>(g_messagesMade));
            } else if (std::strncmp(line, "prepare", 7) == 0) {
                // The first flight of every link of the next storm, made
                // before it: each workstation makes its own on its own
                // processor, all at once, where this one process would make
                // them one after the other (a millisecond each on a loaded
                // machine) and hold back the storm's first bytes for seconds.
                preparedKey = SiteLinkKey::ForThisSite();
                int made = 0;
                for (auto& l : links) {
                    l.prepared.reset();
                    if (!preparedKey) continue;
                    l.prepared = std::make_unique<SecureSession>(preparedKey, SecureSession::Role::Client);
                    l.prepared->Handshake();
                    ++made;
                }
                std::printf("P %d\n", made);
            } else if (std::strncmp(line, "storm", 5) == 0) {
                for (auto& l : links) {
                    if (l.fd < 0) continue;
                    epoll_ctl(ep, EPOLL_CTL_DEL, l.fd, nullptr);
                    ::close(l.fd);
                }
                std::fflush(stdout);
                connectAll();
            } else {
                return 0;
            }
        }
        const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 20);
        for (int k = 0; k < n; ++k) {
            Link& l = links[events[static_cast<size_t>(k)].data.u32];
            if (l.fd < 0) continue;
            if (events[static_cast<size_t>(k)].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                // One read buffer for every link; a frame is copied once, out
                // of it (only the start of an unfinished frame stays with its
                // link). Copies and a heap block per read made this process,
                // not the service, the slower side of a push to every
                // workstation on a loaded machine.
                const ssize_t r = recv(l.fd, received.data(), received.size(), 0);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR) ||
                    (r > 0 && !take(l, std::string_view(received.data(), static_cast<size_t>(r))))) {
                    lose(l);
                    continue;
                }
                for (;;) {
                    const FrameBuffer::Result next = l.in.Next(message);
                    if (next == FrameBuffer::Result::NeedMore) break;
                    if (next != FrameBuffer::Result::Message) {
                        l.in.Clear();
                        break;
                    }
                    if (message.empty()) continue;
                    ++messagesReceived;
                    const MessageParts parts = PartsOf(message);
                    handle(l, parts.context, parts.cmd, parts.params);
                }
            }
            protect(l);
            if (std::string& wire = wireOf(l); !wire.empty()) {
                const ssize_t w = send(l.fd, wire.data(), wire.size(), MSG_NOSIGNAL);
                if (w > 0) wire.erase(0, static_cast<size_t>(w));
                if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    lose(l);
                    continue;
                }
            }
            watch(l);
        }
        std::fflush(stdout);
    }
}

// ---- the service's side
// Lines from a descriptor read without blocking: the output of the
// workstations' process or of the compared run (in the run that compares), or
// the asks of the run that compares (in the compared one).
// The workstations' lines are read on the service's thread, inside the CPU
// that a round measures: lines are taken from an offset (the read bytes go
// only when all of them are taken), not erased one by one from the front.
struct LineReader {
    int fd = -1;
    std::string buffer;
    size_t taken = 0;  // buffer's bytes before this are handed out
    bool closed = false;
    // The next whole line, when one came.
    bool Next(std::string& line) {
        for (;;) {
            if (const size_t nl = buffer.find('\n', taken); nl != std::string::npos) {
                line.assign(buffer, taken, nl - taken);
                taken = nl + 1;
                return true;
            }
            buffer.erase(0, taken);
            taken = 0;
            pollfd ready{fd, POLLIN, 0};
            if (closed || ::poll(&ready, 1, 0) <= 0) return false;
            char chunk[65536];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) closed = true;
            else buffer.append(chunk, static_cast<size_t>(n));
        }
    }
};

struct Workstations {
    pid_t pid = -1;
    int in = -1;
    LineReader out;  // the workstations' events and answers, a line each
    std::vector<int64_t> updated, deployed;
    std::vector<double> reports;  // milliseconds from connecting to the report's answer
    int64_t retries = -1;         // connects tried again so far, when asked
    int64_t received = -1, sent = -1;  // messages the workstations received and sent so far, when asked
    bool prepared = false;             // the next storm's first flights are made
    void Read() {
        for (std::string line; out.Next(line);) {
            if (line.size() < 3) continue;
            if (line[0] == 'U') updated.push_back(std::stoll(line.substr(2)));
            else if (line[0] == 'D') deployed.push_back(std::stoll(line.substr(2)));
            else if (line[0] == 'R') reports.push_back(std::stod(line.substr(line.rfind(' ') + 1)));
            else if (line[0] == 'T') retries = std::stoll(line.substr(2));
            else if (line[0] == 'P') prepared = true;
            else if (line[0] == 'M') std::sscanf(line.c_str(), "M %" SCNd64 " %" SCNd64, &received, &sent);
        }
    }
};

Workstations Spawn(const std::string& self, int port, int count, const std::string& best) {
    const BenchPeers::Pipes pipes =
        BenchPeers::Spawn({self, "--workstations", std::to_string(port), std::to_string(count), best}, true);
    Workstations w;
    w.pid = pipes.pid;
    w.in = pipes.in;
    w.out.fd = pipes.out;
    return w;
}

// The bystander: pings throughout and keeps its worst answer time.
struct Bystander {
    std::atomic<bool> stop{false}, ready{false}, lost{false};
    std::atomic<int64_t> worstUs{0};
    std::atomic<int64_t> worstStartNs{0};
    std::thread thread;
    void Start(int port) {
        thread = std::thread([this, port] {
            Probe::WorkstationPeer peer;
            Probe::WorkstationInfo info;
            info.uuid = UuidOf(999999);
            if (!peer.Connect("127.0.0.1", port, 60000) || !peer.Login(info, 120000)) return;
            ready = true;
            while (!stop) {
                const auto start = Clock::now();
                if (!peer.SendMessage("", "PING", {"bystander"}) || !peer.ReceiveCommand("PONG", 120000)) {
                    // Its stall would read 0 ms from here on, and meet every target.
                    if (stop) break;
                    lost = true;
                    std::printf("the bystander's link was lost (closed, or no PONG within 120 s): every stall from "
                                "here on counts as over its target\n");
                    break;
                }
                const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
                if (us > worstUs) {
                    worstUs = us;
                    worstStartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    int64_t TakeWorstMs() { return lost ? LostMs : worstUs.exchange(0) / 1000; }
    static constexpr int64_t LostMs = std::numeric_limits<int32_t>::max();
};

template <typename Done>
bool PumpUntil(Workstations& w, Done done, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        Bench::Pump(10);
        w.Read();
    }
    return true;
}

// What the run must show for its number of workstations: up to 1,000 the
// targets the service has met since the first measures; from 10,000 those
// of a site of that size. The service's CPU and memory per workstation and
// the lost connects have one target at every size.
struct Targets {
    double firstLogonS, noEffectS, noEffectStallMs, newVersionS, stormS, stormPongMs;
    double stormCpuMsPerWorkstation = 3.2, rssKiBPerWorkstation = 12;
    // A login and its report, the first logon's and a storm's alike.
    double statementsPerWorkstation = 60;
};
Targets TargetsFor(int count) {
    if (count >= 10000) return Targets{40, 5, 250, 15, 45, 1000, 1.0};
    return Targets{600, 5, 250, 15, 30, 30000};
}

// The kernel's count of connections that found a listener's queue full (TcpExt ListenOverflows).
long long ListenOverflows() {
    std::ifstream netstat("/proc/net/netstat");
    std::string names, values;
    while (std::getline(netstat, names) && std::getline(netstat, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        for (std::string name, value; n >> name && v >> value;)
            if (name == "ListenOverflows") return std::stoll(value);
    }
    return -1;
}

// "load 1.23 0.98 0.75": the machine's load averages, printed with each figure.
std::string Load() {
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen;
    loadavg >> one >> five >> fifteen;
    return "load " + one + " " + five + " " + fifteen;
}

// The storm's CPU per workstation may grow this much from 1,000 workstations to the size asked for.
constexpr int ComparedCount = 1000;
constexpr double FlatCpuRatio = 1.10;

// Waits for the next line; once this process has its application, its event
// loop runs meanwhile (its service goes on answering its own links).
bool NextLine(LineReader& reader, std::string& line, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!reader.Next(line)) {
        if (reader.closed || Clock::now() > deadline) return false;
        if (QCoreApplication::instance() != nullptr) {
            Bench::Pump(10);
        } else {
            pollfd ready{reader.fd, POLLIN, 0};
            ::poll(&ready, 1, 10);
        }
    }
    return true;
}

// Set in the compared run's environment: it serves storms when asked.
constexpr const char* ComparedStormsVariable = "BENCH_COMPARED_STORMS";

// The run at ComparedCount workstations whose storms this run's are compared
// with: this program again in a process of its own (its own service,
// workstations and bystander; its lines indented). It measures its first
// logon, (a) and (b) as any run does, then runs one storm (c) whenever it is
// asked. Its storms take turns with this run's, so that both sizes meet the
// same weather: on a shared machine the same storm's CPU per workstation
// moved by half from one 20-second storm to the next in one process, and a
// run of 1,000 measured minutes before the storms of 10,000 met another.
class ComparedRun {
public:
    // Starts it and waits until it asks for storms (one that did not start
    // gives no storm: Storm answers -1).
    void Start(const std::string& self) {
        std::printf("first at %d workstations, for the cost per workstation (its storms in turn with this run's):\n",
                    ComparedCount);
        // A compared run that died must not end this one at the next ask.
        ::signal(SIGPIPE, SIG_IGN);
        // A round asked to be profiled is this run's, not the compared one's.
        std::vector<std::string> environment{std::string(ComparedStormsVariable) + "=1"};
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::strncmp(*entry, "BENCH_PERF_ROUND=", 17) != 0) environment.emplace_back(*entry);
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const BenchPeers::Pipes pipes = BenchPeers::Spawn({self, std::to_string(ComparedCount)}, true, envp.data());
        m_pid = pipes.pid;
        m_in = pipes.in;
        m_out.fd = pipes.out;
        if (m_pid < 0 || EchoUntil("@ ready", 1800).empty()) Finish();
    }

    // Asks for one storm; its service CPU per workstation in ms (-1: it gave none).
    double Storm() {
        if (m_pid < 0 || ::write(m_in, "storm\n", 6) != 6) return -1;
        const std::string line = EchoUntil("@ storm_cpu_ms", 600);
        double cpuMs = -1;
        if (!line.empty()) std::sscanf(line.c_str(), "@ storm_cpu_ms %lf", &cpuMs);
        return cpuMs;
    }

    // Lets it end (it prints whether its own targets were met) and waits for it.
    void Finish() {
        if (m_in >= 0) ::close(m_in);
        m_in = -1;
        if (m_pid > 0) {
            EchoUntil(nullptr, 600);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
        if (m_out.fd >= 0) ::close(m_out.fd);
        m_out.fd = -1;
    }

private:
    // Prints its lines, indented, up to the first that begins with prefix
    // (returned; empty when it ended or fell silent first).
    std::string EchoUntil(const char* prefix, int seconds) {
        std::string line;
        while (NextLine(m_out, line, seconds)) {
            std::printf("  | %s\n", line.c_str());
            if (prefix != nullptr && line.rfind(prefix, 0) == 0) return line;
        }
        return {};
    }

    pid_t m_pid = -1;
    int m_in = -1;
    LineReader m_out;
};

// Profiling one round only: with BENCH_PERF_ROUND=a, b, c or d and BENCH_PERF_CTL
// naming the control FIFO of "perf record -D -1 --control fifo:...", the
// profiler is switched on for that round and off after it.
// BENCH_PERF_CTL=callgrind switches a run under "valgrind --tool=callgrind
// --instr-atstart=no" the same way, from inside (a command sent to the tool
// from outside lands some turns late, after the storm's start).
void PerfControl(const char* what, const char* command) {
    const char* only = std::getenv("BENCH_PERF_ROUND");
    const char* fifo = std::getenv("BENCH_PERF_CTL");
    if (!only || !fifo || what[0] != only[0]) return;
#ifdef BENCH_HAS_CALLGRIND
    if (std::strcmp(fifo, "callgrind") == 0) {
        if (std::strcmp(command, "enable") == 0) {
            CALLGRIND_START_INSTRUMENTATION;
        } else {
            CALLGRIND_STOP_INSTRUMENTATION;
        }
        return;
    }
#endif
    std::ofstream(fifo) << command << "\n";
}

// The commits a storm or a round made (each ends one pass of the service's
// writes: fewer, larger passes commit less often); with BENCH_STATEMENTS=1
// also the statements it ran, by their text, printed after it: the count per
// workstation of each, the most run first (what decided the changes to a
// login's statements).
class StatementTally {
public:
    void Start() {
        Commits() = 0;
        Texts().clear();
        if (std::getenv("BENCH_STATEMENTS")) {
            Jet::Statement::ObserveRuns([](const std::string& sql) {
                CountCommit(sql);
                ++Texts()[sql];
            });
        } else {
            Jet::Statement::ObserveRuns(CountCommit);
        }
    }
    // The commits since Start; the statements printed when asked for.
    uint64_t Finish(int count) {
        Jet::Statement::ObserveRuns(nullptr);
        std::vector<std::pair<uint64_t, std::string>> byRuns;
        for (const auto& [text, runs] : Texts()) byRuns.emplace_back(runs, text);
        std::sort(byRuns.rbegin(), byRuns.rend());
        for (const auto& [runs, text] : byRuns)
            std::printf("    %8.2f per workstation  %s\n", static_cast<double>(runs) / count, text.substr(0, 150).c_str());
        return Commits();
    }

private:
    static void CountCommit(const std::string& sql) {
        if (sql.rfind("COMMIT", 0) == 0) ++Commits();
    }
    static uint64_t& Commits() {
        static uint64_t commits = 0;
        return commits;
    }
    static std::map<std::string, uint64_t>& Texts() {
        static std::map<std::string, uint64_t> texts;
        return texts;
    }
};

// Where the database's write-ahead log stands: its frames (the shared
// index's mxFrame), how often it was begun again from its start (the log
// header's checkpoint sequence: each time after a checkpoint had copied all
// of it into the database), and the database file's size. A storm in which
// checkpoints land does their work on the service thread.
struct WalState {
    uint32_t frames = 0, restarts = 0;
    long long databaseBytes = 0;
};
WalState WalNow() {
    WalState state;
    const std::string database = GlobalsServer::DatabasePath();
    std::ifstream index(database + "-shm", std::ios::binary);
    char header[20] = {};
    if (index.read(header, sizeof header)) std::memcpy(&state.frames, header + 16, 4);  // mxFrame, host order
    std::ifstream log(database + "-wal", std::ios::binary);
    unsigned char logHeader[16] = {};
    if (log.read(reinterpret_cast<char*>(logHeader), sizeof logHeader))  // big-endian, at 12
        state.restarts = (uint32_t{logHeader[12]} << 24) | (uint32_t{logHeader[13]} << 16) |
                         (uint32_t{logHeader[14]} << 8) | logHeader[15];
    std::error_code error;
    const auto size = fs::file_size(database, error);
    state.databaseBytes = error ? 0 : static_cast<long long>(size);
    return state;
}

// A logon storm: every workstation drops its link, connects again (inside
// the secure link when the site has keys of its own), reports what it holds
// and its users, and pings; the figures of the service thread meanwhile.
struct Storm {
    bool finished = false;
    int reports = 0;
    double seconds = 0, cpu = 0, slowestMs = -1;
    uint64_t statements = 0;
    int64_t stallMs = 0, retries = 0;
    long long overflowsBefore = 0, overflowsAfter = 0;
    double workstationsCpu = 0;  // the workstations' process: when it is the limit, the time is not the service's
    double workersCpu = 0;       // the service's handshake workers (HandshakeWorkers), beside its thread
    Bench::ThreadUsage usage;    // the service thread's user and system time, faults and switches
    Bench::ThreadSchedule schedule;  // its waits for a processor, moves, calls; the host's steal
    long trims = 0;                  // the heap trims the service made during the storm
    uint64_t commits = 0;            // the service's commits (one a pass of its writes)
    WalState walBefore, walAfter;    // the database's write-ahead log around the storm
};

// The storm's counters beside its CPU: what tells a storm that did more work
// from one whose same work ran slower.
std::string StormCounters(const Storm& storm, int count) {
    char text[600];
    const Bench::ThreadSchedule& s = storm.schedule;
    std::snprintf(text, sizeof text,
                  "the workstations' process %.2f ms per workstation; the service thread waited %.0f ms for a "
                  "processor in %lld slices, %lld moves; %.2f commits, %.2f reads and %.2f writes per workstation; "
                  "host steal %.2f s; %ld heap trims; the log begun again %u times, %u frames at the end; database "
                  "%.1f MiB",
                  storm.workstationsCpu * 1000.0 / count, static_cast<double>(s.waitNs) / 1e6,
                  static_cast<long long>(s.slices), static_cast<long long>(s.migrations),
                  static_cast<double>(storm.commits) / count, static_cast<double>(s.readCalls) / count,
                  static_cast<double>(s.writeCalls) / count,
                  s.machineStealS, storm.trims, storm.walAfter.restarts - storm.walBefore.restarts,
                  storm.walAfter.frames, static_cast<double>(storm.walAfter.databaseBytes) / 1048576.0);
    return text;
}

// The bench's own workstations (one process) and what each costs it: the
// size of site this machine can measure follows from it.
void PrintWorkstationsMemory(const Workstations& ws, int count) {
    const long rss = Bench::ProcessRssKiB(ws.pid);
    std::printf("the workstations' process: %ld KiB, %.1f KiB per workstation\n", rss,
                static_cast<double>(rss) / count);
}

// The connects the workstations tried again so far.
int64_t AskRetries(Workstations& ws) {
    ws.retries = -1;
    const ssize_t asked = ::write(ws.in, "retries\n", 8);
    (void)asked;
    PumpUntil(ws, [&] { return ws.retries >= 0; }, 10);
    return ws.retries;
}

// what names the storm for PerfControl.
Storm RunStorm(const char* what, Workstations& ws, Bystander& bystander, int count, const Targets& target) {
    Storm storm;
    ws.reports.clear();
    const int64_t retriesBefore = AskRetries(ws);
    ws.prepared = false;
    const ssize_t asked = ::write(ws.in, "prepare\n", 8);
    (void)asked;
    PumpUntil(ws, [&] { return ws.prepared; }, 600);
    storm.overflowsBefore = ListenOverflows();
    bystander.TakeWorstMs();
    const long trimsBefore = HeapTrim::TrimCount();
    storm.walBefore = WalNow();
    const Bench::ThreadSchedule scheduleBefore = Bench::ThreadScheduleNow();
    const Bench::ThreadUsage usageBefore = Bench::ThreadUsageNow();
    const double workersCpuBefore = Bench::NamedThreadsCpuSeconds(::getpid(), HandshakeWorkers::kThreadName);
    const double workstationsCpuBefore = Bench::ProcessCpuSeconds(ws.pid);
    const uint64_t statementsBefore = Jet::Statement::RunCount();
    StatementTally tally;
    tally.Start();
    PerfControl(what, "enable");
    const auto start = Clock::now();
    if (std::getenv("BENCH_MONO")) std::printf("    [%s start %.3f]\n", what, NowNs() / 1e9);
    const ssize_t written = ::write(ws.in, "storm\n", 6);
    (void)written;
    if (const char* firstMs = std::getenv("BENCH_PERF_FIRST_MS")) {
        const auto until = Clock::now() + std::chrono::milliseconds(std::atoi(firstMs));
        PumpUntil(ws, [&] { return Clock::now() >= until; }, 60);
        PerfControl(what, "disable");
    }
    storm.finished =
        PumpUntil(ws, [&] { return static_cast<int>(ws.reports.size()) >= count; }, static_cast<int>(target.stormS) * 4);
    storm.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    PerfControl(what, "disable");
    if (std::getenv("BENCH_MONO"))
        std::printf("    [%s end %.3f] worst ping from %.3f for %.3f s\n", what, NowNs() / 1e9, bystander.worstStartNs / 1e9,
                    bystander.worstUs / 1e6);
    storm.usage = Bench::ThreadUsageNow() - usageBefore;
    storm.schedule = Bench::ThreadScheduleNow() - scheduleBefore;
    storm.trims = HeapTrim::TrimCount() - trimsBefore;
    storm.walAfter = WalNow();
    storm.cpu = storm.usage.userSeconds + storm.usage.systemSeconds;
    storm.workersCpu = Bench::NamedThreadsCpuSeconds(::getpid(), HandshakeWorkers::kThreadName) - workersCpuBefore;
    storm.workstationsCpu = Bench::ProcessCpuSeconds(ws.pid) - workstationsCpuBefore;
    storm.statements = Jet::Statement::RunCount() - statementsBefore;
    storm.commits = tally.Finish(count);
    storm.reports = static_cast<int>(ws.reports.size());
    storm.slowestMs = ws.reports.empty() ? -1 : *std::max_element(ws.reports.begin(), ws.reports.end());
    storm.stallMs = bystander.TakeWorstMs();
    storm.overflowsAfter = ListenOverflows();
    storm.retries = AskRetries(ws) - retriesBefore;
    return storm;
}

void PrintStorm(const Storm& storm, int count, const Targets& target, long long overflowsAtStart) {
    std::printf("  %d of %d reports answered in %.1f s, slowest after %.0f ms (target every one, at most %.0f s); "
                "%d never answered (target none)\n",
                storm.reports, count, storm.seconds, storm.slowestMs, target.stormS, count - storm.reports);
    std::printf("  %.1f statements per workstation (target at most %.0f); service thread %.2f s CPU, %.2f ms per "
                "workstation (target at most %.1f); longest bystander PONG %lld ms (target at most %.0f)\n",
                static_cast<double>(storm.statements) / count, target.statementsPerWorkstation, storm.cpu,
                storm.cpu * 1000.0 / count, target.stormCpuMsPerWorkstation, static_cast<long long>(storm.stallMs),
                target.stormPongMs);
    std::printf("  the service's handshake workers %.2f s CPU (%.2f ms per workstation); the workstations' process %.2f s "
                "CPU in that time\n",
                storm.workersCpu, storm.workersCpu * 1000.0 / count, storm.workstationsCpu);
    std::printf("  connects tried again %lld; listen queue overflows (kernel ListenOverflows) %lld before, %lld after "
                "(+%lld; %+lld over the whole run); heap trimmed %ld times so far; %s\n",
                static_cast<long long>(storm.retries), storm.overflowsBefore, storm.overflowsAfter,
                storm.overflowsAfter - storm.overflowsBefore, storm.overflowsAfter - overflowsAtStart,
                HeapTrim::TrimCount(), Load().c_str());
}

bool StormMet(const Storm& storm, int count, const Targets& target) {
    return storm.finished && storm.reports == count && storm.slowestMs <= target.stormS * 1000 &&
           storm.stallMs <= target.stormPongMs && storm.cpu * 1000.0 / count <= target.stormCpuMsPerWorkstation &&
           static_cast<double>(storm.statements) / count <= target.statementsPerWorkstation;
}

// The storm inside the secure link may take this much more of the service's
// CPU and of time than the same storm with the built-in keys.
constexpr double SecureStormRatio = 1.10;

// Storms (c) and (d) run in turn this many times each; every trial must
// meet the storm's targets. The same storm's service CPU per workstation
// moves by a third and more from one trial to the next on this shared
// virtual machine, and the slow trials do the same work as the quick ones,
// slower (every part of the profile grows alike, the counters beside each
// trial stay: docs/performance.md): the host's other work, which this
// machine is not told of, in spells of seconds to minutes. So each ratio is
// taken within a trial, between storms run back to back in the same spell,
// and the figure is the median of the trials' ratios, printed with their
// spread. The two kinds take the lead in turn (c then d, d then c, ...): a
// spell that ends within a trial then weighs on each kind as often, and a
// storm after one of its own kind needs no storm of its own first, so seven
// trials take about the time five took when (c) always led. Below 10,000 a
// storm lasts a second or two, and a trial's two storms meet a shorter
// stretch of the host's speed: eleven trials there, for little more time.
int StormTrialsFor(int count) { return count >= 10000 ? 7 : 11; }

// The trial whose service thread CPU is the median.
const Storm& MedianStorm(const std::vector<Storm>& storms) {
    std::vector<const Storm*> byCpu;
    for (const Storm& storm : storms) byCpu.push_back(&storm);
    std::sort(byCpu.begin(), byCpu.end(), [](const Storm* a, const Storm* b) { return a->cpu < b->cpu; });
    return *byCpu[byCpu.size() / 2];
}

// The middle value (of an even number, the mean of the two middle ones); -1 for none.
double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// "0.93 (middle 5 of 7 0.90-0.97, all 0.85-1.10)": the median of figures and
// their spread, without the lowest and highest quarter and with them.
std::string MedianAndSpread(std::vector<double> values, const char* format = "%.2f") {
    if (values.empty()) return "none";
    std::sort(values.begin(), values.end());
    const size_t n = values.size(), quarter = (n - 1) / 4;
    const auto text = [&](double value) {
        char piece[32];
        std::snprintf(piece, sizeof piece, format, value);
        return std::string(piece);
    };
    return text(Median(values)) + " (middle " + std::to_string(n - 2 * quarter) + " of " + std::to_string(n) + " " +
           text(values[quarter]) + "-" + text(values[n - 1 - quarter]) + ", all " + text(values.front()) + "-" +
           text(values.back()) + ")";
}

// The compared run's storms of 1,000 just before and just after each (c) of
// 10,000: a storm of 1,000 lasts about a second, one of 10,000 ten; two on
// each side cover much of the same stretch of the host's speed.
constexpr int ComparedStormsAround = 2;

// One trial: a storm of each kind back to back, and the compared run's
// storms just before and just after its (c) when there is one.
struct Trial {
    Storm c, d;
    bool plainFirst = true;
    std::vector<double> comparedMs;  // the compared run's storms around (c), in order
    double CpuMs(const Storm& storm, int count) const { return storm.cpu * 1000.0 / count; }
    // (c) against the mean of the compared run's storms around it (-1: one is missing).
    double FlatRatio(int count) const {
        if (comparedMs.empty() || std::any_of(comparedMs.begin(), comparedMs.end(), [](double ms) { return ms <= 0; }))
            return -1;
        double sum = 0;
        for (const double ms : comparedMs) sum += ms;
        return CpuMs(c, count) / (sum / static_cast<double>(comparedMs.size()));
    }
};

// (c) and (d) in turn, StormTrialsFor(count) times each, each kind leading
// in every other trial, with the compared run's storms around each (c) when
// there is one. True when every trial met the storm's targets and the medians of
// the trials' ratios met theirs.
bool RunStormsInTurn(Workstations& ws, Bystander& bystander, int count, const Targets& target, long long overflowsAtStart,
                     ComparedRun* compared) {
    // (c) A logon storm: every workstation reconnects and reports at once;
    // (d) the same storm under the site's own keys: every workstation
    // reconnects inside the secure link.
    const auto pump = [](std::chrono::milliseconds span) { Bench::Pump(static_cast<int>(span.count())); };
    // BENCH_STORM_TRIALS=1 runs each storm once (to profile one of them).
    const char* trialsAsked = std::getenv("BENCH_STORM_TRIALS");
    const int trials = trialsAsked ? std::max(1, std::atoi(trialsAsked)) : StormTrialsFor(count);
    std::printf("\n(c and d in turn, %d times each, c leading in the odd trials and d in the even ones; each after a "
                "storm of its own kind%s)\n",
                trials,
                compared != nullptr ? "; the run at 1,000 storms twice just before and twice just after each (c)" : "");
    // A storm drops the links of the one before: the links a secure site
    // drops are secure ones, and a plain site's plain ones. So a storm
    // measured after one of the other kind is preceded by one of its own,
    // not measured (the first (c) follows the plain links of (b)).
    bool secureLinksUp = false;
    const auto linksOfKind = [&](bool secure) {
        if (secure == secureLinksUp) return;
        if (secure) Bench::UseOwnSiteKeys(pump);
        else Bench::UseBuiltInSiteKeys(pump);
        RunStorm("w", ws, bystander, count, target);
        secureLinksUp = secure;
    };
    // The compared run's storms on one side of a (c), their CPU per workstation added to a trial's.
    const auto comparedStorms = [&](std::vector<double>& into) {
        for (int k = 0; compared != nullptr && k < ComparedStormsAround; ++k) into.push_back(compared->Storm());
    };
    std::vector<Trial> done;
    bool met = true;
    for (int number = 1; number <= trials; ++number) {
        Trial trial;
        trial.plainFirst = number % 2 == 1;
        for (const bool secure : {!trial.plainFirst, trial.plainFirst}) {
            linksOfKind(secure);
            if (secure) {
                trial.d = RunStorm("d", ws, bystander, count, target);
                continue;
            }
            comparedStorms(trial.comparedMs);
            trial.c = RunStorm("c", ws, bystander, count, target);
            comparedStorms(trial.comparedMs);
        }
        const Storm& c = trial.c;
        const Storm& d = trial.d;
        for (const Storm* s : {&c, &d})
            std::printf("    (%c) service thread user %.2f s, system %.2f s; %.1f minor faults, %.2f involuntary and %.2f "
                        "voluntary switches per workstation\n",
                        s == &c ? 'c' : 'd', s->usage.userSeconds, s->usage.systemSeconds,
                        static_cast<double>(s->usage.minorFaults) / count,
                        static_cast<double>(s->usage.involuntarySwitches) / count,
                        static_cast<double>(s->usage.voluntarySwitches) / count);
        for (const Storm* s : {&c, &d})
            std::printf("    (%c) %s\n", s == &c ? 'c' : 'd', StormCounters(*s, count).c_str());
        std::printf("  trial %d (%s): (c) %.2f ms per workstation, %.1f s, PONG %lld ms; (d) %.2f ms (workers %.2f), "
                    "%.1f s, PONG %lld ms; %.2fx CPU, %.2fx time",
                    number, trial.plainFirst ? "c then d" : "d then c", trial.CpuMs(c, count), c.seconds,
                    static_cast<long long>(c.stallMs), trial.CpuMs(d, count), d.workersCpu * 1000.0 / count, d.seconds,
                    static_cast<long long>(d.stallMs), c.cpu > 0 ? d.cpu / c.cpu : -1,
                    c.seconds > 0 ? d.seconds / c.seconds : -1);
        if (compared != nullptr) {
            std::printf("; at %d around (c)", ComparedCount);
            for (const double ms : trial.comparedMs) std::printf(" %.2f", ms);
            std::printf(" ms: %.2fx", trial.FlatRatio(count));
        }
        std::printf("; %s\n", Load().c_str());
        met = met && StormMet(c, count, target) && StormMet(d, count, target);
        done.push_back(trial);
    }

    std::vector<Storm> builtIns, secures;
    std::vector<double> builtInMs, secureMs, cpuRatios, timeRatios, flatRatios, comparedMs;
    for (const Trial& trial : done) {
        builtIns.push_back(trial.c);
        secures.push_back(trial.d);
        builtInMs.push_back(trial.CpuMs(trial.c, count));
        secureMs.push_back(trial.CpuMs(trial.d, count));
        cpuRatios.push_back(trial.c.cpu > 0 ? trial.d.cpu / trial.c.cpu : -1);
        timeRatios.push_back(trial.c.seconds > 0 ? trial.d.seconds / trial.c.seconds : -1);
        flatRatios.push_back(trial.FlatRatio(count));
        comparedMs.insert(comparedMs.end(), trial.comparedMs.begin(), trial.comparedMs.end());
    }
    const Storm& builtIn = MedianStorm(builtIns);
    std::printf("\n(c: a logon storm of %d workstations; the trial of the median CPU)\n", count);
    PrintStorm(builtIn, count, target, overflowsAtStart);
    const double stormCpuMs = Median(builtInMs);
    std::printf("  service thread CPU per workstation, the trials': %s ms\n", MedianAndSpread(builtInMs).c_str());
    Figure("storm_cpu_ms", stormCpuMs);
    if (compared != nullptr) {
        compared->Finish();
        const bool everyCompared = std::all_of(flatRatios.begin(), flatRatios.end(), [](double r) { return r > 0; });
        const double ratio = everyCompared ? Median(flatRatios) : -1;
        std::printf("  storm service CPU per workstation at %d against %d (each trial's (c) against the mean of the "
                    "storms at %d just before and after it): %s (target at most %.2fx)\n",
                    count, ComparedCount, ComparedCount, MedianAndSpread(flatRatios, "%.2fx").c_str(), FlatCpuRatio);
        // The figure as it was taken before the trials' own ratios: the medians' ratio.
        const double comparedCpuMs = everyCompared ? Median(comparedMs) : -1;
        std::printf("    beside it the medians' ratio: %.2f ms at %d (%zu storms: %s), %.2f ms at %d: %.2fx\n",
                    comparedCpuMs, ComparedCount, comparedMs.size(), MedianAndSpread(comparedMs).c_str(), stormCpuMs,
                    count, comparedCpuMs > 0 ? stormCpuMs / comparedCpuMs : -1);
        met = met && ratio > 0 && ratio <= FlatCpuRatio;
    }

    const Storm& secure = MedianStorm(secures);
    std::printf("\n(d: the same storm inside the secure link, the site's own keys; the trial of the median CPU)\n");
    PrintStorm(secure, count, target, overflowsAtStart);
    std::printf("  service thread CPU per workstation, the trials': %s ms\n", MedianAndSpread(secureMs).c_str());
    const double cpuRatio = Median(cpuRatios);
    const double timeRatio = Median(timeRatios);
    std::printf("  secure / built-in keys, the trials' ratios: service thread CPU %s, storm time %s (target at most "
                "%.2fx each, their medians)\n",
                MedianAndSpread(cpuRatios, "%.2fx").c_str(), MedianAndSpread(timeRatios, "%.2fx").c_str(),
                SecureStormRatio);
    std::printf("    beside it the medians' ratio: service thread CPU %.2fx\n",
                stormCpuMs > 0 ? Median(secureMs) / stormCpuMs : -1);
    std::printf("  the service's CPU in all, its thread and its handshake workers: %.2f ms per workstation, %.2fx the "
                "built-in keys' (the handshakes' own cost, no target)\n",
                (secure.cpu + secure.workersCpu) * 1000.0 / count,
                builtIn.cpu > 0 ? (secure.cpu + secure.workersCpu) / (builtIn.cpu + builtIn.workersCpu) : -1);
    met = met && cpuRatio > 0 && cpuRatio <= SecureStormRatio && timeRatio > 0 && timeRatio <= SecureStormRatio;
    return met;
}

// The compared run's part: one storm (c) for each line the run that compares
// sends, until it closes its end. True when every storm met its targets.
bool ServeComparedStorms(Workstations& ws, Bystander& bystander, int count, const Targets& target) {
    std::printf("\n(c when asked: logon storms of %d workstations)\n", count);
    Figure("ready", 1);
    LineReader asks;
    asks.fd = STDIN_FILENO;
    bool met = true;
    int asked = 0;
    for (std::string line; NextLine(asks, line, 24 * 3600);) {
        const Storm storm = RunStorm("c", ws, bystander, count, target);
        const bool stormMet = StormMet(storm, count, target);
        std::printf("  storm %d: %d of %d reports, %.2f ms per workstation, %.1f s, PONG %lld ms%s; %s\n", ++asked,
                    storm.reports, count, storm.cpu * 1000.0 / count, storm.seconds,
                    static_cast<long long>(storm.stallMs), stormMet ? "" : " (targets NOT MET)", Load().c_str());
        std::printf("    user %.2f s, system %.2f s; %s\n", storm.usage.userSeconds, storm.usage.systemSeconds,
                    StormCounters(storm, count).c_str());
        Figure("storm_cpu_ms", storm.finished && storm.reports == count ? storm.cpu * 1000.0 / count : -1);
        met = met && stormMet;
    }
    return met;
}

// With BENCH_KEEP_AWAKE=1, a thread on each processor that only spins at the
// idle policy (SCHED_IDLE: any other thread takes its processor at once), so
// that no virtual processor halts while the bench runs. A lead on why the
// same storm runs slower on a quiet machine than on a busy one (rows of
// 2026-12-18 in docs/performance.md): a halted virtual processor may come
// back on another of the host's cores, its caches cold. Off unless asked;
// the load printed then counts these threads.
void KeepProcessorsAwake() {
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (long cpu = 0; cpu < processors; ++cpu) {
        std::thread([cpu] {
            const sched_param idle{0};
            ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(static_cast<int>(cpu), &one);
            ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
            for (;;) _mm_pause();
        }).detach();
    }
    std::printf("processors kept awake (BENCH_KEEP_AWAKE): %ld threads spinning at the idle policy, counted in the "
                "load printed\n",
                processors);
}

int32_t Insert(const std::string& sql, const Jet::Params& params, const char* idQuery) {
    Globals::ExecuteSQL(sql, params);
    return static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery(idQuery, Jet::Value(int64_t{0}))));
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--workstations")
        return RunWorkstations(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (count > SocketServer::MaxSlots) {
        // Said before minutes of a first logon that could never end.
        std::printf("%d workstations: the service holds at most %d links at once\n", count, SocketServer::MaxSlots);
        return 2;
    }
    // The service and the workstations' process hold a descriptor per link each, besides their own.
    if (const long files = RaiseFileLimit(2L * count + 4096); files < count + 1024) {
        std::printf("%d workstations: this machine lets a process hold %ld descriptors, %d needed (at most %ld "
                    "workstations here)\n",
                    count, files, count + 1024, files - 1024);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const bool servesComparedStorms = std::getenv(ComparedStormsVariable) != nullptr;
    // The compared run's processors are this run's: kept awake once.
    if (std::getenv("BENCH_KEEP_AWAKE") != nullptr && !servesComparedStorms) KeepProcessorsAwake();
    ComparedRun compared;
    const bool comparing = count >= 10 * ComparedCount;
    if (comparing) compared.Start(self);
    const int port = Probe::FreePort();
    const fs::path root = Bench::PrepareServerMachine("distribution", port);
    QCoreApplication app(argc, argv);
    Bench::InstallServerHooks(root);

    // The repository.
    const fs::path repository = root / "repository";
    const int32_t staff = Insert("INSERT INTO Groups (GroupName) VALUES ('Staff')", {}, "SELECT MAX(GroupID) FROM Groups");
    const int32_t osGroup = Insert("INSERT INTO Groups (GroupName, WindowsGroupName) VALUES ('Operators', 'BENCHDOM\\operators')",
                                   {}, "SELECT MAX(GroupID) FROM Groups");
    Globals::ExecuteSQL("BEGIN");
    for (int w = 0; w < count; ++w)
        for (int u = 0; u < UsersPerWorkstation; ++u) {
            const int32_t user = Insert("INSERT INTO Users (WindowsUsername) VALUES (?)", {UserOf(w, u)}, "SELECT MAX(UserID) FROM Users");
            Globals::ExecuteSQL("INSERT INTO GroupUsers (GroupID, UserID) VALUES (?, ?)", {int64_t{staff}, int64_t{user}});
        }
    Globals::ExecuteSQL("COMMIT");
    std::vector<int32_t> frontendIDs;
    std::string best;
    for (int f = 0; f < Frontends; ++f) {
        const int32_t fid = Insert("INSERT INTO Frontends (FrontendName, SourceFilename, DestinationLocation) VALUES (?, 'app.mdb', 1)",
                                   {"Frontend " + std::to_string(f)}, "SELECT MAX(FrontendID) FROM Frontends");
        frontendIDs.push_back(fid);
        int32_t vid = 0;
        for (int v = 1; v <= 3; ++v) {
            vid = Insert("INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber, Released) VALUES (?, ?, 1)",
                         {int64_t{fid}, std::to_string(v) + ".0.0"}, "SELECT MAX(FrontendVersionID) FROM FrontendVersions");
            const fs::path folder = repository / std::to_string(fid) / std::to_string(vid);
            fs::create_directories(folder);
            std::ofstream(folder / "app.mdb") << "frontend " << f << " version " << v;
        }
        best += (best.empty() ? "" : ",") + std::to_string(fid) + ":" + std::to_string(vid);
        if (f < EveryoneFrontends)
            Globals::ExecuteSQL("INSERT INTO FrontendGroups (FrontendID, GroupID) VALUES (?, ?)",
                                {int64_t{fid}, int64_t{GlobalsServer::EveryoneGroupID()}});
        else if (f < EveryoneFrontends + GroupFrontends)
            Globals::ExecuteSQL("INSERT INTO FrontendGroups (FrontendID, GroupID) VALUES (?, ?)", {int64_t{fid}, int64_t{staff}});
        else if (f < EveryoneFrontends + GroupFrontends + UserFrontends) {
            Globals::ExecuteSQL("BEGIN");
            for (int w = 0; w < count; ++w)
                for (int u = 0; u < UsersPerWorkstation; ++u)
                    if (UserHasDirectGrant(w, u, f))
                        Globals::ExecuteSQL("INSERT INTO FrontendUsers (FrontendID, UserID) SELECT ?, UserID FROM Users WHERE WindowsUsername = ?",
                                            {int64_t{fid}, UserOf(w, u)});
            Globals::ExecuteSQL("COMMIT");
        } else {
            Globals::ExecuteSQL("INSERT INTO FrontendGroups (FrontendID, GroupID) VALUES (?, ?)", {int64_t{fid}, int64_t{osGroup}});
        }
    }

    frmServerService* form = frmServerService::Load();
    while (form->ListeningPort() != port) Bench::Pump(10);
    Bystander bystander;
    bystander.Start(port);
    while (!bystander.ready) Bench::Pump(5);
    Bench::Pump(200);
    const long rssEmpty = Bench::RssKiB();
    const long rssFileEmpty = Bench::RssKiB("RssFile:");
    const long long sqliteEmpty = sqlite3_memory_used();
    const size_t heapFreeEmpty = ::mallinfo2().fordblks;
    const Targets target = TargetsFor(count);
    const long long overflowsAtStart = ListenOverflows();

    std::printf("%d workstations x %d users (helper and client window each), %d frontends x 3 versions\n", count,
                UsersPerWorkstation, Frontends);
    std::printf("targets for %d: first logon of all <= %.0f s; (a) <= %.0f s, stall <= %.0f ms; (b) <= %.0f s; "
                "(c) every report <= %.0f s, no connect lost, bystander PONG <= %.0f ms, service CPU <= %.1f ms "
                "per workstation; memory <= %.0f KiB per workstation above the empty service (%ld KiB)\n",
                count, target.firstLogonS, target.noEffectS, target.noEffectStallMs, target.newVersionS, target.stormS,
                target.stormPongMs, target.stormCpuMsPerWorkstation, target.rssKiBPerWorkstation, rssEmpty);
    std::printf("file limit %ld; listen backlog %s; %s\n", RaiseFileLimit(), [] {
        std::ifstream somaxconn("/proc/sys/net/core/somaxconn");
        std::string value;
        somaxconn >> value;
        return value;
    }().c_str(), Load().c_str());
    Workstations ws = Spawn(self, port, count, best);
    const auto loginStart = Clock::now();
    const double loginCpuBefore = Bench::ThreadCpuSeconds();
    const uint64_t loginStatementsBefore = Jet::Statement::RunCount();
    if (!PumpUntil(ws, [&] { return static_cast<int>(ws.reports.size()) >= count; }, 600)) {
        std::printf("the workstations did not all report (%zu)\n", ws.reports.size());
        return 1;
    }
    const double firstLogon = std::chrono::duration<double>(Clock::now() - loginStart).count();
    const double loginStatements =
        static_cast<double>(Jet::Statement::RunCount() - loginStatementsBefore) / count;
    std::printf("first logon of all: %.1f s (target at most %.0f s), slowest report answered after %.0f ms; "
                "service thread %.2f ms CPU per workstation; %.1f statements per workstation (target at most %.0f); "
                "%s\n",
                firstLogon, target.firstLogonS, *std::max_element(ws.reports.begin(), ws.reports.end()),
                (Bench::ThreadCpuSeconds() - loginCpuBefore) * 1000.0 / count, loginStatements,
                target.statementsPerWorkstation, Load().c_str());
    // The service gives what the logon freed back to the system once its
    // loop has been idle for two of the heap's looks (HeapTrim): what it
    // holds is measured once that has happened (or after 3 s), as an
    // administrator finds it, and what it held before is said beside it.
    Bench::Pump(500);
    const long rssBeforeSettling = Bench::RssKiB();
    const long trimsBeforeSettling = HeapTrim::TrimCount();
    const auto settleStart = Clock::now();
    PumpUntil(ws, [&] { return HeapTrim::TrimCount() > trimsBeforeSettling; }, 3);
    const double settledMs = std::chrono::duration<double, std::milli>(Clock::now() - settleStart).count();
    const long rssAfterLogon = Bench::RssKiB();
    std::printf("service memory after the first logon: %ld KiB, %.1f KiB per workstation above the empty service "
                "(target at most %.0f); heap trimmed %ld times so far; %s\n",
                rssAfterLogon, static_cast<double>(rssAfterLogon - rssEmpty) / count, target.rssKiBPerWorkstation,
                HeapTrim::TrimCount(), Load().c_str());
    std::printf("  measured %.0f ms after the logon's first half second, when %s; before it %.1f KiB per workstation\n",
                settledMs, HeapTrim::TrimCount() > trimsBeforeSettling ? "the service had trimmed its heap"
                                                                        : "no trim had come",
                static_cast<double>(rssBeforeSettling - rssEmpty) / count);
    // What the first logon read in of the program and its libraries does not
    // grow with the site: said apart from what the workstations hold.
    const long rssFileGrown = Bench::RssKiB("RssFile:") - rssFileEmpty;
    const long long sqliteGrown = (sqlite3_memory_used() - sqliteEmpty) / 1024;
    std::printf("  of which the program's and libraries' pages read in: %ld KiB; SQLite's memory (its page cache "
                "above all) %lld KiB; the rest %.1f KiB per workstation\n",
                rssFileGrown, sqliteGrown,
                static_cast<double>(rssAfterLogon - rssEmpty - rssFileGrown - sqliteGrown) / count);
    // Blocks freed and kept by the allocator count in the memory until a trim
    // gives their pages back (trimmed pages still count as free here).
    std::printf("  the heap's free blocks: %+lld KiB since the empty service; heap trimmed %ld times\n",
                (static_cast<long long>(::mallinfo2().fordblks) - static_cast<long long>(heapFreeEmpty)) / 1024,
                HeapTrim::TrimCount());
    PrintWorkstationsMemory(ws, count);
    bystander.TakeWorstMs();
    bool met = firstLogon <= target.firstLogonS && loginStatements <= target.statementsPerWorkstation &&
               static_cast<double>(rssAfterLogon - rssEmpty) / count <= target.rssKiBPerWorkstation;

    // The messages the workstations received and sent so far.
    auto askMessages = [&] {
        ws.received = ws.sent = -1;
        const ssize_t asked = ::write(ws.in, "messages\n", 9);
        (void)asked;
        PumpUntil(ws, [&] { return ws.received >= 0; }, 10);
        return std::pair<int64_t, int64_t>{ws.received, ws.sent};
    };

    auto round = [&](const char* what, const std::function<void()>& change, const std::function<bool()>& done,
                     const std::function<int64_t()>& lastEvent, double targetSeconds) {
        ws.updated.clear();
        ws.deployed.clear();
        const auto messagesBefore = askMessages();
        const uint64_t statementsBefore = Jet::Statement::RunCount();
        StatementTally tally;
        tally.Start();
        const double cpuBefore = Bench::ThreadCpuSeconds();
        const long rssBefore = Bench::RssKiB();
        PerfControl(what, "enable");
        change();
        const int64_t debounceEnd = NowNs() + 2000LL * 1000000;
        const bool finished = PumpUntil(ws, done, 120);
        PerfControl(what, "disable");
        const double seconds = finished ? static_cast<double>(lastEvent() - debounceEnd) / 1e9 : -1;
        const double cpu = Bench::ThreadCpuSeconds() - cpuBefore;
        const uint64_t statements = Jet::Statement::RunCount() - statementsBefore;
        tally.Finish(count);
        const int64_t stall = bystander.TakeWorstMs();
        const auto messagesAfter = askMessages();
        std::printf("\n(%s)\n  %.2f s from the end of the debounce (target at most %.0f s)\n", what, seconds, targetSeconds);
        std::printf("  messages per workstation: %.1f from the service, %.1f to it\n",
                    static_cast<double>(messagesAfter.first - messagesBefore.first) / count,
                    static_cast<double>(messagesAfter.second - messagesBefore.second) / count);
        std::printf("  %llu statements, %.1f per workstation; service thread %.2f s CPU, %.2f ms per workstation\n",
                    static_cast<unsigned long long>(statements), static_cast<double>(statements) / count, cpu,
                    cpu * 1000.0 / count);
        std::printf("  service memory %ld KiB (%+ld KiB); longest stall (bystander PONG) %lld ms; %s\n", Bench::RssKiB(),
                    Bench::RssKiB() - rssBefore, static_cast<long long>(stall), Load().c_str());
        return finished && seconds <= targetSeconds ? stall : -1;
    };

    // (a) A description edit: nothing changes for anyone.
    const int64_t stallA = round(
        "a: a change with no effect",
        [&] {
            Globals::ExecuteSQL("UPDATE Frontends SET FrontendDescription = 'edited' WHERE FrontendID = ?", {int64_t{frontendIDs[1]}});
            form->AddPendingFrontendUpdate(frontendIDs[1]);
        },
        [&] { return static_cast<int>(ws.updated.size()) >= count; }, [&] { return *std::max_element(ws.updated.begin(), ws.updated.end()); },
        target.noEffectS);
    met = met && stallA >= 0 && stallA <= target.noEffectStallMs;

    // (b) A new released version of a frontend for everyone.
    const int64_t stallB = round(
        "b: a new released version (3 files of 64 KiB) for everyone",
        [&] {
            const int32_t fid = frontendIDs[0];
            const int32_t vid = Insert("INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber, Released) VALUES (?, '4.0.0', 1)",
                                       {int64_t{fid}}, "SELECT MAX(FrontendVersionID) FROM FrontendVersions");
            const fs::path folder = repository / std::to_string(fid) / std::to_string(vid);
            fs::create_directories(folder);
            for (const char* name : {"app.mdb", "data1.bin", "data2.bin"}) {
                std::string bytes(65536, '\0');
                for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + name[4]) & 0xFF);
                std::ofstream(folder / name, std::ios::binary) << bytes;
                if (std::string(name) != "app.mdb")
                    Globals::ExecuteSQL("INSERT INTO FrontendVersionFiles (FrontendVersionID, Filename, MD5Hash) VALUES (?, ?, ?)",
                                        {int64_t{vid}, name, Md5Digest::HexOf(bytes)});
            }
            form->AddPendingFrontendUpdate(fid);
        },
        [&] { return static_cast<int>(ws.deployed.size()) >= count * UsersPerWorkstation; },
        [&] { return *std::max_element(ws.deployed.begin(), ws.deployed.end()); }, target.newVersionS);
    met = met && stallB >= 0;

    if (servesComparedStorms)
        met = ServeComparedStorms(ws, bystander, count, target) && met;
    else
        met = RunStormsInTurn(ws, bystander, count, target, overflowsAtStart, comparing ? &compared : nullptr) && met;

    // The last storm's links are held (a secure site's when the last trial
    // ended with (d)): what each costs the service while it is held, once
    // the heap has been given back as after the first logon.
    const long trimsAfterStorms = HeapTrim::TrimCount();
    PumpUntil(ws, [&] { return HeapTrim::TrimCount() > trimsAfterStorms; }, 3);
    const long rssAfterStorms = Bench::RssKiB();
    std::printf("\nservice memory after the storms, the last one's links held: %ld KiB, %.1f KiB per workstation above "
                "the empty service (after the first logon %.1f); %s\n",
                rssAfterStorms, static_cast<double>(rssAfterStorms - rssEmpty) / count,
                static_cast<double>(rssAfterLogon - rssEmpty) / count, Load().c_str());
    std::printf("after the storms, ");
    PrintWorkstationsMemory(ws, count);
    std::printf("\ntargets %s\n", met ? "met" : "NOT MET");
    bystander.stop = true;
    ::close(ws.in);
    while (bystander.thread.joinable()) {
        Bench::Pump(20);
        if (bystander.stop) bystander.thread.join();
    }
    ::waitpid(ws.pid, nullptr, 0);
    form->Unload();
    Bench::Pump(200);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return met ? 0 : 1;
}
