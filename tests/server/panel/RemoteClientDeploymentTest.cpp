// The client's deployment to workstations of the test's own: sshd targets on
// 127.0.0.x (the harness) reached with a sudo account, the progress dialog
// driven in process (offscreen) and the deployed clients logging in to a
// real server service on this machine. Boxes are answered by a script.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "FileVersionModule.h"
#include "GlobalsChecksum.h"
#include "GlobalsDatabase.h"
#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "GlobalsServer.h"
#include "ProgramHooks.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "Registry.h"
#include "RegistryKeys.h"
#include "RemoteErrors.h"
#include "RemoteServiceModule.h"
#include "SecretsHive.h"
#include "ServerMachine.h"
#include "frmServerMainRemoteClientDeployProgess.h"
#include "platform/jet/Database.h"
#include "support/ChildProcess.h"
#include "support/CommandLineWatch.h"
#include "support/FreePort.h"
#include "support/SshTestHarness.h"
#include "support/TempDir.h"
#include "support/TestProcess.h"
#include "support/MachineRootPlaces.h"

namespace fs = std::filesystem;
using namespace RemoteServiceModule;

namespace {
// Start writes the first as the check value prefix and the second as the suffix into the registry
// of the server's machine. Tests later search logs, files and processes for these exact strings,
// so they must stay unlikely to turn up anywhere by chance.
const Globals::CheckKeys SiteKeys{"Kx81#qQz", "t0Vw!m2P"};

// A file that cannot be opened reads as an empty string, not as an error. That lets WaitUntil poll
// a log the client has not created yet: the search simply finds nothing and is tried again.
std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string Single(const std::string& database, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string value = "<none>";
    // Read-only, so a wrong path makes the query fail instead of creating an empty database there.
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    // A deployed client service may be writing to this database at the same moment; the query
    // waits up to five seconds for its lock before it gives up.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        // Copied into the string here because the text belongs to the statement and is gone after
        // sqlite3_finalize.
        value = text ? reinterpret_cast<const char*>(text) : "<null>";
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

// The processes of an account on this machine (its sshd sessions).
std::string ProcessesOf(uid_t uid) {
    std::string found;
    std::error_code error;
    // With the error code given, a folder that cannot be opened yields an empty range instead of
    // an exception.
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        struct stat info {};
        const std::string name = entry.path().filename();
        // Folders named with digits alone are processes: "4711" counts, "self" and "sys" do not. A
        // process that ends between the listing and the stat makes stat fail and is passed over.
        if (name.find_first_not_of("0123456789") == std::string::npos && ::stat(entry.path().c_str(), &info) == 0 &&
            info.st_uid == uid)
            found += "[" + name + " " + CommandLineWatch::CommandLineOf(entry.path() / "cmdline") + "] ";
    }
    return found;
}

// What Deploy reads back from the dialog after it has closed. Lines keeps the empty separator
// lines too, so whole runs can be compared with an expected list, including the gaps between
// computers.
struct RunOutcome {
    std::vector<std::string> Lines;  // the log box, time stamps taken off
    // Goes false as soon as one line that is not empty lacks the hh:mm:ss stamp; that line is then
    // kept in Lines as it stands.
    bool StampsWellFormed = true;
    std::vector<std::string> Prompts;
};

// A test calls Start first, which brings up server and workstations, then Deploy as often as it
// needs, then ExpectNothingLeftBehind. Environment, message box, transport and database hooks
// belong to the whole process, so what SetUp, Start and the tests change there is put back in
// TearDown.
class RemoteClientDeploymentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An earlier test's last form may have ended the application's loop,
        // which leaves every later modal loop returning at once; running the
        // application's loop for a moment clears that.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        // The exit is queued before exec starts, so the loop picks it up as one of its first
        // events and returns at once.
        QCoreApplication::exec();
        // An unset variable and an empty one are both kept as "", and TearDown then unsets it.
        m_formerRoot = std::getenv("TESSALY_ROOT") ? std::getenv("TESSALY_ROOT") : "";
        // Records each question and takes its answer from the front of m_answers. With no answers
        // left it says OK, so first-connection questions are accepted without a script; a test
        // fills m_answers only where another answer matters.
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t, const std::string&, bool) {
            m_prompts.push_back(prompt);
            const int32_t answer = m_answers.empty() ? Globals::MsgBoxAnswer::OK : m_answers.front();
            if (!m_answers.empty()) m_answers.erase(m_answers.begin());
            return answer;
        };
    }
    void TearDown() override {
        // The hook holds this fixture's address, so it has to go before the fixture does.
        Globals::Gui().ShowMessageBox = nullptr;
        // Default-constructed hooks stand for the real transport. Tests put lambdas here that may
        // refer to their own variables, and those must not be called by a later test.
        TransportHooks() = Transport{};
        // The panel's database is the one in the server's folder, so it is closed before m_server
        // is destroyed below.
        Globals::CloseDatabase();
        Globals::Hooks().DatabasePath = nullptr;
        Globals::SetLogFilePath("");
        m_harness.reset();
        m_server.reset();
        if (m_formerRoot.empty())
            ::unsetenv("TESSALY_ROOT");
        else
            ::setenv("TESSALY_ROOT", m_formerRoot.c_str(), 1);
    }

    // The server on a root of its own, with the site's keys, which is also
    // the panel's machine; the harness with a sudo account and the targets.
    bool Start(int targets) {
        // There are two ways to return false. Where the harness cannot run, m_skip holds the
        // reason and the test is skipped with it; where server or harness fail to start, a failure
        // has been recorded already and m_skip stays empty.
        const std::string unavailable = SshTestHarness::Unavailable();
        if (!unavailable.empty()) {
            m_skip = unavailable;
            return false;
        }
        m_server = std::make_unique<ServerMachine>(std::map<std::string, std::string>{{"TESSALY_TIME_SCALE", "0.05"}});
        ::setenv("TESSALY_ROOT", m_server->Machine().Root().c_str(), 1);
        // TESSALY_ROOT has been set just above, so this registry is the one under the server's
        // root. The two keys go in before the server starts, so that it runs with them from its
        // beginning.
        auto& machine = Reg::MachineRegistry();
        machine.SetValue(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::AccessTessaly, RegistryKeys::CheckValuePrefix,
                         Reg::RegValue::String(SiteKeys.first));
        machine.SetValue(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::AccessTessaly, RegistryKeys::CheckValueSuffix,
                         Reg::RegValue::String(SiteKeys.second));
        if (!m_server->Start()) {
            ADD_FAILURE() << m_server->Log();
            return false;
        }
        // parent_path drops the closing slash and it is added again: a database /x/data/a.mdb
        // gives the repository /x/data/.
        const std::string repository = fs::path(m_server->DatabaseFile()).parent_path().string() + "/";
        GlobalsServer::SetRepositoryPath(repository);
        Globals::Hooks().DatabasePath = GlobalsServer::DatabasePath;
        Globals::SetLogFilePath(m_log.Path() + "/QAVServer.log");

        m_harness = std::make_unique<SshTestHarness>();
        // The harness owns the accounts. m_admin and m_plain only point to them and are valid
        // until TearDown resets m_harness. The flag is what sets them apart: true gives the
        // account that may use sudo.
        m_admin = &m_harness->AddAccount(true);
        m_plain = &m_harness->AddAccount(false);
        for (int i = 0; i < targets; ++i) {
            // The first map holds what the deployment and the client there shall run with: the
            // port of this test's server and a free local port per target, so that several clients
            // can run side by side on one machine. m_loginOnly is passed separately and must be
            // filled before Start is called.
            SshTestTarget& target = m_harness->AddTarget({{"TESSALY_TIME_SCALE", "0.05"},
                                                          {"TESSALY_SERVER_PORT", std::to_string(m_server->Port())},
                                                          {"TESSALY_LOCAL_PORT", std::to_string(FreeTcpUdpPort())}},
                                                         m_loginOnly);
            PrepareDatabase(target.Root);
        }
        if (!m_harness->Start()) {
            ADD_FAILURE() << m_harness->Error();
            return false;
        }
        // The harness's port is asked for after its start and stored as the panel's ssh port,
        // because the targets' sshd does not listen on the usual one. A test that moves
        // TESSALY_ROOT elsewhere has to write this value again.
        machine.SetValue(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::AccessTessaly, RegistryKeys::SshPort,
                         Reg::RegValue::Dword(static_cast<uint32_t>(m_harness->Port())));
        return true;
    }

    // The workstation's database made from the template, naming this machine
    // as its server, so that the client never broadcasts.
    static void PrepareDatabase(const std::string& root) {
        const std::string database = ClientDatabase(root);
        fs::create_directories(fs::path(database).parent_path());
        // The template is the same file the deployment later carries as a required file. Here it
        // becomes the workstation's working database, before any client has run.
        fs::copy_file(BinFile("QAVClientTemplate.mdb"), database, fs::copy_options::overwrite_existing);
        auto db = Jet::Database::Open(database);
        db->Execute("UPDATE Settings SET ServerAddress = '127.0.0.1'");
        // Closed explicitly so that the file is released before the client service opens it.
        db->Close();
    }
    static std::string ClientDatabase(const std::string& root) {
        return MachineRootPlaces::WorkstationDatabase(root);
    }
    static std::string BinFile(const std::string& name) { return std::string(std::getenv("TESSALY_BIN_DIR")) + "/" + name; }
    // The client's files as a server holds them: the build's, without their
    // debugging sections (which only make the copies slow; the version note stays).
    StringVector SourceFiles() const {
        // The list keeps the order of RemoteService_RequiredFiles. A test that swaps one file
        // relies on that and looks up the name by the same index.
        StringVector files;
        const StringVector& required = RemoteService_RequiredFiles();
        for (int32_t i = 0; i < required.Count(); ++i) {
            const std::string copy = m_log.Path() + "/source/" + required[i];
            // The copies are made once per test and used again by its later deployments, so the
            // second run offers exactly the files the first one installed.
            if (!fs::exists(copy)) {
                fs::create_directories(fs::path(copy).parent_path());
                fs::copy_file(BinFile(required[i]), copy);
                // rfind with position 0 asks whether the text starts with the mark, without
                // searching further. Only ELF programs and libraries are stripped; the template
                // database is copied as it is. The literal is in two pieces because E is a hex
                // digit and would otherwise be read as part of \x7f.
                if (Read(copy).rfind("\x7f" "ELF", 0) == 0) {
                    const std::string strip = "objcopy --strip-debug '" + copy + "' 2>/dev/null";
                    if (std::system(strip.c_str()) != 0) ADD_FAILURE() << "objcopy --strip-debug " << copy;
                }
            }
            files.Add(copy);
        }
        return files;
    }
    static StringVector Names(const std::vector<std::string>& names) {
        StringVector vector;
        for (const auto& name : names) vector.Add(name);
        return vector;
    }

    // Runs the progress dialog to its end; onLine sees each new line (time
    // stamp taken off) and may act on the dialog. The dialog is closed with
    // its button once the summary is there.
    RunOutcome Deploy(const StringVector& sources, const std::vector<std::string>& computers, const std::string& user,
                      const std::string& password,
                      std::function<void(const std::string&, frmServerMainRemoteClientDeployProgess&)> onLine = {}) {
        // The prompts belong to one run, so they start empty here. m_answers is not touched:
        // answers a run did not use up are still there for the next one.
        m_prompts.clear();
        frmServerMainRemoteClientDeployProgess dialog;
        // The number of log lines already handed to onLine. The signal tells that the text changed
        // but not where, so the whole text is split each time and the lines from this index on are
        // the new ones.
        int seen = 0;
        QObject::connect(&dialog.LogBox(), &QPlainTextEdit::textChanged, &dialog, [&] {
            const QStringList lines = dialog.LogBox().toPlainText().split('\n');
            for (; seen < lines.size(); ++seen) {
                // Nine characters are the stamp "12:34:56" and the blank after it, so "12:34:56
                // Done" is passed on as "Done". An empty line has no stamp and is taken from
                // position 0.
                const std::string line = lines[seen].mid(lines[seen].isEmpty() ? 0 : 9).toStdString();
                if (onLine) onLine(line, dialog);
            }
        });
        // Closed with its button once the run has ended.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, &dialog, [&] {
            // The same button cancels a running deployment and closes a finished one. It is
            // pressed only after Done, since an earlier click would bring up the question whether
            // to cancel.
            if (dialog.Done()) dialog.CancelButton().click();
        });
        // ShowModal does not return until the dialog is closed, so the timer has to run before it
        // is called; it then ticks every 20 ms within the dialog's own event loop.
        closer.start(20);
        dialog.ShowModal(sources, Names(computers), user, password);
        RunOutcome outcome;
        // Two digits three times, a blank and at least one character, over the whole line:
        // "09:15:02 Copying files" gives "Copying files". The text is read again from the closed
        // dialog, so this check does not depend on what onLine saw.
        const std::regex stamped(R"(^\d\d:\d\d:\d\d (.+)$)");
        for (const QString& text : dialog.LogBox().toPlainText().split('\n')) {
            std::smatch match;
            const std::string line = text.toStdString();
            if (line.empty()) {
                outcome.Lines.push_back("");
            } else if (std::regex_match(line, match, stamped)) {
                outcome.Lines.push_back(match[1]);
            } else {
                outcome.Lines.push_back(line);
                outcome.StampsWellFormed = false;
            }
        }
        // Copied, so the outcome still holds this run's questions after the next Deploy has
        // cleared m_prompts.
        outcome.Prompts = m_prompts;
        return outcome;
    }

    // The log lines expected for one computer that has no client yet, without the empty line that
    // follows it. A workstation that already has the client gets no "Creating deployment
    // directory" line, so this list does not fit a second deployment.
    static std::vector<std::string> FreshTarget(const std::string& address) {
        std::vector<std::string> lines{"Connecting to " + address, "Removing any existing client service",
                                       "Creating deployment directory", "Copying files"};
        const StringVector& required = RemoteService_RequiredFiles();
        for (int32_t i = 0; i < required.Count(); ++i) lines.push_back("    " + required[i]);
        for (const char* line : {"Installing service", "Starting service", "Disconnecting", "Done"}) lines.push_back(line);
        return lines;
    }

    // No staging folder and no session of the account remain.
    void ExpectNothingLeftBehind(const SshTestAccount& account) {
        const passwd* entry = ::getpwnam(account.Name.c_str());
        ASSERT_NE(entry, nullptr);
        // The uid is copied at once because getpwnam returns storage that a later lookup may
        // overwrite.
        const uid_t uid = entry->pw_uid;
        for (const auto& folder : m_harness->TmpEntriesMadeBy(account)) {
            std::string entries;
            std::error_code error;
            // Lists what is inside the folder, so the failure shows how far the deployment had
            // come when it left it.
            for (const auto& entry : fs::recursive_directory_iterator(folder, error)) entries += " " + entry.path().string();
            ADD_FAILURE() << "staging folder left behind: " << folder << ":" << entries;
        }
        // A session's processes end a little after the connection is closed, so they are given up
        // to ten seconds. What still runs after that is named with its command line.
        EXPECT_TRUE(WaitUntil([&] { return ProcessesOf(uid).empty(); }, std::chrono::seconds(10)))
            << "processes of " << account.Name << " still run: " << ProcessesOf(uid);
        // The service module must also have let go of its own entry for each target's address once
        // the run is over.
        for (const auto& target : m_harness->Targets()) EXPECT_EQ(RemoteService_Workstation(target->Address), nullptr);
    }

    std::string TextLog() const { return Read(m_log.Path() + "/QAVServer.log"); }

    // Holds more than the panel's log: the stripped source files, rewritten programs and planted
    // files of the tests lie here too.
    TempDir m_log;
    std::string m_formerRoot;
    // Why Start could not run the harness on this machine; empty if it could, or if it failed for
    // another reason.
    std::string m_skip;
    std::unique_ptr<ServerMachine> m_server;
    std::unique_ptr<SshTestHarness> m_harness;
    const SshTestAccount* m_admin = nullptr;
    const SshTestAccount* m_plain = nullptr;
    std::vector<std::string> m_prompts;
    // Answers for the coming questions, in the order in which they will be asked; each one is
    // removed as it is used.
    std::vector<int32_t> m_answers;
    // Variables the logins' environment has and the panel does not give.
    std::map<std::string, std::string> m_loginOnly;
};
}  // namespace

// Three runs against the same two workstations, each building on the one before: the first
// installs and makes the host keys known, the second finds the files in place, and the third can
// count on no question but the one about cancelling.
TEST_F(RemoteClientDeploymentTest, DeploysTwoWorkstationsAgainAndStopsWhereCancelled) {
    if (!Start(2)) GTEST_SKIP() << m_skip;
    const std::string first = m_harness->Targets()[0]->Address;
    const std::string second = m_harness->Targets()[1]->Address;
    // Watches through all three runs and is stopped just before the checks at the end.
    CommandLineWatch watch(m_admin->Password);

    // Fresh workstations.
    RunOutcome run = Deploy(SourceFiles(), {first, second}, m_admin->Name, m_admin->Password);
    std::vector<std::string> expected = FreshTarget(first);
    expected.push_back("");
    for (const auto& line : FreshTarget(second)) expected.push_back(line);
    expected.push_back("");
    expected.push_back("2 out of 2 clients deployed.");
    EXPECT_EQ(run.Lines, expected);
    EXPECT_TRUE(run.StampsWellFormed);
    // Both were met for the first time: asked about, by name and address, before the login.
    ASSERT_EQ(run.Prompts.size(), 2u) << ::testing::PrintToString(run.Prompts);
    for (size_t i = 0; i < 2; ++i) {
        const std::string& address = i == 0 ? first : second;
        EXPECT_EQ(run.Prompts[i].rfind("This is the first connection to " + address + " (address " + address + ").", 0),
                  0u)
            << run.Prompts[i];
        EXPECT_NE(run.Prompts[i].find("SHA256:"), std::string::npos) << run.Prompts[i];
    }
    // The text log has the same lines, in order, without time.
    size_t at = 0;
    const std::string text = TextLog();
    for (const auto& line : expected) {
        if (line.empty()) continue;
        const size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << line;
        if (found != std::string::npos) at = found + line.size();
    }
    std::vector<std::string> uuids;
    for (const auto& target : m_harness->Targets()) {
        const std::string root = target->Root;
        const std::string clientLog = MachineRootPlaces::Logs(root) + "QAVClient.log";
        EXPECT_TRUE(fs::exists(root + "run/access-tessaly/QAVClient.pid"));
        // The registry file is searched as plain bytes for the client's name, without opening it
        // as a database that the running service uses.
        EXPECT_NE(Read(root + "etc/access-tessaly/HKLM.db").find("QAVClient"), std::string::npos);
        // Logged in to the server, which proved the site's keys it received.
        EXPECT_TRUE(WaitUntil([&] { return Read(clientLog).find("Server is connected") != std::string::npos; },
                              std::chrono::seconds(30)))
            << Read(clientLog);
        const std::string secrets = root + "etc/access-tessaly/HKLM-secrets.db";
        struct stat info {};
        ASSERT_EQ(::stat(secrets.c_str(), &info), 0);
        // The mask takes off the file type bits. 0640 lets root write, the file's group read, and
        // gives other accounts nothing.
        EXPECT_EQ(info.st_mode & 0777, 0640u);
        EXPECT_EQ(info.st_uid, 0u);
        // Kept for the comparison after the second deployment: an unchanged UUID shows that the
        // workstation kept its own database.
        uuids.push_back(Single(ClientDatabase(root), "SELECT WorkstationUUID FROM Settings"));
        EXPECT_FALSE(fs::exists(MachineRootPlaces::State(root) + "QAVClient.mdb"));
    }
    // Type and text are joined into one string per row, and the order by LogEntryID is that of
    // writing, so the list also shows that the computers were handled in the order given.
    EXPECT_EQ(m_server->Query("SELECT LogEntryTypeID || '|' || LogText FROM ActivityLog WHERE LogText LIKE "
                              "'Access Tessaly client deployed to %' ORDER BY LogEntryID"),
              (std::vector<std::string>{"0|Access Tessaly client deployed to " + first,
                                        "0|Access Tessaly client deployed to " + second}));
    ExpectNothingLeftBehind(*m_admin);

    // Again: only the database travels.
    run = Deploy(SourceFiles(), {first, second}, m_admin->Name, m_admin->Password);
    for (const auto& address : {first, second}) {
        expected = {"Connecting to " + address, "Removing any existing client service", "Copying files"};
        const StringVector& required = RemoteService_RequiredFiles();
        // The client template is the one file copied again and has no remark; the others are found
        // unchanged and end in ": Already installed".
        for (int32_t i = 0; i < required.Count(); ++i)
            expected.push_back("    " + required[i] + (required[i] == "QAVClientTemplate.mdb" ? "" : ": Already installed"));
        for (const char* line : {"Installing service", "Starting service", "Disconnecting", "Done"}) expected.push_back(line);
        const auto begins = std::find(run.Lines.begin(), run.Lines.end(), "Connecting to " + address);
        ASSERT_NE(begins, run.Lines.end());
        // Compares as many lines as expected has, from this computer's "Connecting to" on, so the
        // two computers are checked apart from each other.
        EXPECT_EQ(std::vector<std::string>(begins, begins + static_cast<long>(expected.size())), expected);
    }
    EXPECT_EQ(run.Lines.back(), "2 out of 2 clients deployed.");
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(Single(ClientDatabase(m_harness->Targets()[i]->Root), "SELECT WorkstationUUID FROM Settings"), uuids[i]);
    ExpectNothingLeftBehind(*m_admin);

    // Closing the window while the first computer is tried asks, and is
    // answered Cancel: the run goes on. The Cancel button at the second
    // computer, answered OK: it stops there and the third is not tried.
    m_answers = {Globals::MsgBoxAnswer::Cancel, Globals::MsgBoxAnswer::OK};
    run = Deploy(SourceFiles(), {first, second, "127.0.0.9"}, m_admin->Name, m_admin->Password,
                 [&](const std::string& line, frmServerMainRemoteClientDeployProgess& dialog) {
                     // onLine runs while the dialog is still adding the line to its log. The timer
                     // of 0 ms puts the close off until the event loop runs again, so that it
                     // arrives like a user's action and not in the middle of that write.
                     if (line == "Connecting to " + first) QTimer::singleShot(0, &dialog, [&dialog] { dialog.close(); });
                     if (line == "Connecting to " + second)
                         QTimer::singleShot(0, &dialog, [&dialog] { dialog.CancelButton().click(); });
                 });
    // Exactly these two: both host keys were accepted in the first run and are not asked about
    // again, and the third computer is not reached.
    EXPECT_EQ(run.Prompts, (std::vector<std::string>{"Are you sure you want to cancel the deployment?",
                                                     "Are you sure you want to cancel the deployment?"}));
    ASSERT_GE(run.Lines.size(), 2u);
    // The total counts all computers asked for, also the ones not tried: one was deployed, one
    // stopped, one left out, which gives 1 out of 3.
    EXPECT_EQ(run.Lines.back(), "1 out of 3 clients deployed.");
    EXPECT_EQ(run.Lines[run.Lines.size() - 2], "Connecting to " + second);
    EXPECT_EQ(std::count(run.Lines.begin(), run.Lines.end(), "Done"), 1);
    ExpectNothingLeftBehind(*m_admin);

    watch.Stop();
    // Without a single sample the next check would pass while proving nothing.
    EXPECT_GT(watch.Samples(), 0);
    EXPECT_FALSE(watch.Seen()) << "the password was on a command line";
    const std::string knownHosts = std::string(std::getenv("XDG_CONFIG_HOME")) + "/access-tessaly/known_hosts";
    for (const std::string& file : {knownHosts, m_log.Path() + "/QAVServer.log"})
        EXPECT_EQ(Read(file).find(m_admin->Password), std::string::npos) << file;
}

// The three computers that fail come first and the good one last, so its success shows that the
// run went on after each kind of failure: a refused login, a refused connection and an unknown
// name.
TEST_F(RemoteClientDeploymentTest, AComputerThatFailsLeavesTheOthersToGoOn) {
    if (!Start(2)) GTEST_SKIP() << m_skip;
    const std::string first = m_harness->Targets()[0]->Address;
    const std::string second = m_harness->Targets()[1]->Address;
    // The second workstation knows the account with another password; a
    // name the resolver refuses.
    TransportHooks().Resolver = [](const std::string& name, int port, std::vector<ResolvedAddress>& addresses) {
        // Addresses starting with 127. go to the system's resolver. Any other name fails here
        // without a query, so "workstation-x" gives the same result whatever name service the
        // machine uses.
        return name.rfind("127.", 0) == 0 && TcpConnector::SystemResolver()(name, port, addresses);
    };
    const std::string password = m_admin->Password;
    // Stands in for the panel's own way of opening a connection. The login is copied and its
    // password changed for the second workstation alone, so a real sshd does the refusing and the
    // other computers are reached as usual.
    TransportHooks().OpenShell = [second, password](const SshLogin& login, std::unique_ptr<RemoteShell>& shell) {
        SshLogin changed = login;
        if (login.Host == second) changed.Password = password + "-old";
        auto connection = std::make_unique<SshConnection>();
        const int32_t result = connection->Open(changed);
        // The shell is handed over only on success; on failure the code alone goes back and the
        // connection is dropped here.
        if (result == 0) shell = std::move(connection);
        return result;
    };
    RunOutcome run = Deploy(SourceFiles(), {second, "127.0.0.9", "workstation-x", first}, m_admin->Name, password);
    // Refers to the variable run, not to a copy, so after the next assignment to run it searches
    // the lines of the newer deployment.
    const auto has = [&](const std::string& line) {
        return std::find(run.Lines.begin(), run.Lines.end(), line) != run.Lines.end();
    };
    EXPECT_TRUE(has("Unable to connect to " + second + ": Error 1326: Logon failure: unknown user name or bad password."));
    EXPECT_TRUE(has("Unable to connect to 127.0.0.9: Error 10061: Connection refused"));
    EXPECT_TRUE(has("Unable to connect to workstation-x: Error 11001: Host not found"));
    EXPECT_EQ(run.Lines.back(), "1 out of 4 clients deployed.");
    EXPECT_EQ(std::count(run.Lines.begin(), run.Lines.end(), "Done"), 1);

    // An account that may not become root.
    TransportHooks() = Transport{};
    // The login itself succeeds with this account. The failure comes one step later, where root's
    // rights are needed, so another message is expected than for a wrong password.
    run = Deploy(SourceFiles(), {second}, m_plain->Name, m_plain->Password);
    EXPECT_TRUE(has("Unable to connect to service manager on " + second + ": Error 5: Access is denied."))
        << ::testing::PrintToString(run.Lines);
    EXPECT_EQ(run.Lines.back(), "0 out of 1 clients deployed.");
    ExpectNothingLeftBehind(*m_admin);
    ExpectNothingLeftBehind(*m_plain);
}

namespace {
// Gives a program the version note major.minor.build.revision, as objcopy does.
bool RewriteVersionNote(const std::string& program, const std::string& noteFile, uint16_t major, uint16_t minor,
                        uint16_t build, uint16_t revision) {
    // Builds the note as ELF lays it out: name length 8, content length 8, type 1, then the name
    // and the content. That makes 12 + 8 + 8 = 28 bytes, with the numbers in this machine's byte
    // order.
    std::string note;
    const auto word = [&note](uint32_t value) { note.append(reinterpret_cast<const char*>(&value), 4); };
    const auto half = [&note](uint16_t value) { note.append(reinterpret_cast<const char*>(&value), 2); };
    word(8);
    word(8);
    word(1);
    // Seven letters and the closing zero byte, which the name length of 8 counts.
    note.append("Tessaly", 8);
    for (uint16_t part : {major, minor, build, revision}) half(part);
    // The stream is a temporary and is closed at the end of this statement, so the file is
    // complete before objcopy reads it.
    std::ofstream(noteFile, std::ios::binary) << note;
    const std::string command = "objcopy --update-section .note.tessaly.version='" + noteFile + "' '" + program + "'";
    return std::system(command.c_str()) == 0;
}

void CopyFile(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}
}  // namespace

TEST_F(RemoteClientDeploymentTest, NewerCopiesStayAClientFromElsewhereIsReplacedAndOneThatCannotStartFails) {
    if (::system("objcopy --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objcopy is needed to rewrite a version note";
    if (!Start(2)) GTEST_SKIP() << m_skip;
    SshTestTarget& newer = *m_harness->Targets()[0];
    SshTestTarget& elsewhere = *m_harness->Targets()[1];
    // The version of the build's own client as the log writes it; it is the right-hand side of the
    // "Later version installed" line expected below.
    const std::string sourceVersion =
        FileVersionModule::FileVersionNumberToString(FileVersionModule::GetFileVersionNumber(BinFile("QAVClient")));

    // A workstation holding a newer QAVClient than this server's.
    const std::string newerClient = MachineRootPlaces::InstalledPrograms(newer.Root) + "QAVClient";
    CopyFile(BinFile("QAVClient"), newerClient);
    ASSERT_TRUE(RewriteVersionNote(newerClient, m_log.Path() + "/note", 9, 9, 9, 9));
    // A workstation whose client service was installed from another folder.
    const StringVector& required = RemoteService_RequiredFiles();
    for (int32_t i = 0; i < required.Count(); ++i) CopyFile(BinFile(required[i]), elsewhere.Root + "opt/other/" + required[i]);
    // Runs the client's own -install here, directly and not over ssh, with TESSALY_ROOT naming the
    // second workstation. The service is thus registered in that root with a path under opt/other.
    const std::string install = "env TESSALY_ROOT='" + elsewhere.Root + "' TESSALY_AUTO_ANSWER=1 '" + elsewhere.Root +
                                "opt/other/QAVClient' -install 2>/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);

    RunOutcome run = Deploy(SourceFiles(), {newer.Address, elsewhere.Address}, m_admin->Name, m_admin->Password);
    const auto has = [&](const std::string& line) {
        return std::find(run.Lines.begin(), run.Lines.end(), line) != run.Lines.end();
    };
    EXPECT_TRUE(has("    QAVClient: Later version installed (9.9.9.9 > " + sourceVersion + ")"));
    EXPECT_TRUE(has("Replacing the client service installed elsewhere"));
    EXPECT_EQ(run.Lines.back(), "2 out of 2 clients deployed.");
    EXPECT_EQ(FileVersionModule::GetFileVersionNumber(newerClient), 0x0009000900090009ull);
    // The registry must now name the client in the regular program folder, which shows that the
    // service was registered anew and not left at opt/other.
    EXPECT_NE(Read(elsewhere.Root + "etc/access-tessaly/HKLM.db").find(MachineRootPlaces::InstalledPrograms(elsewhere.Root) + "QAVClient"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(elsewhere.Root + "run/access-tessaly/QAVClient.pid"));

    // A QAVClient that the workstation cannot start.
    const std::string broken = m_log.Path() + "/broken/QAVClient";
    CopyFile(TestProgramFolder() + "/tools/LoaderFailure", broken);
    ASSERT_TRUE(RewriteVersionNote(broken, m_log.Path() + "/note", 9, 9, 9, 9));
    StringVector sources;
    const StringVector usual = SourceFiles();
    // usual has the order of required, so index i names the file to exchange; the others are sent
    // as before.
    for (int32_t i = 0; i < usual.Count(); ++i) sources.Add(required[i] == "QAVClient" ? broken : usual[i]);
    run = Deploy(sources, {elsewhere.Address}, m_admin->Name, m_admin->Password);
    EXPECT_TRUE(has("Error creating service: Error 1067: The process terminated unexpectedly."));
    // The loader's own words have to reach the log as well, since error 1067 alone does not tell
    // why the program ended.
    EXPECT_TRUE(std::any_of(run.Lines.begin(), run.Lines.end(), [](const std::string& line) {
        return line.find("error while loading shared libraries") != std::string::npos;
    }));
    EXPECT_EQ(run.Lines.back(), "0 out of 1 clients deployed.");
    ExpectNothingLeftBehind(*m_admin);
}

TEST_F(RemoteClientDeploymentTest, KeysJoinTheSecretsAWorkstationKeepsAndOneDeployedWithoutThemRefusesTheServer) {
    if (!Start(2)) GTEST_SKIP() << m_skip;
    SshTestTarget& keeping = *m_harness->Targets()[0];
    SshTestTarget& keyless = *m_harness->Targets()[1];
    const std::string secrets = keeping.Root + "etc/access-tessaly/HKLM-secrets.db";
    const std::vector<std::string> site{"SOFTWARE", "Access Tessaly"};
    const auto secret = [&](const std::string& name) {
        Reg::RegValue value;
        return Reg::SecretsHive(secrets).GetValue(site, name, value) == 0 ? value.AsString() : std::string("<none>");
    };
    // The first workstation was set up by hand: its own passphrase and old keys.
    {
        // Lives in a block of its own so that the file is released before the deployment writes to
        // it.
        Reg::SecretsHive file(secrets);
        ASSERT_EQ(file.SetValue(site, RegistryKeys::PasswordPassphrase, Reg::RegValue::String("workstation's own")), 0);
        // Only the prefix is planted. The checks after the run thus cover both cases: an old key
        // is replaced, and a missing suffix is added.
        ASSERT_EQ(file.SetValue(site, RegistryKeys::CheckValuePrefix, Reg::RegValue::String("Outdated")), 0);
    }
    RunOutcome run = Deploy(SourceFiles(), {keeping.Address}, m_admin->Name, m_admin->Password);
    EXPECT_EQ(run.Lines.back(), "1 out of 1 clients deployed.") << ::testing::PrintToString(run.Lines);
    // The passphrase is not among the values the panel sends, so it has to outlive the merge
    // unchanged.
    EXPECT_EQ(secret(RegistryKeys::PasswordPassphrase), "workstation's own");
    EXPECT_EQ(secret(RegistryKeys::CheckValuePrefix), SiteKeys.first);
    EXPECT_EQ(secret(RegistryKeys::CheckValueSuffix), SiteKeys.second);
    struct stat info {};
    ASSERT_EQ(::stat(secrets.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(info.st_uid, 0u);
    const std::string keepingLog = MachineRootPlaces::Logs(keeping.Root) + "QAVClient.log";
    EXPECT_TRUE(WaitUntil([&] { return Read(keepingLog).find("Server is connected") != std::string::npos; },
                          std::chrono::seconds(30)))
        << Read(keepingLog);
    EXPECT_EQ(Read(m_log.Path() + "/QAVServer.log").find(SiteKeys.first), std::string::npos);
    ExpectNothingLeftBehind(*m_admin);

    // A panel whose machine has no keys of its own deploys the second one:
    // the workstation keeps the built-in keys, so it speaks the plain
    // protocol, which this server refuses, and its log says why it never gets in.
    TempDir panelRoot;
    ::setenv("TESSALY_ROOT", (panelRoot.Path() + "/").c_str(), 1);
    // The registry under the new root is empty, so the ssh port has to be written again or the
    // panel would not find the harness's sshd. The server is a process already running and keeps
    // its keys.
    Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::AccessTessaly, RegistryKeys::SshPort,
                                    Reg::RegValue::Dword(static_cast<uint32_t>(m_harness->Port())));
    // Makes sure of the starting point: with keys found here, the rest of the test would check the
    // ordinary case once more.
    ASSERT_TRUE(Globals::CheckValueKeysAreBuiltIn());
    run = Deploy(SourceFiles(), {keyless.Address}, m_admin->Name, m_admin->Password);
    // The deployment as such succeeds with the usual lines of a fresh workstation. The missing
    // keys show later, when the client tries to log in.
    EXPECT_EQ(run.Lines, [&] {
        std::vector<std::string> lines = FreshTarget(keyless.Address);
        lines.push_back("");
        lines.push_back("1 out of 1 clients deployed.");
        return lines;
    }());
    const std::string keylessLog = MachineRootPlaces::Logs(keyless.Root) + "QAVClient.log";
    EXPECT_TRUE(WaitUntil([&] {
        return Read(keylessLog).find("closed the link without accepting the login: are the check value keys the same") !=
               std::string::npos;
    }, std::chrono::seconds(30))) << Read(keylessLog);
    EXPECT_NE(Read(keylessLog).find(Globals::BuiltInKeysWarning), std::string::npos);
    // Checked after the wait above, so the client has had its attempt at the server by then.
    EXPECT_EQ(Read(keylessLog).find("Server is connected"), std::string::npos);
    // The server speaks only the secure link of its keys. This workstation's
    // service runs as root on the server's machine, so its plain link passes
    // as a local administrator's (the panel's) and its workstation greeting
    // is what the server refuses, saying why.
    EXPECT_NE(m_server->Log().find("]: Closing connection: not speaking the secure link"), std::string::npos)
        << m_server->Log();
    ExpectNothingLeftBehind(*m_admin);
}

namespace {
// The ssh connection to a workstation whose second upload fails: either the
// link is lost there (the connection closes under the deployment) or the
// workstation refuses the file while the link lives on.
class SecondUploadFails : public RemoteShell {
public:
    SecondUploadFails(std::unique_ptr<SshConnection> connection, bool linkLost)
        : m_connection(std::move(connection)), m_linkLost(linkLost) {}

    int32_t Execute(const std::vector<std::string>& argv, const std::string& input, CommandResult& result) override {
        return m_connection->Execute(argv, input, result);
    }
    int32_t Stat(const std::string& path, RemoteFileInfo& info) override { return m_connection->Stat(path, info); }
    int32_t ReadAt(const std::string& path, uint64_t offset, size_t length, std::string& bytes) override {
        return m_connection->ReadAt(path, offset, length, bytes);
    }
    int32_t Upload(const std::string& localPath, const std::string& remotePath, uint32_t mode) override {
        // The count goes up before the comparison: the first upload has 1 and is carried out, the
        // second has 2 and fails, as does any later one. So a staging folder with one file in it
        // exists when the failure comes.
        if (++m_uploads < 2) return m_connection->Upload(localPath, remotePath, mode);
        if (!m_linkLost) return 31;  // what the workstation's SFTP answers for a failed write
        // Closed before the error is returned, so the deployment has no link left over which it
        // could remove the staging folder.
        m_connection->Close();
        return RemoteErrors::ConnectionAborted;
    }

private:
    std::unique_ptr<SshConnection> m_connection;
    bool m_linkLost;
    int m_uploads = 0;
};
}  // namespace

TEST_F(RemoteClientDeploymentTest, AStagingFolderALostLinkLeftGoesAtTheNextDeploymentAndNothingElseOfTmpDoes) {
    if (!Start(1)) GTEST_SKIP() << m_skip;
    const std::string address = m_harness->Targets()[0]->Address;
    const passwd* admin = ::getpwnam(m_admin->Name.c_str());
    const passwd* plain = ::getpwnam(m_plain->Name.c_str());
    ASSERT_TRUE(admin && plain);
    const uid_t adminUid = admin->pw_uid;
    const uid_t plainUid = plain->pw_uid;

    // What the clean-up must leave alone; each holds a file.
    const std::string unique = std::to_string(::getpid());
    const std::string staged = "/tmp/tessaly-staging.";
    const std::string otherName = "/tmp/tessaly-kept." + unique;
    // The folder the planted link points to. Its file tells afterwards whether the clean-up
    // removed the link's target as well.
    const std::string linked = m_log.Path() + "/linked";
    fs::create_directories(linked);
    std::ofstream(linked + "/0") << "kept";
    enum class Kind { Folder, File, Link };
    // Each entry misses the pattern of a left-over staging folder in one respect: its name, its
    // place, its owner or its kind. A clean-up that skips one of these tests would remove the
    // matching entry.
    const struct {
        const char* what;
        std::string path;
        uid_t owner;
        Kind kind;
    } untouched[] = {
        {"a folder of the login with another name", otherName, adminUid, Kind::Folder},
        {"a staging folder of the login below /tmp", otherName + "/tessaly-staging.below", adminUid, Kind::Folder},
        {"a staging folder of another login", staged + "other" + unique, plainUid, Kind::Folder},
        {"a file of the login with the staging name", staged + "file" + unique, adminUid, Kind::File},
        {"a link of the login with the staging name to a folder", staged + "link" + unique, adminUid, Kind::Link},
    };
    for (const auto& entry : untouched) {
        // The folder comes before the one below it in the table. Contents are written before the
        // owner is set, and a file named 0 lies in each folder, so the folders are not empty when
        // the clean-up meets them.
        if (entry.kind == Kind::Folder) {
            fs::create_directories(entry.path);
            std::ofstream(entry.path + "/0") << "kept";
        } else if (entry.kind == Kind::Link) {
            fs::create_directory_symlink(linked, entry.path);
        } else {
            std::ofstream(entry.path) << "kept";
        }
        // lchown changes the link itself and not the folder it points to. A group of -1 leaves the
        // group as it is.
        ASSERT_EQ(::lchown(entry.path.c_str(), entry.owner, static_cast<gid_t>(-1)), 0) << entry.path;
    }
    // The admin login's entries in /tmp other than the ones above.
    const auto stagingLeft = [&] {
        std::vector<std::string> left;
        for (const std::string& path : m_harness->TmpEntriesMadeBy(*m_admin))
            if (std::none_of(std::begin(untouched), std::end(untouched), [&](const auto& e) { return e.path == path; }))
                left.push_back(path);
        return left;
    };

    const struct {
        const char* what;
        bool linkLost;
        // The refused upload leaves the link usable, so the panel removes its folder and 0 remain.
        // After the lost link it cannot, and exactly 1 remains; that one is the subject of the
        // deployment after the loop.
        size_t foldersLeft;
    } failures[] = {
        {"the workstation refuses an upload: the folder is removed", false, 0},
        {"the link is lost in the middle of the uploads: the folder stays", true, 1},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.what);
        // The flag is copied into the hook, so the hook does not depend on the loop's variable.
        TransportHooks().OpenShell = [linkLost = failure.linkLost](const SshLogin& login,
                                                                   std::unique_ptr<RemoteShell>& shell) {
            auto connection = std::make_unique<SshConnection>();
            const int32_t result = connection->Open(login);
            if (result == 0) shell = std::make_unique<SecondUploadFails>(std::move(connection), linkLost);
            return result;
        };
        const RunOutcome run = Deploy(SourceFiles(), {address}, m_admin->Name, m_admin->Password);
        EXPECT_EQ(run.Lines.back(), "0 out of 1 clients deployed.") << ::testing::PrintToString(run.Lines);
        EXPECT_TRUE(std::any_of(run.Lines.begin(), run.Lines.end(),
                                [](const std::string& line) { return line.rfind("Unable to copy ", 0) == 0; }))
            << ::testing::PrintToString(run.Lines);
        EXPECT_EQ(stagingLeft().size(), failure.foldersLeft) << ::testing::PrintToString(stagingLeft());
    }

    // The next deployment to that computer removes what the lost link left.
    TransportHooks() = Transport{};
    const RunOutcome run = Deploy(SourceFiles(), {address}, m_admin->Name, m_admin->Password);
    EXPECT_EQ(run.Lines.back(), "1 out of 1 clients deployed.") << ::testing::PrintToString(run.Lines);
    EXPECT_EQ(stagingLeft(), std::vector<std::string>{});
    for (const auto& entry : untouched) {
        struct stat info {};
        // lstat looks at the entry itself, so the link is found to exist on its own account and
        // not by way of its target.
        EXPECT_EQ(::lstat(entry.path.c_str(), &info), 0) << entry.what;
        EXPECT_EQ(info.st_uid, entry.owner) << entry.what;
    }
    EXPECT_EQ(Read(linked + "/0"), "kept");
    EXPECT_EQ(Read(otherName + "/tessaly-staging.below/0"), "kept");

    // These have to be gone before the checks below, which report the accounts' entries in /tmp as
    // left behind. For the link, remove_all takes the link and not its target. The nested folder
    // goes with its parent, and finding nothing there later is no error.
    for (const auto& entry : untouched) {
        std::error_code ignored;
        fs::remove_all(entry.path, ignored);
    }
    ExpectNothingLeftBehind(*m_admin);
    ExpectNothingLeftBehind(*m_plain);
}

namespace {
std::string EnvironmentOf(const std::string& pidFile) {
    // The pid file may end in a line break or blanks; they are taken off, so "4711" and a newline
    // give /proc/4711/environ.
    std::string pid = Read(pidFile);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    // The environment of a process has the same form as its command line, strings with a zero byte
    // between them, so the same reader is used. The line breaks put in below let a test search for
    // one whole entry.
    std::string environment = CommandLineWatch::CommandLineOf("/proc/" + pid + "/environ");
    std::replace(environment.begin(), environment.end(), '\0', '\n');
    return environment;
}
}  // namespace

// The login's start-up files may set any variable: a machine root of its
// own choosing and a variable of its own. Root runs with the panel's values
// only: the client goes to the workstation's own root, nothing to the
// login's, and the service knows nothing of the planted variable.
TEST_F(RemoteClientDeploymentTest, TheLoginsOwnVariablesNeverReachWhatRunsAsRoot) {
    const std::string planted = m_log.Path() + "/planted/";
    fs::create_directories(planted);
    // Set before Start, which hands it to the targets as it adds them; a later change would not
    // reach the logins.
    m_loginOnly = {{"TESSALY_ROOT", planted}, {"TESSALY_PLANTED", "by the login"}};
    if (!Start(1)) GTEST_SKIP() << m_skip;
    SshTestTarget& target = *m_harness->Targets()[0];
    const RunOutcome run = Deploy(SourceFiles(), {target.Address}, m_admin->Name, m_admin->Password);
    EXPECT_EQ(run.Lines.back(), "1 out of 1 clients deployed.") << ::testing::PrintToString(run.Lines);
    EXPECT_TRUE(fs::exists(MachineRootPlaces::InstalledPrograms(target.Root) + "QAVClient"));
    // The program folder lies under usr, so a usr folder in the planted root would be the first
    // sign of an installation there.
    EXPECT_FALSE(fs::exists(planted + "usr")) << "the client went to the login's root";
    const std::string environment = EnvironmentOf(target.Root + "run/access-tessaly/QAVClient.pid");
    // The closing line break is part of the search, so the value has to end where the
    // workstation's root ends; a longer path that merely begins with it does not pass.
    EXPECT_NE(environment.find("TESSALY_ROOT=" + target.Root + "\n"), std::string::npos) << environment;
    EXPECT_EQ(environment.find("TESSALY_PLANTED"), std::string::npos) << environment;
    ExpectNothingLeftBehind(*m_admin);
}

namespace {
// The ssh connection to a workstation on which a program of the login
// replaces the first staged file whose name ends with the given one once it
// is uploaded.
class StagedFileReplaced : public RemoteShell {
public:
    StagedFileReplaced(std::unique_ptr<SshConnection> connection, std::string name,
                       std::function<void(const std::string&)> replace)
        : m_connection(std::move(connection)), m_name(std::move(name)), m_replace(std::move(replace)) {}

    int32_t Execute(const std::vector<std::string>& argv, const std::string& input, CommandResult& result) override {
        return m_connection->Execute(argv, input, result);
    }
    int32_t Converse(const std::vector<std::string>& argv, std::unique_ptr<RemoteConversation>& conversation) override {
        return m_connection->Converse(argv, conversation);
    }
    int32_t Stat(const std::string& path, RemoteFileInfo& info) override { return m_connection->Stat(path, info); }
    int32_t ReadAt(const std::string& path, uint64_t offset, size_t length, std::string& bytes) override {
        return m_connection->ReadAt(path, offset, length, bytes);
    }
    int32_t MakeFolder(const std::string& path, uint32_t mode) override { return m_connection->MakeFolder(path, mode); }
    int32_t RemoveFile(const std::string& path) override { return m_connection->RemoveFile(path); }
    int32_t RemoveFolder(const std::string& path) override { return m_connection->RemoveFolder(path); }
    int32_t Upload(const std::string& localPath, const std::string& remotePath, uint32_t mode) override {
        const int32_t code = m_connection->Upload(localPath, remotePath, mode);
        // Whether the path ends with the name. The length is compared first, because the
        // subtraction would wrap around for a path shorter than the name. An empty name fits any
        // path and so picks the first file uploaded.
        const bool named = remotePath.size() >= m_name.size() &&
                           remotePath.compare(remotePath.size() - m_name.size(), m_name.size(), m_name) == 0;
        // The exchange empties m_replace as it takes it, so the replacement runs once per
        // connection although later uploads may fit the name too. The upload's own code is
        // returned, so the deployment learns nothing of the swap from it.
        if (code == 0 && named && m_replace) std::exchange(m_replace, nullptr)(remotePath);
        return code;
    }

private:
    std::unique_ptr<SshConnection> m_connection;
    std::string m_name;
    std::function<void(const std::string&)> m_replace;
};
}  // namespace

// Root installs only what the panel sent: a staged file the login swaps for
// a link to a file only root may read, or for bytes of its own, is refused
// and nothing of it reaches the client's folder; the staged site keys swapped
// for a link never reach the workstation's secrets.
TEST_F(RemoteClientDeploymentTest, AStagedFileTheLoginReplacesIsNotInstalled) {
    if (!Start(1)) GTEST_SKIP() << m_skip;
    SshTestTarget& target = *m_harness->Targets()[0];
    const passwd* admin = ::getpwnam(m_admin->Name.c_str());
    ASSERT_NE(admin, nullptr);
    const uid_t uid = admin->pw_uid;
    const gid_t gid = admin->pw_gid;
    const std::string secretFolder = m_log.Path() + "/root-only";
    fs::create_directories(secretFolder);
    ::chmod(secretFolder.c_str(), 0700);
    const std::string secret = secretFolder + "/shadow";
    std::ofstream(secret) << "root's secret bytes";
    ::chmod(secret.c_str(), 0600);
    const std::string plantedKeys = m_log.Path() + "/planted-keys.db";
    {
        // In a block of its own, so the hive is closed before the file is copied over a staged one
        // below.
        Reg::SecretsHive file(plantedKeys);
        file.SetReaderGroup(std::nullopt);
        ASSERT_EQ(file.SetValue(Reg::SecretsHive::SecretKey(), RegistryKeys::CheckValuePrefix,
                                Reg::RegValue::String("PlantedA1")), 0);
        ASSERT_EQ(file.SetValue(Reg::SecretsHive::SecretKey(), RegistryKeys::CheckValueSuffix,
                                Reg::RegValue::String("PlantedB2")), 0);
    }
    // The workstation is this very machine, so the staged path can be changed here without a
    // connection. The link gets the login's uid and gid, as if the login had made it. A failing
    // ASSERT leaves only this lambda; the deployment goes on.
    const auto linkToSecret = [&](const std::string& staged) {
        ::unlink(staged.c_str());
        ASSERT_EQ(::symlink(secret.c_str(), staged.c_str()), 0);
        ASSERT_EQ(::lchown(staged.c_str(), uid, gid), 0);
    };
    const struct {
        const char* what;
        // Compared with the end of the remote path. The file with the keys has to be named because
        // program files are uploaded too and would be hit first by an empty name.
        std::string name;  // of the staged file replaced ("" for the first)
        std::function<void(const std::string&)> replace;
        const char* failure;
    } cases[] = {
        {"a link to a file only root may read", "", linkToSecret, "Unable to copy "},
        {"bytes of the login's own", "",
         [&](const std::string& staged) {
             ::unlink(staged.c_str());
             std::ofstream(staged) << "the login's own program";
             ASSERT_EQ(::chown(staged.c_str(), uid, gid), 0);
         },
         "Unable to copy "},
        {"the site keys replaced by keys of the login's own", "site-keys",
         [&](const std::string& staged) {
             ::unlink(staged.c_str());
             // A well-formed secrets file with other keys, so it cannot be turned down merely for
             // being unreadable; the planted values would be usable if they got through.
             fs::copy_file(plantedKeys, staged);
             ASSERT_EQ(::chown(staged.c_str(), uid, gid), 0);
         },
         "Unable to set the site's keys: "},
    };
    const std::string secrets = target.Root + "etc/access-tessaly/HKLM-secrets.db";
    // Gives an empty string where the secrets file or the value is missing. The checks below ask
    // only that it is not the planted key, whether or not an earlier step has written anything.
    const auto keptSecret = [&](const std::string& name) {
        Reg::RegValue value;
        return Reg::SecretsHive(secrets).GetValue({"SOFTWARE", "Access Tessaly"}, name, value) == 0 ? value.AsString()
                                                                                                   : std::string();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Refers to the table's entry, which outlives the loop; the hook is set anew for each case
        // and taken away after the last one.
        TransportHooks().OpenShell = [&c](const SshLogin& login, std::unique_ptr<RemoteShell>& shell) {
            auto connection = std::make_unique<SshConnection>();
            const int32_t result = connection->Open(login);
            if (result == 0) shell = std::make_unique<StagedFileReplaced>(std::move(connection), c.name, c.replace);
            return result;
        };
        const RunOutcome run = Deploy(SourceFiles(), {target.Address}, m_admin->Name, m_admin->Password);
        EXPECT_EQ(run.Lines.back(), "0 out of 1 clients deployed.") << ::testing::PrintToString(run.Lines);
        EXPECT_TRUE(std::any_of(run.Lines.begin(), run.Lines.end(), [&c](const std::string& line) {
            // Both parts must be in one line: the step that failed at its start, and the refusal
            // itself somewhere after it.
            return line.rfind(c.failure, 0) == 0 && line.find("Error 5: Access is denied.") != std::string::npos;
        })) << ::testing::PrintToString(run.Lines);
        EXPECT_NE(keptSecret(RegistryKeys::CheckValuePrefix), "PlantedA1");
        EXPECT_NE(keptSecret(RegistryKeys::CheckValueSuffix), "PlantedB2");
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(target.Root, error)) {
            // is_regular_file follows links, so a link to the secret that had been installed as it
            // was would be read through here and its bytes found.
            if (!entry.is_regular_file()) continue;
            const std::string bytes = Read(entry.path().string());
            EXPECT_EQ(bytes.find("root's secret bytes"), std::string::npos) << entry.path();
            EXPECT_EQ(bytes.find("the login's own program"), std::string::npos) << entry.path();
        }
    }
    TransportHooks() = Transport{};
    ExpectNothingLeftBehind(*m_admin);
}

// While a deployment runs, no process on this machine (the panel's, the
// workstation's sshd sessions, sudo, the root helper, the client's switches
// and service) has the login's password or a site key on its command line or
// in its environment; afterwards no log or file of the panel or of the
// workstation holds one, but the workstation's secrets file.
TEST_F(RemoteClientDeploymentTest, NoSecretReachesACommandLineAnEnvironmentALogOrAFile) {
    if (!Start(1)) GTEST_SKIP() << m_skip;
    SshTestTarget& target = *m_harness->Targets()[0];
    // The three strings nobody else may see: the login's password and both site keys. The watch
    // and the search through the files use the same list.
    const std::vector<std::string> secrets{m_admin->Password, SiteKeys.first, SiteKeys.second};
    // Starts once server and workstation are up, and so covers the deployment from its first
    // connection on; it is stopped before the results are read.
    CommandLineWatch watch(secrets);
    const RunOutcome run = Deploy(SourceFiles(), {target.Address}, m_admin->Name, m_admin->Password);
    watch.Stop();
    EXPECT_EQ(run.Lines.back(), "1 out of 1 clients deployed.") << ::testing::PrintToString(run.Lines);
    EXPECT_GT(watch.Samples(), 0);
    EXPECT_FALSE(watch.Seen()) << "a secret was in " << watch.Where();
    const std::string secretsFile = target.Root + "etc/access-tessaly/HKLM-secrets.db";
    // The workstation's whole root, the panel's log and source folder, the user's configuration
    // with the known hosts, and the harness's own folder.
    for (const std::string& folder :
         {target.Root, m_log.Path(), std::string(std::getenv("XDG_CONFIG_HOME")), m_harness->Folder()}) {
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
            // The secrets file is where the deployment has to put the keys, so it is left out;
            // folders and special files such as sockets have no contents to read.
            if (!entry.is_regular_file() || entry.path() == secretsFile) continue;
            const std::string bytes = Read(entry.path().string());
            for (const std::string& secret : secrets)
                EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
        }
    }
    ExpectNothingLeftBehind(*m_admin);
}
