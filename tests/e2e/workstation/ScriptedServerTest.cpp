// The client service (a process) against a scripted server: the file and
// permission orders as the dispatcher answers them, the paths it refuses,
// and the file download's resume rules and faults.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "CachedVersion.h"
#include "CompressedTransfers.h"
#include "EncodedFile.h"
#include "FrameEncoder.h"
#include "Md5Digest.h"
#include "RegistryKeys.h"
#include "ServerPeer.h"
#include "UniqueFd.h"
#include "UtilMessage.h"
#include "support/FileText.h"
#include "support/NssWrapper.h"
#include "support/MachineRootPlaces.h"

namespace {
using Probe::Message;

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

class ScriptedServer : public ::testing::Test {
protected:
    void SetUp() override {
        m_client = std::make_unique<ClientMachine>();
        ASSERT_TRUE(m_server.Listen(m_client->Machine().ServerPort(), "127.0.0.1"));
        m_template = TemplateFolder(*m_client, 12, 3);
        m_frontends = MachineRootPlaces::Workstation(m_client->Machine().Root()) + "Frontends/";
        PrepareCachedVersion(*m_client, 12, 3);
        std::filesystem::create_directories(m_template);
        ASSERT_TRUE(m_client->Start()) << m_client->Log();
        Connect();
    }
    void Connect() {
        ASSERT_TRUE(m_server.Accept(30000)) << m_client->Log();
        const auto login = m_server.Login();
        ASSERT_TRUE(login.has_value()) << m_client->Log();
        m_login = *login;
        // The report that follows the login is not this test's business.
        ASSERT_TRUE(Link().ReceiveCommand("CURRENT_FRONTENDS_END", 10000).has_value()) << m_client->Log();
    }
    Probe::WorkstationPeer& Link() { return m_server.Link(); }

    // Sends an order and returns the replies that come within the time.
    std::vector<Message> Order(const std::string& context, const std::string& cmd,
                               const std::vector<std::string>& params, size_t expected = 1) {
        EXPECT_TRUE(Link().SendMessage(context, cmd, params));
        std::vector<Message> replies;
        while (replies.size() < expected) {
            auto message = NextReply(10000);
            if (!message) break;
            replies.push_back(*message);
        }
        return replies;
    }
    // The next message other than the client's keep-alive pings, which are answered.
    std::optional<Message> NextReply(int timeoutMs) {
        for (;;) {
            auto message = Link().Receive(timeoutMs);
            if (!message || message->cmd != "PING") return message;
            Link().SendMessage(message->context, "PONG", {});
        }
    }
    std::vector<Message> Transfer(const std::string& cmd, const std::vector<std::string>& params) {
        return Order("FILE_UPLOAD", cmd, params);
    }
    static std::string Text(const std::vector<Message>& replies) {
        std::string text;
        for (const Message& m : replies) {
            text += m.context + "|" + m.cmd;
            for (const std::string& field : m.Fields()) text += "|" + field;
            text += "\n";
        }
        return text;
    }

    Probe::ServerPeer m_server;
    std::unique_ptr<ClientMachine> m_client;
    std::string m_template;
    std::string m_frontends;
    std::vector<std::string> m_login;  // the fields of the workstation's last "LOGIN"
};

// Files sent encoded by a server that announced it: version 2 of app.mdb
// from version 1, which the workstation holds beside it as old.mdb.
class EncodedFromScriptedServer : public ScriptedServer {
protected:
    void SetUp() override {
        m_server.transfers = CompressedTransfers::Announcement;
        ScriptedServer::SetUp();
        m_target = m_template + "app.mdb";
        m_base = m_template + "old.mdb";
        m_old = RandomLike(3 << 20, 1);
        // A stretch of noise in the middle: the patch spans a few blocks.
        m_new = m_old;
        m_new.replace(1 << 20, 300000, RandomBytes(300000, 2));
        m_frame = MakeFrame(m_new, m_old);
        ASSERT_GT(m_frame.size(), 4u * 65536);
    }

    // Bytes that compress as a database does: rows among noise.
    static std::string RandomLike(size_t size, unsigned seed) {
        std::string bytes;
        const std::string noise = RandomBytes(size / 4, seed);
        for (size_t row = 0; bytes.size() < size; ++row) {
            bytes += "row " + std::to_string(row * 7919 % 100003) + " customer " + std::to_string(row % 97) + ";";
            if (row % 8 == 0) bytes += noise.substr((row * 64) % (noise.size() - 64), 32);
        }
        bytes.resize(size);
        return bytes;
    }
    std::string MakeFrame(const std::string& file, const std::string& base) {
        const std::string folder = m_client->Machine().Root() + "/frames/";
        std::filesystem::create_directories(folder);
        WriteFileText(folder + "file", file);
        WriteFileText(folder + "base", base);
        const UniqueFd in(::open((folder + "file").c_str(), O_RDONLY | O_CLOEXEC)),
            old(::open((folder + "base").c_str(), O_RDONLY | O_CLOEXEC)),
            out(::open((folder + "frame").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        EXPECT_EQ(FrameEncoder::Encode(in.Get(), old.Get(), out.Get()).error, "");
        return ReadFileText(folder + "frame");
    }
    // The encoded "FILE_BEGIN" of the patch.
    std::vector<std::string> Begin() const {
        return {m_target, std::to_string(m_new.size()), "1", CompressedTransfers::Patch, std::to_string(m_frame.size()),
                Md5Digest::HexOf(m_new), Md5Digest::HexOf(m_frame), m_base, Md5Digest::HexOf(m_old)};
    }
    // Serves a transfer as the server does: "FILE_BEGIN", then a block of
    // the frame from each position the workstation asks for, until it ends
    // the transfer; its answers (without the pings), none more once the link went.
    std::vector<Message> Serve(const std::vector<std::string>& begin, const std::string& bytes) {
        std::vector<Message> replies;
        if (!Link().SendMessage("FILE_UPLOAD", "FILE_BEGIN", begin)) return replies;
        for (;;) {
            const std::optional<Message> reply = NextReply(30000);
            if (!reply) return replies;
            replies.push_back(*reply);
            if (reply->cmd != "FILE_BEGIN_OK" && reply->cmd != "FILE_MORE") return replies;
            const size_t at = std::stoull(reply->Fields().at(0));
            Link().SendRaw(std::string("FILE_UPLOAD") + '\0' + "FILE_DATA" + '\0' + bytes.substr(at, 65536));
        }
    }
    // The names in the template folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_template)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string FrameName() const { return EncodedFile::FrameName("app.mdb", Md5Digest::HexOf(m_frame)); }

    std::string m_target, m_base, m_old, m_new, m_frame;
};

TEST_F(ScriptedServer, OrdersAndTheirReplies) {
    const std::string file = m_template + "a.mdb";
    WriteFileText(file, "0123456789");
    const std::string md5 = RunCommand("md5sum " + ShellQuote(file)).substr(0, 32);
    for (const char* name : {"x1.mdb", "x2.mdb", "x3.mdb"}) WriteFileText(m_template + name, name);
    const std::string internal = "QAV-INTERNAL\\";
    struct Case {
        std::string cmd;
        std::vector<std::string> params;
        std::string replies;  // "ctx|COMMAND|field..." lines
        size_t count = 1;
    };
    const auto invalid = [](const std::string& cmd, const std::vector<std::string>& params) {
        std::string line = "c1|GENERAL_ERROR|87|Invalid parameters|" + cmd;
        for (const auto& p : params) line += "|" + p;
        return line + "\n";
    };
    const std::vector<Case> cases = {
        {"ACL_ADD", {file, internal + "Everyone", "0"}, invalid("ACL_ADD", {file, internal + "Everyone", "0"})},
        {"MKDIR", {""}, "c1|GENERAL_ERROR|87|Invalid parameters|MKDIR\n"},
        {"GET_FILE_INFO", {file, "-1"}, invalid("GET_FILE_INFO", {file, "-1"})},
        {"ACL_OWNER", {file}, invalid("ACL_OWNER", {file})},
        {"CREATE_SHORTCUT", {file, file, ""}, invalid("CREATE_SHORTCUT", {file, file, ""})},
        {"ACL_OWNER", {file, internal + "Nobody"},
         "c1|GENERAL_ERROR|87|Invalid parameter, unrecognised internal name: Nobody|ACL_OWNER|" + file + "|" +
             internal + "Nobody\n"},
        {"GET_FILE_MD5", {file}, "c1|FILE_MD5|" + file + "|" + md5 + "\n"},
        {"GET_FILE_MD5", {m_template + "gone"}, "c1|FILE_MD5|" + m_template + "gone\n"},
        {"CREATE_DIRECTORY", {m_template}, "c1|GENERAL_SUCCESS|CREATE_DIRECTORY|" + m_template + "\n"},
        {"GET_FILE_INFO", {m_template + "x*.mdb", "0"}, "", 1},
        {"GET_FILE_INFO", {m_template + "x*.mdb", "1"}, "", 4},
        {"GET_FILE_INFO", {m_template + "none*", "0"}, "c1|FILE_INFO\n"},
        {"GET_FILE_INFO", {m_template + "none*", "1"}, "c1|FILE_INFO_END\n"},
        {"MKDIR", {"/etc/x"}, "c1|GENERAL_ERROR|5|Access is denied.|MKDIR|/etc/x\n"},
    };
    for (const Case& c : cases) {
        const std::vector<Message> replies = Order("c1", c.cmd, c.params, c.count);
        if (!c.replies.empty()) {
            EXPECT_EQ(Text(replies), c.replies) << c.cmd;
        } else {
            ASSERT_EQ(replies.size(), c.count) << c.cmd;
            for (size_t i = 0; i < c.count; ++i) {
                EXPECT_EQ(replies[i].cmd, i + 1 < 4 ? "FILE_INFO" : "FILE_INFO_END") << c.cmd;
            }
        }
    }
    EXPECT_FALSE(Exists("/etc/x"));
    // Nothing more came.
    EXPECT_FALSE(NextReply(300).has_value());

    // A shortcut to a missing target: the run-time error reply.
    const std::vector<Message> shortcut =
        Order("c2", "CREATE_SHORTCUT", {m_template + "s.desktop", m_template + "missing.exe", "", ""});
    ASSERT_EQ(shortcut.size(), 1u);
    EXPECT_EQ(shortcut[0].cmd, "GENERAL_ERROR");
    EXPECT_EQ(shortcut[0].Fields().at(0), "53");
    EXPECT_EQ(shortcut[0].Fields().at(1).rfind("Error in frmClientService.m_sckServer_MessageReceived: Error #53", 0),
              0u)
        << shortcut[0].Fields().at(1);

    if (::geteuid() == 0) {
        EXPECT_EQ(Text(Order("c3", "ACL_ADD", {file, internal + "everyone", "1179817"})),
                  "c3|GENERAL_SUCCESS|ACL_ADD|" + file + "|" + internal + "everyone|1179817\n");
        EXPECT_EQ(Order("c3", "ACL_ADD", {file, "qav-internal\\Everyone", "1179817"}).at(0).Fields().at(0), "1332");
        EXPECT_EQ(Order("c3", "ACL_OWNER", {file, internal + "Administrators"}).at(0).cmd, "GENERAL_SUCCESS");
        EXPECT_TRUE(m_client->LogHas("Administrators group is Administrators")) << m_client->Log();
        // A link in the folder: refused, its target untouched.
        const std::string outside = m_client->Machine().Root() + "/outside.txt";
        WriteFileText(outside, "secret");
        ::chmod(outside.c_str(), 0600);
        ASSERT_EQ(::symlink(outside.c_str(), (m_template + "link.mdb").c_str()), 0);
        EXPECT_EQ(Order("c4", "ACL_ADD", {m_template + "link.mdb", internal + "Everyone", "2032127"})
                      .at(0)
                      .Fields()
                      .at(0),
                  "5");
        EXPECT_EQ(RunCommand("getfacl --omit-header --absolute-names " + ShellQuote(outside)),
                  "user::rw-\ngroup::---\nother::---\n\n");
    }
}

TEST_F(ScriptedServer, DownloadResumesAndRewritesAsThePartialFileSays) {
    const std::string target = m_template + "app.mdb";
    const std::string partial = m_template + ".app.mdb.qavpart";
    const std::string content = RandomBytes(5000, 1);
    WriteFileText(target, "old version");
    WriteFileText(partial, content.substr(0, 1000));
    EXPECT_EQ(Text(Transfer("FILE_BEGIN", {target, "5000", "1"})), "FILE_UPLOAD|FILE_BEGIN_OK|1000\n");
    EXPECT_EQ(Text(Transfer("FILE_DATA", {content.substr(1000, 3000)})), "FILE_UPLOAD|FILE_MORE|4000\n");
    EXPECT_TRUE(ReadFileText(target) == "old version");
    EXPECT_EQ(Text(Transfer("FILE_DATA", {content.substr(4000)})), "FILE_UPLOAD|FILE_COMPLETE\n");
    EXPECT_TRUE(ReadFileText(target) == content);
    EXPECT_FALSE(Exists(partial));
    ASSERT_TRUE(m_client->WaitLog("Download complete"));

    // A partial file larger than the size is written anew.
    WriteFileText(partial, RandomBytes(6000, 2));
    EXPECT_EQ(Text(Transfer("FILE_BEGIN", {target, "5000", "1"})), "FILE_UPLOAD|FILE_BEGIN_OK|0\n");
    // Resume "0" always writes anew, in the same transfer object.
    EXPECT_EQ(Text(Transfer("FILE_DATA", {content.substr(0, 10)})), "FILE_UPLOAD|FILE_MORE|10\n");
    EXPECT_EQ(Text(Transfer("FILE_BEGIN", {target, "5000", "0"})), "FILE_UPLOAD|FILE_BEGIN_OK|0\n");
    EXPECT_EQ(Text(Transfer("FILE_DATA", {content + "x"})), "FILE_UPLOAD|FILE_FAIL|Too much data\n");
    ASSERT_TRUE(m_client->WaitLog("Download failed"));
    EXPECT_TRUE(ReadFileText(target) == content);

    // A short FILE_BEGIN is answered; missing folders are made.
    EXPECT_EQ(Text(Transfer("FILE_BEGIN", {target, "5"})), "FILE_UPLOAD|FILE_FAIL|Invalid parameters on FILE_BEGIN\n");
    const std::string deep = m_template + "a/b/c.txt";
    EXPECT_EQ(Text(Transfer("FILE_BEGIN", {deep, "3", "1"})), "FILE_UPLOAD|FILE_BEGIN_OK|0\n");
    EXPECT_EQ(Text(Transfer("FILE_DATA", {"abc"})), "FILE_UPLOAD|FILE_COMPLETE\n");
    EXPECT_EQ(ReadFileText(deep), "abc");
    // Outside every cached version's folder.
    EXPECT_EQ(Text(Transfer("FILE_BEGIN", {m_frontends + "13/_template/1/x", "3", "1"})),
              "FILE_UPLOAD|FILE_FAIL|Access is denied.\n");
    EXPECT_FALSE(Exists(m_frontends + "13"));
}

TEST_F(ScriptedServer, OneTransferAtATime) {
    const std::string target = m_template + "app.mdb";
    EXPECT_EQ(Text(Transfer("FILE_BEGIN", {target, "10", "0"})), "FILE_UPLOAD|FILE_BEGIN_OK|0\n");
    EXPECT_EQ(Text(Order("OTHER", "FILE_BEGIN", {m_template + "b.mdb", "3", "0"})),
              "OTHER|ERROR|Cannot accept more than one file at once\n");
    EXPECT_TRUE(m_client->LogHas("Cannot accept more than one file at once"));
    EXPECT_FALSE(Exists(m_template + ".b.mdb.qavpart"));
    EXPECT_EQ(Text(Transfer("FILE_DATA", {"0123456789"})), "FILE_UPLOAD|FILE_COMPLETE\n");
    // Once it has ended, another context may send.
    EXPECT_EQ(Text(Order("OTHER", "FILE_BEGIN", {m_template + "b.mdb", "3", "0"})), "OTHER|FILE_BEGIN_OK|0\n");
}

TEST_F(ScriptedServer, ACutTransferLeavesThePartialFileAndTheOldOne) {
    const std::string target = m_template + "app.mdb";
    const std::string partial = m_template + ".app.mdb.qavpart";
    WriteFileText(target, "old version");
    EXPECT_EQ(Text(Transfer("FILE_BEGIN", {target, "8", "1"})), "FILE_UPLOAD|FILE_BEGIN_OK|0\n");
    EXPECT_EQ(Text(Transfer("FILE_DATA", {"1234"})), "FILE_UPLOAD|FILE_MORE|4\n");
    // The link drops: the client connects again; the transfer is gone.
    Link().Close();
    Connect();
    EXPECT_TRUE(ReadFileText(target) == "old version");
    EXPECT_EQ(ReadFileText(partial), "1234");
    // The transfer went with the link: a block now is an unknown message.
    ASSERT_TRUE(Link().SendMessage("FILE_UPLOAD", "FILE_DATA", {"5678"}));
    EXPECT_FALSE(NextReply(500).has_value());
    EXPECT_TRUE(m_client->WaitLog("Unknown server message: FILE_DATA"));
    EXPECT_EQ(Text(Transfer("FILE_BEGIN", {target, "8", "1"})), "FILE_UPLOAD|FILE_BEGIN_OK|4\n");
    EXPECT_EQ(Text(Transfer("FILE_DATA", {"56"})), "FILE_UPLOAD|FILE_MORE|6\n");

    // The service is killed mid-transfer.
    ASSERT_EQ(::kill(m_client->Process().Pid(), SIGKILL), 0);
    ASSERT_TRUE(m_client->Process().WaitExit(std::chrono::seconds(10)).has_value());
    EXPECT_TRUE(ReadFileText(target) == "old version");
    EXPECT_EQ(ReadFileText(partial), "123456");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_template)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".app.mdb.qavpart", "app.mdb"}));
}

// The workstation announces compressed transfers in its "LOGIN" (unless its
// setting is "Off") and takes an encoded "FILE_BEGIN" only from a server that
// announced them too; from any other server it is a plain one, as an earlier
// release reads it.
TEST_F(EncodedFromScriptedServer, EncodedFilesOnlyWhenBothEndsAnnouncedThem) {
    WriteFileText(m_base, m_old);
    struct Case {
        const char* name;
        std::string server;   // what the server's "LOGIN_OK" announces
        std::string setting;  // the workstation's "Compressed Transfers"
        bool encoded;         // the workstation takes the frame
    };
    const std::vector<Case> cases = {
        {"both announce", CompressedTransfers::Announcement, "", true},
        {"a server of an earlier release", "", "", false},
        {"a server announcing something else", "lz4", "", false},
        {"the workstation's setting is Off", CompressedTransfers::Announcement, "Off", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_client->SetMachineText(RegistryKeys::AccessTessaly, RegistryKeys::CompressedTransfers, c.setting);
        m_server.transfers = c.server;
        Link().Close();
        Connect();
        if (c.setting == "Off") {
            EXPECT_EQ(m_login.size(), 11u);
        } else {
            ASSERT_EQ(m_login.size(), 12u);
            EXPECT_EQ(m_login[11], CompressedTransfers::Announcement);
        }
        ::unlink(m_target.c_str());
        const std::vector<Message> replies = Serve(Begin(), c.encoded ? m_frame : m_new);
        ASSERT_FALSE(replies.empty()) << m_client->Log();
        EXPECT_EQ(replies.back().cmd, "FILE_COMPLETE") << Text(replies);
        EXPECT_TRUE(ReadFileText(m_target) == m_new);
        EXPECT_EQ(Names(), (std::vector<std::string>{"app.mdb", "old.mdb"}));
    }
}

// The workstation killed at each step of an encoded transfer that changes a
// file (the kill-point library: SIGKILL before the call), from the frame's
// last blocks through the apply: it leaves the old file or the whole new
// one, never a part; the next login's transfer of the same frame ends with
// the new file, sending again none of the frame the workstation holds, and
// leaves nothing beside it.
TEST_F(EncodedFromScriptedServer, AKillAtAnyStepOfTheApplyLeavesTheOldFileOrTheNewOne) {
    const std::string folder = std::filesystem::weakly_canonical(m_template).string();
    const std::string report = m_client->Machine().Root() + "/points.txt";
    const auto restart = [&](int killAt) {
        ASSERT_TRUE(m_client->Stop()) << m_client->Log();
        m_client->Env()["LD_PRELOAD"] = KILL_POINT_LIBRARY;
        m_client->Env()["TESSALY_KILL_POINT_FOLDERS"] = folder;
        m_client->Env()["TESSALY_KILL_POINT_AT"] = std::to_string(killAt);
        m_client->Env()["TESSALY_KILL_POINT_REPORT"] = report;
        // A sanitized build's reports go to standard error (see RepositoryKillSweep).
        for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const char* options = std::getenv(variable);
            m_client->Env()[variable] = std::string(options ? options : "") + ":log_path=stderr";
        }
        if (killAt < 0)
            for (const char* variable :
                 {"LD_PRELOAD", "TESSALY_KILL_POINT_FOLDERS", "TESSALY_KILL_POINT_AT", "TESSALY_KILL_POINT_REPORT"})
                m_client->Env().erase(variable);
        ASSERT_TRUE(m_client->Start()) << m_client->Log();
        Connect();
    };
    const auto fresh = [&] {
        for (const std::string& name : Names()) ::unlink((m_template + name).c_str());
        WriteFileText(m_base, m_old);
        WriteFileText(m_target, "the old version");
        std::filesystem::remove(report);
    };

    // The steps, counted whole once.
    fresh();
    restart(0);
    const std::vector<Message> whole = Serve(Begin(), m_frame);
    ASSERT_FALSE(whole.empty());
    ASSERT_EQ(whole.back().cmd, "FILE_COMPLETE") << m_client->Log();
    std::vector<std::string> points;
    std::istringstream lines(ReadFileText(report));
    for (std::string line; std::getline(lines, line);) points.push_back(line);
    // From the frame's last two blocks on: its writes, then the made file's
    // creation, its sizing, its rename into place and the frame's removal.
    size_t first = 0;
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i].find(" write ") != std::string::npos) first = i;
    first = first > 0 ? first - 1 : 0;
    ASSERT_GE(points.size() - first, 6u) << ReadFileText(report);
    EXPECT_NE(points.back().find(" unlink"), std::string::npos) << points.back();

    for (size_t i = first; i < points.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        SCOPED_TRACE("killed before " + points[i]);
        fresh();
        restart(n);
        Serve(Begin(), m_frame);
        ASSERT_TRUE(m_client->Process().WaitExit(std::chrono::seconds(30)).has_value());
        const std::string left = ReadFileText(m_target);
        EXPECT_TRUE(left == "the old version" || left == m_new) << left.size() << " bytes";
        for (const std::string& name : Names())
            EXPECT_TRUE(name == "app.mdb" || name == "old.mdb" || name == FrameName() ||
                        name == EncodedFile::MadeName("app.mdb"))
                << name;
        const bool frameWhole = ReadFileText(m_template + FrameName()) == m_frame;

        restart(-1);
        const std::vector<Message> replies = Serve(Begin(), m_frame);
        ASSERT_FALSE(replies.empty()) << m_client->Log();
        EXPECT_EQ(replies.back().cmd, "FILE_COMPLETE") << Text(replies) << m_client->Log();
        // A frame that had all arrived is not sent again.
        if (frameWhole) {
            EXPECT_EQ(replies.size(), 1u) << Text(replies);
        }
        EXPECT_TRUE(ReadFileText(m_target) == m_new);
        EXPECT_EQ(Names(), (std::vector<std::string>{"app.mdb", "old.mdb"}));
    }
}

}  // namespace
