// The ssh connection against sshd instances of the test's own (the harness):
// the login, the host keys, commands and files.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "FileVersion.h"
#include "RemoteErrors.h"
#include "SshConnection.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/SshTestHarness.h"

namespace fs = std::filesystem;

namespace {
// A file that cannot be opened reads as an empty string, so the tests can also use this on a list
// that was never created.
std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class SshConnectionTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the bodies may use
    // the harness, the account and the target without checking them.
    void SetUp() override {
        const std::string unavailable = SshTestHarness::Unavailable();
        if (!unavailable.empty()) GTEST_SKIP() << unavailable;
        m_harness = std::make_unique<SshTestHarness>();
        m_account = &m_harness->AddAccount(false);
        m_target = &m_harness->AddTarget();
        ASSERT_TRUE(m_harness->Start()) << m_harness->Error();
    }

    // Builds a fresh login for the test's account and target; tests change single fields of the
    // copy they get. The two callbacks hold this and write into the fixture, so the login must not
    // outlive it.
    SshLogin Login(const std::string& password) {
        SshLogin login;
        login.Host = m_target->Address;
        login.Port = m_harness->Port();
        login.User = m_account->Name;
        login.Password = password;
        login.KnownHostsPath = KnownHosts();
        login.Timeout = std::chrono::seconds(10);
        login.Log = [this](const std::string& text) { m_log += text + "\n"; };
        // The answer is read when the question comes, not when the login is built, so a test can
        // change m_trustNewComputers between two connections. The questions are kept to check what
        // was asked and how often.
        login.ConfirmFirstContact = [this](const HostKeyQuestion& question) {
            m_questions.push_back(question);
            return m_trustNewComputers;
        };
        return login;
    }
    // The tests open this file directly too, to see what a login has recorded.
    std::string KnownHosts() const { return m_harness->Folder() + "/panel/known_hosts"; }

    std::unique_ptr<SshTestHarness> m_harness;
    // Points to what AddAccount returned, so it is of use only while m_harness lives.
    const SshTestAccount* m_account = nullptr;
    SshTestTarget* m_target = nullptr;
    std::string m_log;
    std::vector<HostKeyQuestion> m_questions;
    bool m_trustNewComputers = true;
};
}  // namespace

TEST_F(SshConnectionTest, LogsInWithTheGivenPasswordOnly) {
    SshConnection connection;
    // The refused logins and the good one use the same object, so a failed Open must leave the
    // connection fit for another try.
    EXPECT_EQ(connection.Open(Login(m_account->Password + "x")), RemoteErrors::LogonFailure);
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(connection.Open(Login("")), RemoteErrors::LogonFailure);
    // The right password under another name: what is tested is the pair, not the password alone.
    SshLogin stranger = Login(m_account->Password);
    stranger.User = "root";
    EXPECT_EQ(connection.Open(stranger), RemoteErrors::LogonFailure);
    ASSERT_EQ(connection.Open(Login(m_account->Password)), 0) << m_log;
    CommandResult who;
    ASSERT_EQ(connection.Execute({"id", "-un"}, "", who), 0);
    EXPECT_EQ(who.Stdout, m_account->Name + "\n");
}

TEST_F(SshConnectionTest, TrustsAComputerOnFirstUseAndRefusesItWithAnotherKey) {
    {
        // The block ends the first connection before the list is read and the second login begins.
        SshConnection first;
        ASSERT_EQ(first.Open(Login(m_account->Password)), 0) << m_log;
    }
    const std::string known = Read(KnownHosts());
    // The entry has the form "[address]:port", the one known_hosts uses for a port other than 22.
    EXPECT_NE(known.find("[" + m_target->Address + "]:" + std::to_string(m_harness->Port())), std::string::npos) << known;
    EXPECT_NE(m_log.find("Host key of " + m_target->Address + " trusted on first use: ssh-ed25519 SHA256:"),
              std::string::npos)
        << m_log;
    struct stat info {};
    ASSERT_EQ(::stat(KnownHosts().c_str(), &info), 0);
    // The new list may be read and written by its owner and by nobody else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Cleared so that the empty log further down proves that a known computer is accepted without
    // a word.
    m_log.clear();
    {
        SshConnection again;
        EXPECT_EQ(again.Open(Login(m_account->Password)), 0);
    }
    EXPECT_EQ(m_log, "");
    // Byte for byte the same as before: a second login adds no second entry.
    EXPECT_EQ(Read(KnownHosts()), known);

    // Same address and port, new key: the recorded entry no longer fits.
    ASSERT_TRUE(m_harness->ReplaceHostKey(*m_target)) << m_harness->Error();
    SshConnection impostor;
    EXPECT_EQ(impostor.Open(Login(m_account->Password)), RemoteErrors::HostKeyMismatch);
    EXPECT_FALSE(impostor.IsOpen());
    EXPECT_NE(m_log.find("The host key of " + m_target->Address + " has changed"), std::string::npos) << m_log;
    // The refusal must not replace or extend the entry, or the next attempt with the wrong key
    // would get in.
    EXPECT_EQ(Read(KnownHosts()), known);
}

// Each case prepares a folder or a list that another user could control, then tries a login that
// would otherwise succeed. The answer has to be AccessDenied with the reason in the log, and
// nothing may be written to the list or to the file a link points to.
TEST_F(SshConnectionTest, AHostKeyListOthersCouldWriteOrPointElsewhereIsRefusedBeforeLoggingIn) {
    const std::string decoy = m_harness->Folder() + "/decoy";
    const struct {
        const char* name;
        std::function<void(const std::string& folder, const std::string& file)> arrange;
        const char* logged;
        bool needsRoot;
    } cases[] = {
        {"a link to another file",
         [&](const std::string&, const std::string& file) { ASSERT_EQ(::symlink(decoy.c_str(), file.c_str()), 0); },
         "is a symbolic link", false},
        {"a folder everyone may write",
         [](const std::string& folder, const std::string&) { ASSERT_EQ(::chmod(folder.c_str(), 0777), 0); },
         "can be written by other users", false},
        {"a file everyone may write",
         [](const std::string&, const std::string& file) {
             // Creates the file empty; the chmod that follows sets the exact mode whatever the
             // umask took away.
             std::ofstream(file) << "";
             ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
         },
         "can be written by other users", false},
        {"a file of another user",
         [](const std::string&, const std::string& file) {
             std::ofstream(file) << "";
             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
         },
         "belongs to uid 65534", true},
        {"a folder of another user",
         [](const std::string& folder, const std::string&) { ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0); },
         "belongs to uid 65534", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a file to another uid needs root, so without it these cases are passed over and
        // the rest still run.
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("skipped: %s needs root to give a file away\n", c.name);
            continue;
        }
        // Written anew for each case, so that a change made through the link would show as a
        // difference from "kept".
        std::ofstream(decoy) << "kept\n";
        // A folder of its own for each case, because the cases change owners and modes and would
        // otherwise spoil the next one.
        const std::string folder = m_harness->Folder() + "/trust" + std::to_string(++n);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        SshLogin login = Login(m_account->Password);
        login.KnownHostsPath = folder + "/known_hosts";
        // Runs before the login, on a folder that starts out with mode 0700 and no list in it, so
        // the one thing wrong is what the case arranged.
        c.arrange(folder, login.KnownHostsPath);
        m_log.clear();
        SshConnection connection;
        EXPECT_EQ(connection.Open(login), RemoteErrors::AccessDenied);
        EXPECT_NE(m_log.find(c.logged), std::string::npos) << m_log;
        EXPECT_EQ(m_log.find("trusted on first use"), std::string::npos) << m_log;
        EXPECT_EQ(Read(decoy), "kept\n");
        // A list the case created must still be empty. The link is left out because reading it
        // would give the decoy's text, and in the folder cases there may be no file at all.
        if (!fs::is_symlink(login.KnownHostsPath) && fs::exists(login.KnownHostsPath)) {
            EXPECT_EQ(Read(login.KnownHostsPath), "");
        }
    }
}

TEST_F(SshConnectionTest, IgnoresTheAgentTheUsersSshFilesAndTheirConfiguration) {
    // An agent that must never be asked, a configuration that would send the
    // connection elsewhere, and a user's list that knows the target by another key.
    const std::string agentPath = m_harness->Folder() + "/agent.sock";
    // Non-blocking, so that the accept at the end returns at once when nobody has connected.
    const int agent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", agentPath.c_str());
    ASSERT_EQ(::bind(agent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening is enough to catch a client: its connect succeeds and waits in the queue even
    // though nobody accepts, and the accept further down would then find it.
    ASSERT_EQ(::listen(agent, 4), 0);
    ::setenv("SSH_AUTH_SOCK", agentPath.c_str(), 1);

    const std::string sshFolder = std::string(std::getenv("HOME")) + "/.ssh";
    fs::create_directories(sshFolder);
    std::ofstream(sshFolder + "/config") << "Host *\n  Port 1\n  User root\n  Hostname 127.0.0.9\n";
    const std::string otherKey = m_harness->Folder() + "/other_key";
    ASSERT_EQ(RunChild({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", otherKey}).ExitCode, 0);
    const std::string otherPublic = Read(otherKey + ".pub");
    // A public key file holds the type, the key and a comment, parted by spaces. Cutting at the
    // last space drops the comment: "ssh-ed25519 AAAA me@host" becomes "ssh-ed25519 AAAA", which
    // follows the host in a known_hosts line.
    const std::string entry = "[" + m_target->Address + "]:" + std::to_string(m_harness->Port()) + " " +
                              otherPublic.substr(0, otherPublic.rfind(' ')) + "\n";
    std::ofstream(sshFolder + "/known_hosts") << entry;

    SshConnection connection;
    // The result is kept and checked after the variable is unset, so the setting ends whatever the
    // outcome.
    const int32_t opened = connection.Open(Login(m_account->Password));
    ::unsetenv("SSH_AUTH_SOCK");
    EXPECT_EQ(opened, 0) << m_log;
    // EAGAIN means the queue is empty: no connection to the agent was attempted. Another error
    // would say nothing about that.
    EXPECT_LT(::accept(agent, nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
    ::close(agent);
    // The user's own list named the target with another key, yet the login worked, and the list
    // was not touched either.
    EXPECT_EQ(Read(sshFolder + "/known_hosts"), entry);
    fs::remove_all(sshFolder);
}

TEST_F(SshConnectionTest, RunsArgumentVectorsWithTheirInputAndBothOutputs) {
    SshConnection connection;
    ASSERT_EQ(connection.Open(Login(m_account->Password)), 0) << m_log;
    struct Case {
        std::vector<std::string> Argv;
        std::string Input;
        int ExitStatus;
        std::string Stdout;
        std::string Stderr;
    };
    // printf repeats its format for each argument, so the empty last one shows as the second of
    // the two bars at the end. The last case expects the wording of dash, so the sh on the target
    // has to be that shell.
    const Case cases[] = {
        {{"printf", "%s|", "it's", "$HOME", "a  b", "`id`", ""}, "", 0, "it's|$HOME|a  b|`id`||", ""},
        {{"cat"}, "one line\nsecond\n", 0, "one line\nsecond\n", ""},
        {{"sh", "-c", "echo out; echo err >&2; exit 3"}, "", 3, "out\n", "err\n"},
        {{"/no/such/program"}, "", 127, "", "sh: 1: /no/such/program: not found\n"},
    };
    for (const Case& c : cases) {
        CommandResult result;
        // As with the exit status 3 and 127 below, Execute answers 0 when the command ran and
        // delivered a result; its own failure is in ExitStatus.
        ASSERT_EQ(connection.Execute(c.Argv, c.Input, result), 0) << c.Argv.front();
        EXPECT_EQ(result.ExitStatus, c.ExitStatus) << c.Argv.front();
        EXPECT_EQ(result.Stdout, c.Stdout) << c.Argv.front();
        EXPECT_EQ(result.Stderr, c.Stderr) << c.Argv.front();
    }
    // Much on both streams at once: neither may stall the other.
    CommandResult both;
    // The command writes all of its error bytes before the first output byte. A reader that waited
    // for the output to end first would leave the error stream full, and the command would never
    // get to its output.
    ASSERT_EQ(connection.Execute({"sh", "-c", "head -c 1500000 /dev/zero >&2; head -c 2500000 /dev/zero"}, "", both), 0);
    EXPECT_EQ(both.Stdout.size(), 2500000u);
    EXPECT_EQ(both.Stderr.size(), 1500000u);
}

TEST_F(SshConnectionTest, ReadsAndWritesFilesAndVersionsBySftp) {
    SshConnection connection;
    ASSERT_EQ(connection.Open(Login(m_account->Password)), 0) << m_log;
    // The server runs on this machine, so what is uploaded can be read back directly, without
    // going through the connection under test.
    const std::string home = m_harness->Folder() + "/home-" + m_account->Name;
    RemoteFileInfo info;
    EXPECT_EQ(connection.Stat(home + "/missing", info), RemoteErrors::FileNotFound);

    const std::string local = m_harness->Folder() + "/upload.bin";
    std::string content;
    // Several of the largest write requests, the last one short.
    for (int i = 0; i < 700001; ++i) content += static_cast<char>(i * 7 + i / 4096);
    std::ofstream(local, std::ios::binary) << content;
    // The mode is given with the upload and has to arrive exactly, 0750, as the Stat below shows.
    ASSERT_EQ(connection.Upload(local, home + "/copy.bin", 0750), 0);
    ASSERT_EQ(connection.Stat(home + "/copy.bin", info), 0);
    EXPECT_EQ(info.Size, content.size());
    EXPECT_EQ(info.Mode, 0750u);
    EXPECT_FALSE(info.IsDirectory);
    EXPECT_EQ(Read(home + "/copy.bin"), content);
    std::string piece;
    // Asks for 50 bytes where 700001 - 699990 = 11 are left. A read past the end is no error and
    // returns the shorter piece.
    ASSERT_EQ(connection.ReadAt(home + "/copy.bin", 699990, 50, piece), 0);
    EXPECT_EQ(piece, content.substr(699990));
    EXPECT_EQ(connection.ReadAt(home + "/missing", 0, 10, piece), RemoteErrors::FileNotFound);

    // The versions of the programs as a workstation holds them.
    const std::string bin = std::getenv("TESSALY_BIN_DIR");
    // Read from one program and expected of all three, so they have to carry the same version.
    // Zero means no version was found, which would make the comparison below worthless.
    const uint64_t expected = FileVersion::ReadLocalFile(bin + "/QAVClient");
    ASSERT_NE(expected, 0u);
    for (const char* name : {"QAVClient", "QAVServer", "libTessalyTools.so"}) {
        fs::copy_file(bin + "/" + name, m_target->Root + name);
        EXPECT_EQ(FileVersion::ReadRemoteFile(connection, m_target->Root + name), expected) << name;
    }
    std::ofstream(m_target->Root + "readme.txt") << "no version here\n";
    // A text file, a program without this version record and a missing file all give 0; the caller
    // cannot tell them apart by the value.
    for (const std::string& path : {m_target->Root + "readme.txt", std::string("/usr/bin/env"), m_target->Root + "missing"})
        EXPECT_EQ(FileVersion::ReadRemoteFile(connection, path), 0u) << path;
}

// A computer met for the first time is trusted only when the caller says so,
// asked with the name, the address and the key's fingerprint before the
// password is sent; the key is then known by the name and by the address, so
// the same address under a new name with another key is refused.
TEST_F(SshConnectionTest, AsksBeforeTrustingANewComputerAndKnowsItByNameAndAddress) {
    const std::string address = m_target->Address;
    // Any name that starts with "ws-" leads to the target; other names, the plain address among
    // them, go to the system's resolver unchanged. Thus one server can be met under several names.
    const auto resolver = [address](const std::string& name, int port, std::vector<ResolvedAddress>& addresses) {
        return TcpConnector::SystemResolver()(name.rfind("ws-", 0) == 0 ? address : name, port, addresses);
    };
    const auto loginAs = [&](const std::string& name) {
        SshLogin login = Login(m_account->Password);
        login.Host = name;
        login.Resolver = resolver;
        return login;
    };

    // Declined: the connection ends there and nothing is remembered.
    m_trustNewComputers = false;
    SshConnection declined;
    // Refusing the key gives Cancelled, a different answer from a wrong password or a changed key.
    EXPECT_EQ(declined.Open(loginAs("ws-first")), RemoteErrors::Cancelled);
    ASSERT_EQ(m_questions.size(), 1u);
    EXPECT_EQ(m_questions[0].Name, "ws-first");
    EXPECT_EQ(m_questions[0].Address, address);
    EXPECT_EQ(m_questions[0].Fingerprint.rfind("ssh-ed25519 SHA256:", 0), 0u) << m_questions[0].Fingerprint;
    // Also holds when the list was never created, since a missing file reads as empty.
    EXPECT_EQ(Read(KnownHosts()).find("ws-first"), std::string::npos);

    // Trusted: known by both from now on, and not asked again under either.
    m_trustNewComputers = true;
    // Emptied so that the counts below start from this login.
    m_questions.clear();
    SshConnection trusted;
    ASSERT_EQ(trusted.Open(loginAs("ws-first")), 0) << m_log;
    trusted.Close();
    EXPECT_EQ(m_questions.size(), 1u);
    const std::string known = Read(KnownHosts());
    for (const std::string& host : {std::string("ws-first"), address})
        EXPECT_NE(known.find("[" + host + "]:" + std::to_string(m_harness->Port())), std::string::npos) << known;
    SshConnection byAddress;
    // The address was recorded along with the name, so this login finds its key and asks nothing.
    ASSERT_EQ(byAddress.Open(loginAs(address)), 0) << m_log;
    byAddress.Close();
    // The same key under a new name: the same computer, remembered under it too.
    SshConnection sameKeyNewName;
    ASSERT_EQ(sameKeyNewName.Open(loginAs("ws-second")), 0) << m_log;
    sameKeyNewName.Close();
    // Still the one question from the first trusted login: neither the address nor the second name
    // caused another.
    EXPECT_EQ(m_questions.size(), 1u);

    // Another key at the known address, under a name never used: refused.
    ASSERT_TRUE(m_harness->ReplaceHostKey(*m_target)) << m_harness->Error();
    m_log.clear();
    // Taken after the second name was added, so the comparison at the end covers that entry too.
    const std::string before = Read(KnownHosts());
    SshConnection impostor;
    // The name is new, but the address is on record with the old key, and that alone decides. Were
    // the name the only thing looked up, this would pass as a first contact and be put to the
    // user.
    EXPECT_EQ(impostor.Open(loginAs("ws-third")), RemoteErrors::HostKeyMismatch);
    EXPECT_EQ(m_questions.size(), 1u);
    EXPECT_NE(m_log.find("The host key of " + address + " has changed"), std::string::npos) << m_log;
    EXPECT_EQ(Read(KnownHosts()), before);
}
