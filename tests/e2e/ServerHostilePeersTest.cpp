// The server service against hostile peers and exhausted limits: log floods,
// a locator used as a reflector, descriptors used up, oversized fields, secrets
// and line breaks in what peers send, a full disk.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LinkFlood.h"
#include "MessageFlood.h"
#include "ServerMachine.h"
#include "UtilMessage.h"
#include "GlobalsChecksum.h"
#include "GlobalsLog.h"

using Probe::WorkstationInfo;
using Probe::WorkstationPeer;
namespace fs = std::filesystem;

namespace {
const std::string NUL(1, '\0');

uintmax_t FileSize(const std::string& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// A UDP socket bound to a loopback address of its own (127.0.0.x), so that
// its requests count as another source's.
class UdpSender {
public:
    explicit UdpSender(const std::string& source = "127.0.0.1") {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = ::inet_addr(source.c_str());
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    ~UdpSender() { ::close(m_fd); }
    void Send(int port, const std::string& data) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = ::inet_addr("127.0.0.1");
        ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Replies that arrive within timeoutMs.
    int CountReplies(int timeoutMs) {
        int replies = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return replies;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return replies;
            char buffer[65536];
            if (::recv(m_fd, buffer, sizeof buffer, 0) > 0) ++replies;
        }
    }
    // Sends PING and waits for its PONG: every datagram sent to the port
    // before it has been handled then.
    bool Ping(int port, int timeoutMs = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            Send(port, Util::BuildMessage("", "PING", "sync"));
            if (CountReplies(200) > 0) return true;
        }
        return false;
    }

private:
    int m_fd = -1;
};

// A connection that sends one raw frame and closes.
void SendOneFrame(int port, const std::string& message) {
    WorkstationPeer peer;
    if (peer.Connect("127.0.0.1", port)) peer.SendRaw(message);
}
}  // namespace

TEST(ServerHostilePeers, FloodsOfUnverifiedPeersBarelyGrowTheLog) {
    ServerMachine server(std::map<std::string, std::string>{{"TESSALY_TIME_SCALE", "0.05"}});
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::string logPath = server.Machine().BinDir() + "/QAVServer.log";
    const uintmax_t before = FileSize(logPath);

    // 30,000 datagrams of 1,400 bytes that are not printable.
    std::string junk;
    for (int i = 0; i < 1400; ++i) junk.push_back(static_cast<char>(1 + i % 31));
    UdpSender flood;
    for (int i = 0; i < 30000; ++i) {
        flood.Send(server.Port(), junk);
        // Now and then wait until the service has handled what was sent, so
        // that the datagrams are not lost in the kernel instead.
        if (i % 500 == 499) {
            ASSERT_TRUE(UdpSender("127.0.0." + std::to_string(2 + i / 500)).Ping(server.Port()));
        }
    }
    // 10,000 invalid handshakes.
    const std::string badHello = NUL + "HELLO" + NUL + "XYZ" + NUL + "CLIENT" + NUL + "1.0.0";
    for (int i = 0; i < 10000; ++i) SendOneFrame(server.Port(), badHello);
    // From an address of its own: the closes of the handshakes above may still
    // wait in the service's queue, and until then they count against the
    // share of 127.0.0.1.
    WorkstationPeer last;
    const int fd = ConnectFrom("127.0.0.200", server.Port());
    ASSERT_GE(fd, 0);
    last.Adopt(fd);
    ASSERT_TRUE(last.Login(WorkstationInfo{}));

    EXPECT_TRUE(server.WaitLog("Workstation connected: PROBE"));
    const uintmax_t grown = FileSize(logPath) - before;
    EXPECT_LT(grown, uintmax_t{2} << 20) << "the log grew by " << grown << " bytes";
    EXPECT_FALSE(server.LogHas("Trimming log file"));
    // What was held back is told when the minute ends, or when the service stops.
    ASSERT_TRUE(server.Stop());
    EXPECT_TRUE(server.LogHas(" similar lines suppressed (peers that have not logged in)"));
    EXPECT_TRUE(server.LogHas(" lines from 127.0.0.1 not written"));
}

// Logged-in workstations share their address's log budget with its other
// links, and all addresses together share one: a flood of unknown commands
// from 40 of them leaves the service's start-up block and the lines of the
// other workstations in the log, and the late comer's lines are written too.
TEST(ServerHostilePeers, AFloodOfLoggedInWorkstationsKeepsTheStartUpBlockAndOtherWorkstationsLines) {
    ServerMachine server;
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::string logPath = server.Machine().BinDir() + "/QAVServer.log";
    const auto workstation = [](const std::string& computer, int n) {
        WorkstationInfo info;
        char uuid[64];
        std::snprintf(uuid, sizeof uuid, "{6F9619FF-8B86-D011-B42D-%012d}", n);
        info.uuid = uuid;
        info.computer = computer;
        return info;
    };
    const auto loggedIn = [&](const std::string& source, const WorkstationInfo& info) {
        auto peer = std::make_unique<WorkstationPeer>();
        const int fd = ConnectFrom(source, server.Port());
        if (fd >= 0) peer->Adopt(fd);
        return fd >= 0 && peer->Login(info) ? std::move(peer) : nullptr;
    };
    auto honest = loggedIn("127.0.0.100", workstation("HONEST", 1));
    ASSERT_TRUE(honest) << server.Log();
    ASSERT_TRUE(server.WaitLog("Workstation connected: HONEST"));
    const uintmax_t before = FileSize(logPath);

    std::vector<std::unique_ptr<WorkstationPeer>> flood;
    for (int i = 0; i < 40; ++i) {
        flood.push_back(loggedIn("127.0.1." + std::to_string(i + 1), workstation("FLOOD" + std::to_string(i), 100 + i)));
        ASSERT_TRUE(flood.back()) << "workstation " << i;
    }
    const std::string unknown = Util::BuildMessage("", "NO_SUCH_COMMAND_" + std::string(100, 'X'), "");
    const std::string frames = Frames(unknown, 5000);
    for (const auto& peer : flood) ASSERT_TRUE(WriteAllTo(peer->Fd(), frames));
    // A link's commands have all been handled once its ping is answered.
    for (const auto& peer : flood) {
        ASSERT_TRUE(peer->SendMessage("", "PING", {"1"}));
        ASSERT_TRUE(peer->ReceiveCommand("PONG", 120000)) << server.Log().substr(server.Log().size() - 2000);
    }
    auto late = loggedIn("127.0.0.101", workstation("LATE", 2));
    ASSERT_TRUE(late);
    EXPECT_TRUE(server.WaitLog("Workstation connected: LATE"));

    const uintmax_t grown = FileSize(logPath) - before;
    EXPECT_LT(grown, 2 * Globals::PeerLogBytesOfAll + 64 * 1024) << "the log grew by " << grown << " bytes";
    EXPECT_FALSE(server.LogHas("Trimming log file"));
    for (const std::string& line :
         {std::string(" starting ("), std::string("Command line parameters: -service_mode"),
          std::string("Running as user: "), std::string("Operating system: "), std::string(Globals::BuiltInKeysWarning),
          std::string("Initializing service"), std::string("Service started"),
          std::string("Workstation connected: HONEST")})
        EXPECT_TRUE(server.LogHas(line)) << line;
    // What was held back is told: the largest counts by address, the rest together.
    ASSERT_TRUE(server.Stop());
    EXPECT_TRUE(server.LogHas(" lines from 127.0.1.")) << server.Log().substr(server.Log().size() - 3000);
    EXPECT_TRUE(server.LogHas(" other peers not written"));
}

// What the link layer says of a link that breaks the rules (a bad frame, a
// failed handshake) is charged to the link's address as well: links that
// each send a bad frame and go add no more than that address's budget.
TEST(ServerHostilePeers, LinksThatSendBadFramesWriteWithinTheirAddressBudget) {
    ServerMachine server;
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::string logPath = server.Machine().BinDir() + "/QAVServer.log";
    const uintmax_t before = FileSize(logPath);
    const std::string negativeLength("\xff\xff\xff\xff", 4);
    for (int i = 0; i < 4000; ++i) {
        WorkstationPeer peer;
        const int fd = ConnectFrom("127.0.0.30", server.Port());
        ASSERT_GE(fd, 0) << i;
        peer.Adopt(fd);
        ASSERT_TRUE(peer.WriteBytes(negativeLength)) << i;
        ASSERT_TRUE(peer.WaitClosed()) << i;
    }
    ASSERT_TRUE(server.Stop());
    const uintmax_t grown = FileSize(logPath) - before;
    EXPECT_LT(grown, Globals::PeerLogBytesPerMinute + 32 * 1024) << "the log grew by " << grown << " bytes";
    EXPECT_TRUE(server.LogHas(" lines from 127.0.0.30 not written"));
}

TEST(ServerHostilePeers, TheLocatorAnswersOneSourceAtALimitedRate) {
    ServerMachine server;
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(Probe::UdpRequest("127.0.0.1", server.Port(), "", "LOCATE", {}));
    UdpSender reflector("127.0.0.9");
    for (int i = 0; i < 200; ++i) reflector.Send(server.Port(), Util::BuildMessage("", "LOCATE", ""));
    const int replies = reflector.CountReplies(500);
    EXPECT_GE(replies, 1);
    EXPECT_LE(replies, 35);
    // Another address is answered meanwhile.
    EXPECT_TRUE(UdpSender("127.0.0.10").Ping(server.Port()));
}

TEST(ServerHostilePeers, UsedUpDescriptorsLeaveNoLastingHarm) {
#ifdef __SANITIZE_ADDRESS__
    // Seen in the sanitized build: the service ended at the first event after
    // its last descriptor went, on a "member call ... invalid vptr" report.
    GTEST_SKIP() << "a sanitized service cannot run without a free descriptor: its type check opens a pipe to read "
                    "each object's type it has not cached, and takes a failed pipe for a broken object";
#endif
    // At 1/5 the interface table is read every 1000 ms.
    ServerMachine server(std::map<std::string, std::string>{{"TESSALY_TIME_SCALE", "0.2"}});
    ASSERT_TRUE(server.Start()) << server.Log();
    const int pid = server.Machine().ServicePid("QAVServer");
    ASSERT_GT(pid, 0);
    rlimit raised{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &raised), 0);
    EXPECT_EQ(raised.rlim_cur, raised.rlim_max) << "the service takes its hard descriptor limit";
    // Links that have not logged in cannot use the descriptors up (their
    // bounds make room by closing older ones): the limit is lowered to what
    // the service holds already, so that no descriptor is left.
    size_t open = 0;
    for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++open;
    const rlimit none{open, raised.rlim_max};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &none, nullptr), 0) << "needs permission to limit the service";

    // Connections that find no descriptor, held for several interface
    // checks; from ten addresses, each within what one address may hold
    // before its login.
    std::vector<int> held;
    for (int i = 0; i < 700; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 20 + static_cast<uint32_t>(i / 70));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(server.Port()));
        to.sin_addr.s_addr = ::inet_addr("127.0.0.1");
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        held.push_back(fd);
    }
    EXPECT_TRUE(server.WaitLog("Out of descriptors, connection refused"))
        << server.Log().substr(server.Log().size() > 3000 ? server.Log().size() - 3000 : 0);
    // Connections beyond the limit are closed by the service, not left waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool refusedSeen = false;
    while (!refusedSeen && std::chrono::steady_clock::now() < deadline) {
        for (int fd : held) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                char c;
                if (::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) refusedSeen = true;
            }
        }
        if (!refusedSeen) ::poll(nullptr, 0, 50);
    }
    EXPECT_TRUE(refusedSeen);
    // Several interface checks pass while no descriptor is left.
    const auto hold = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < hold) ::poll(nullptr, 0, 100);
    const rlimit some{512, raised.rlim_max};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &some, nullptr), 0);
    for (int fd : held) ::close(fd);

    // Within one interface-table period the locator answers again, and a
    // workstation logs in.
    EXPECT_TRUE(Probe::UdpRequest("127.0.0.1", server.Port(), "", "LOCATE", {}, 3000))
        << server.Log().substr(server.Log().size() > 6000 ? server.Log().size() - 6000 : 0);
    WorkstationPeer peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", server.Port()));
    EXPECT_TRUE(peer.Login(WorkstationInfo{}));
    EXPECT_FALSE(server.LogHas("Failed to reinitialize BroadcastUDP"));
}

TEST(ServerHostilePeers, OversizedFieldsSecretsAndLineBreaksFromAWorkstation) {
    ServerMachine server;
    ASSERT_TRUE(server.Start()) << server.Log();

    // A computer name of 400,000 characters is refused by the row update.
    const uintmax_t before = FileSize(server.DatabaseFile()) + FileSize(server.DatabaseFile() + "-wal");
    {
        WorkstationInfo huge;
        huge.computer = std::string(400000, 'N');
        WorkstationPeer peer;
        ASSERT_TRUE(peer.Connect("127.0.0.1", server.Port()));
        EXPECT_FALSE(peer.Login(huge));
        EXPECT_TRUE(peer.WaitClosed());
    }
    EXPECT_TRUE(server.WaitLog(": Closing connection: Error processing message: The field is too small to accept the "
                               "amount of data you attempted to add. Try inserting or pasting less data."));
    EXPECT_TRUE(server.Query("SELECT WorkstationID FROM Workstations").empty());
    const uintmax_t after = FileSize(server.DatabaseFile()) + FileSize(server.DatabaseFile() + "-wal");
    EXPECT_LT(after, before + 100000) << "the repository grew from " << before << " to " << after;

    // A name with a line break and bytes that are not UTF-8 is logged on one
    // line and stored as UTF-8; the login token is not traced.
    WorkstationInfo odd;
    odd.uuid = "{22222222-3333-4444-5555-666666666666}";
    odd.computer = "PC\r\n2026-01-01 00:00:00 [Server Service 1] forged \xFF";
    WorkstationPeer peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", server.Port()));
    const auto challenge = peer.Hello();
    ASSERT_TRUE(challenge);
    const auto fields = Probe::LoginFields(odd, *challenge);
    ASSERT_TRUE(peer.SendMessage("", "LOGIN", fields));
    ASSERT_TRUE(peer.ReceiveCommand("LOGIN_OK"));
    const std::string logged = "PC\\r\\n2026-01-01 00:00:00 [Server Service 1] forged \xEF\xBF\xBD";
    EXPECT_TRUE(server.WaitLog("Workstation connected: " + logged));
    const auto messages = server.LogMessages();
    for (const auto& m : messages) EXPECT_NE(m, "forged \xFF") << "a forged line";
    EXPECT_EQ(server.Query("SELECT ComputerName FROM Workstations"),
              std::vector<std::string>{"PC\r\n2026-01-01 00:00:00 [Server Service 1] forged \xEF\xBF\xBD"});
    EXPECT_FALSE(server.LogHas(fields[0])) << "the login token is in the log";
    EXPECT_TRUE(server.LogHas("<-- \\x00LOGIN\\x00********\\x00" + WorkstationInfo{}.uuid + "\\x00NNN"));
}

TEST(ServerHostilePeers, AFullDiskRefusesLoginsButNotTheService) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    ServerMachine server(std::map<std::string, std::string>{{"TESSALY_TIME_SCALE", "0.05"}});
    // The repository (beside the executable by default) on a disk of its own.
    const std::string repository = server.Machine().BinDir() + "/Frontends";
    fs::create_directories(repository);
    if (::mount("tmpfs", repository.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{repository};
    ASSERT_TRUE(server.Start()) << server.Log();
    WorkstationPeer first;
    ASSERT_TRUE(first.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(first.Login(WorkstationInfo{}));

    // Fill the disk to the last byte.
    const std::string filler = repository + "/filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), block.size())) {
        }
    }
    {
        std::ofstream out(filler, std::ios::binary | std::ios::app);
        while (out.put('f')) {
        }
    }

    // New workstations are refused while no row can be written; the service stays.
    int refused = 0;
    for (int i = 0; i < 100 && refused == 0; ++i) {
        WorkstationInfo info;
        char uuid[64];
        std::snprintf(uuid, sizeof uuid, "{AAAAAAAA-0000-0000-0000-%012d}", i);
        info.uuid = uuid;
        info.computer = "FULL" + std::to_string(i);
        WorkstationPeer peer;
        ASSERT_TRUE(peer.Connect("127.0.0.1", server.Port())) << server.Log();
        if (!peer.Login(info)) ++refused;
    }
    EXPECT_EQ(refused, 1);
    EXPECT_GT(server.Machine().ServicePid("QAVServer"), 0);
    ASSERT_TRUE(first.SendMessage("", "PING", {"still"}));
    EXPECT_TRUE(first.ReceiveCommand("PONG"));

    // Space comes back: the next login succeeds and its row is there.
    fs::remove(filler);
    WorkstationInfo later;
    later.uuid = "{BBBBBBBB-0000-0000-0000-000000000001}";
    later.computer = "LATER";
    WorkstationPeer peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", server.Port()));
    EXPECT_TRUE(peer.Login(later)) << server.Log();
    const auto names = server.Query("SELECT ComputerName FROM Workstations");
    EXPECT_NE(std::find(names.begin(), names.end(), "LATER"), names.end());
    EXPECT_FALSE(server.LogHas("Service terminating due to above error"));
    EXPECT_GT(server.Machine().ServicePid("QAVServer"), 0);
}

TEST(ServerHostilePeers, LocalUsersOutsideTheAdministratorsGroupCannotReadTheRepositoryOrTheLog) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run commands as a spare uid";
    ServerMachine server;
    ::chmod(server.Machine().Root().c_str(), 0755);
    ASSERT_TRUE(server.Start()) << server.Log();
    WorkstationPeer peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(peer.Login(WorkstationInfo{}));

    const std::string database = server.DatabaseFile();
    const std::string log = server.Machine().BinDir() + "/QAVServer.log";
    struct Expected {
        std::string path;
        mode_t mode;
    };
    // The administrators group is the group of gid 0 unless a setting names another.
    for (const Expected& e : {Expected{database, 0660}, Expected{database + "-wal", 0660},
                              Expected{database + "-shm", 0660}, Expected{log, 0640},
                              Expected{server.Machine().Root() + "/run/access-tessaly/QAVServer.pid", 0644}}) {
        struct stat info {};
        ASSERT_EQ(::stat(e.path.c_str(), &info), 0) << e.path;
        EXPECT_EQ(info.st_mode & 07777, e.mode) << e.path;
        EXPECT_EQ(info.st_uid, 0u) << e.path;
        EXPECT_EQ(info.st_gid, 0u) << e.path;
    }
    struct stat folder {};
    ASSERT_EQ(::stat(fs::path(database).parent_path().c_str(), &folder), 0);
    EXPECT_TRUE(folder.st_mode & S_ISGID);

    auto runAs = [](const std::string& groups, const std::string& command) {
        const std::string line = "setpriv --reuid=65534 --regid=65534 " + groups + " -- sh -c '" + command + "'";
        return std::system(line.c_str());
    };
    EXPECT_NE(runAs("--clear-groups", "cat \"" + database + "\" > /dev/null 2>&1"), 0);
    EXPECT_NE(runAs("--clear-groups", "cat \"" + log + "\" > /dev/null 2>&1"), 0);
    EXPECT_EQ(runAs("--groups=0", "cat \"" + database + "\" \"" + log + "\" > /dev/null && test -w \"" + database +
                                      "\" && test -w \"" + database + "-wal\""),
              0);
}
