// The server service (in this process) with the real client service (a
// process): files of the sizes that border the block size arrive byte-exact
// in a cached version's folder and get the access list the server asks for;
// a version whose push was cut mid-file arrives whole after the next login;
// the server records a user's window and helper and grants the user's start
// request.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "LocalLink.h"
#include "Md5Digest.h"
#include "RoadSetup.h"
#include "SiteLinkKey.h"
#include "UtilIdentity.h"

#include "CachedVersion.h"
#include "UploadEvent_FrontendUpload.h"
#include "UploadQueueEntry.h"
#include "e2e/SiteKeys.h"
#include "server/service/ScriptedWorkstation.h"
#include "support/NssWrapper.h"

namespace {

class RealServerPush : public WorkstationService {
protected:
    // The one workstation logged in to the service.
    std::shared_ptr<ServerConnClient> LoggedInWorkstation() {
        for (int32_t id = 0; id <= m_form->MaxClientID(); ++id) {
            auto client = std::dynamic_pointer_cast<ServerConnClient>(m_form->ClientData(id));
            if (client && client->LoggedIn()) return client;
        }
        return nullptr;
    }
    std::shared_ptr<UploadQueueEntry> Entry(const std::string& source, const std::string& destination, bool last) {
        Globals::ExecuteSQL("INSERT OR IGNORE INTO Frontends (FrontendID, FrontendName) VALUES (1, 'Pushed')");
        Globals::ExecuteSQL(
            "INSERT OR IGNORE INTO FrontendVersions (FrontendID, FrontendVersionID, FriendlyVersionNumber) "
            "VALUES (1, 7, '1.0')");
        if (!m_batch) {
            m_batch = std::make_shared<UploadEvent_FrontendUpload>();
            m_batch->FrontendID = 1;
            m_batch->FrontendVersionID = 7;
            m_batch->IsFullUpload = true;
        }
        auto entry = std::make_shared<UploadQueueEntry>();
        entry->SourceFilename = source;
        entry->DestinationFilename = destination;
        entry->RelativePath = destination.substr(destination.rfind('/') + 1);
        entry->IsLastInBatch = last;
        entry->ACLPermission = UploadQueueEntry::PermissionEveryoneRead;
        entry->EventData = m_batch;
        return entry;
    }

    std::shared_ptr<UploadEvent_FrontendUpload> m_batch;
};

// The next message with this command on a peer of the client service, with
// the service in this process served meanwhile.
std::optional<Probe::Message> ReceiveServing(Probe::WorkstationPeer& peer, const std::string& cmd,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::optional<Probe::Message> found;
    PumpUntil([&] {
        while (auto m = peer.Receive(5)) {
            if (m->cmd == cmd) {
                found = m;
                return true;
            }
        }
        return peer.Closed();
    }, timeout);
    return found;
}

TEST_F(RealServerPush, FilesArriveByteExactWithTheirAccessList) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the workstation service gives the pushed files their owners and access lists";
    }
    ClientMachine client({{"TESSALY_SERVER_PORT", std::to_string(m_port)}});
    const std::string folder = TemplateFolder(client, 1, 7);
    PrepareCachedVersion(client, 1, 7);
    ASSERT_TRUE(client.Start()) << client.Log();
    ASSERT_TRUE(PumpUntil([&] { return LoggedInWorkstation() != nullptr; }, std::chrono::seconds(30)))
        << client.Log();
    auto workstation = LoggedInWorkstation();

    const std::vector<size_t> sizes = {0, 1, 65536, 65537, 5 * 1024 * 1024};
    std::vector<std::string> contents;
    for (size_t i = 0; i < sizes.size(); ++i) {
        contents.push_back(RandomBytes(sizes[i], static_cast<unsigned>(i + 1)));
        const std::string source = m_root / ("sources/f" + std::to_string(i));
        std::filesystem::create_directories(m_root / "sources");
        WriteFileText(source, contents[i]);
        const std::string destination = folder + (i == 4 ? "sub/f" : "f") + std::to_string(i);
        workstation->QueueFile(Entry(source, destination, i + 1 == sizes.size()));
    }
    ASSERT_TRUE(PumpUntil([&] { return LogCount("File transfer completed for ") == sizes.size(); },
                          std::chrono::seconds(60)))
        << Log() << client.Log();
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string path = folder + (i == 4 ? "sub/f" : "f") + std::to_string(i);
        EXPECT_TRUE(ReadFileText(path) == contents[i]) << path;
        struct stat info {};
        EXPECT_NE(::stat((folder + (i == 4 ? "sub/." : ".") + "f" + std::to_string(i) + ".qavpart").c_str(), &info),
                  0);
    }
    EXPECT_TRUE(client.LogHas("Download complete"));
    if (::geteuid() == 0) {
        // Owner the system account, the admin group; System and the
        // administrators full control, everyone read.
        const std::string path = folder + "f1";
        ASSERT_TRUE(PumpUntil([&] {
            return RunCommand("getfacl --omit-header --absolute-names " + ShellQuote(path)) ==
                   "user::rwx\ngroup::rwx\nother::r--\n\n";
        })) << RunCommand("getfacl " + ShellQuote(path))
            << client.Log();
    }
}

// The user's copy of a published frontend is on the workstation (its row and
// files, as a deployment leaves them), so the server grants the user's start
// request: the helper gets the order to start it, the window its "done".
TEST_F(RealServerPush, TheServerRecordsTheUsersProcessesAndGrantsAStart) {
    std::filesystem::create_directories(m_root / "sources");
    WriteFileText(m_root / "sources/orders.mdb", RandomBytes(4096, 3));
    const auto published = RoadSetup::PublishFrontend(m_database, "Orders", m_root / "sources/orders.mdb",
                                                      std::string(TESSALY_BUILD_SOURCE_DIR) + "/data/icons/ACCESS.png");
    ClientMachine client({{"TESSALY_SERVER_PORT", std::to_string(m_port)}});
    const std::string user = Util::FullUsername();
    const std::string copy = client.Machine().Root() + "/home/.local/share/Access Tessaly/Orders/";
    std::filesystem::create_directories(copy);
    std::filesystem::copy_file(m_root / "sources/orders.mdb", copy + "orders.mdb");
    std::filesystem::copy_file(published.VersionFolder + "ACCESS.png", copy + "ACCESS.png");
    const std::string ids = std::to_string(published.FrontendID) + ", " + std::to_string(published.FrontendVersionID);
    client.PrepareDatabase(
        {"UPDATE Settings SET ServerAddress = '127.0.0.1'",
         "INSERT INTO DeployedFrontends (DeployedFrontendID, FrontendID, FrontendVersionID, Username, FrontendName, "
         "FrontendLocation, FrontendFilename, AllowedAccessVersions, FriendlyVersionNumber, DestinationLocation, "
         "FileCount) VALUES (1, " + ids + ", '" + user + "', 'Orders', '" + copy + "', 'orders.mdb', '11', '1.0.0', 1, 2)",
         "INSERT INTO DeployedFrontendFiles (DeployedFrontendID, Filename, FileSize) VALUES (1, 'orders.mdb', 4096)",
         "INSERT INTO DeployedFrontendFiles (DeployedFrontendID, Filename, FileSize) VALUES (1, 'ACCESS.png', " +
             std::to_string(std::filesystem::file_size(copy + "ACCESS.png")) + ")"});
    // Access 11 is installed on the workstation.
    const std::string serverRoot = m_root.Path();
    ::setenv("TESSALY_ROOT", client.Machine().Root().c_str(), 1);
    RoadSetup::RegisterAccess(11, STANDIN_ACCESS_PATH);
    ::setenv("TESSALY_ROOT", serverRoot.c_str(), 1);
    ASSERT_TRUE(client.Start()) << client.Log();
    ASSERT_TRUE(PumpUntil([&] { return LoggedInWorkstation() != nullptr; }, std::chrono::seconds(30))) << client.Log();

    // The user's helper and window, as the test's own user.
    auto connect = [&](const LocalLink::Message& hello, const LocalLink::Message& login) {
        auto peer = std::make_unique<Probe::WorkstationPeer>();
        EXPECT_TRUE(peer->Connect("127.0.0.1", client.Machine().LocalPort()));
        peer->SendRaw(hello.Build(""));
        peer->SendRaw(login.Build(""));
        return peer;
    };
    const std::string appData = client.Machine().Root() + "/home/.local/share/";
    auto helper = connect(LocalLink::HelloMessage("HELPER"), LocalLink::HelperLogin(user, "Full", appData, "", ""));
    auto ui = connect(LocalLink::HelloMessage("UI"), LocalLink::UILogin(user, "Full", appData));
    ASSERT_TRUE(WaitLog("Helper connected for user " + user)) << Log() << client.Log();
    ASSERT_TRUE(WaitLog("UI connected for user " + user)) << Log() << client.Log();
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM Users WHERE WindowsUsername = ?", {user}), 1);
    ASSERT_TRUE(ReceiveServing(*ui, "FRONTEND_LIST_END").has_value()) << client.Log();

    ui->SendRaw(LocalLink::StartFrontendRequest(published.FrontendID, "Orders").Build(""));
    const auto order = ReceiveServing(*helper, "START_FRONTEND");
    ASSERT_TRUE(order.has_value()) << Log() << client.Log();
    EXPECT_EQ(order->Fields(), (std::vector<std::string>{std::to_string(published.FrontendID),
                                                          std::to_string(published.FrontendVersionID), "Orders",
                                                          STANDIN_ACCESS_PATH, copy + "orders.mdb", "", "", ""}));
    EXPECT_TRUE(ReceiveServing(*ui, "START_FRONTEND_DONE").has_value()) << client.Log();
    // The server answered it: the request and its grant are in its trace.
    EXPECT_EQ(LogCount(std::string("START_FRONTEND\\x00")), 2u) << Log();
    EXPECT_EQ(LogCount("DENY_FRONTEND"), 0u) << Log();
}

// How the link goes in the middle of a pushed file: the server drops it
// (plain, or inside the secure link of a site with keys of its own), or the
// workstation's service is killed and started again.
enum class Cut { ServerDropsTheLink, ServerDropsTheSecureLink, WorkstationServiceKilled };

// The service's intervals in real time, so that the push keeps its pace of
// one block per 15 ms: a file of 256 blocks takes 3.8 s at least, time
// enough to cut the link in the middle of it.
class PacedRealServerPush : public RealServerPush, public ::testing::WithParamInterface<Cut> {
protected:
    PacedRealServerPush() { m_timeScale = "1"; }

    // For the secure link's cut both ends hold the site's keys, so no link
    // but the secure one carries the push.
    void KeysForTheCut(ClientMachine& client) {
        if (GetParam() != Cut::ServerDropsTheSecureLink) return;
        const Globals::CheckKeys keys{"PushKeyA", "PushKeyB"};
        ASSERT_TRUE(SetSiteKeys(client.Machine().Root(), keys));
        ASSERT_TRUE(SetSiteKeys(m_root.Path(), keys));
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        ASSERT_TRUE(PumpUntil([] { return SiteLinkKey::ForThisSite() != nullptr; }));
    }
    // Waits until the transfer's file beside the target holds a MiB (its
    // size, -1 for none), then cuts as the test's parameter says. The
    // service's loop is not run after the cut until the test has made its
    // checks: the workstation cannot log in again meanwhile.
    void CutMidFile(ClientMachine& client, const std::function<int64_t()>& receivedBytes) {
        ASSERT_TRUE(PumpUntil([&] { return receivedBytes() >= (1 << 20); }, std::chrono::seconds(60)))
            << Log() << client.Log();
        if (GetParam() != Cut::WorkstationServiceKilled) {
            auto workstation = LoggedInWorkstation();
            ASSERT_TRUE(workstation);
            for (int32_t id = 0; id <= m_form->MaxClientID(); ++id)
                if (m_form->ClientData(id) == workstation) m_form->KillConnection(id, "", "Cut for the test", false);
            ASSERT_TRUE(client.WaitLog("Disconnected from server")) << client.Log();
        } else {
            ASSERT_EQ(::kill(client.Process().Pid(), SIGKILL), 0);
            ASSERT_TRUE(client.Process().WaitExit(std::chrono::seconds(10)).has_value());
        }
    }
    // After the checks of the cut: the killed workstation starts again, and
    // the server records the version's two files as held once it is back.
    void ResumeUntilHeld(ClientMachine& client, int32_t frontendVersionID) {
        if (GetParam() == Cut::WorkstationServiceKilled) {
            ASSERT_TRUE(client.Start()) << client.Log();
        }
        ASSERT_TRUE(PumpUntil([&] {
            const auto back = LoggedInWorkstation();
            const auto copy = back ? back->LocateDeployedFrontendVersion(frontendVersionID, "") : nullptr;
            return copy && copy->FileCount_Total == 2 && copy->FileCount_Current == 2;
        }, std::chrono::seconds(120))) << Log() << client.Log();
    }
};

// The link goes in the middle of a pushed file. Until the workstation is back
// it holds only the partial file and counts nothing of it; at its next login
// the server pushes the version again, and the workstation ends with the
// whole file and the server with the copy on record.
TEST_P(PacedRealServerPush, AVersionCutOffMidFileIsPushedAgainAtTheNextLoginAndOnlyThenHeld) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the workstation service gives the pushed files their owners";
    std::filesystem::create_directories(m_root / "sources");
    const std::string bytes = RandomBytes(16 << 20, 11);
    WriteFileText(m_root / "sources/orders.mdb", bytes);
    const auto published = RoadSetup::PublishFrontend(m_database, "Orders", m_root / "sources/orders.mdb",
                                                      std::string(TESSALY_BUILD_SOURCE_DIR) + "/data/icons/ACCESS.png");
    // The workstation's own intervals short: it is back within a second of the cut.
    ClientMachine client({{"TESSALY_SERVER_PORT", std::to_string(m_port)}, {"TESSALY_TIME_SCALE", "0.05"}});
    client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
    KeysForTheCut(client);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client.Start()) << client.Log();
    const std::string folder = TemplateFolder(client, published.FrontendID, published.FrontendVersionID);
    const std::string target = folder + "orders.mdb";
    const std::string partial = folder + ".orders.mdb.qavpart";
    const auto partialSize = [&] {
        struct stat info {};
        return ::stat(partial.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
    };
    CutMidFile(client, partialSize);
    if (HasFatalFailure()) return;
    const int64_t cutAt = partialSize();
    EXPECT_GT(cutAt, 0);
    EXPECT_LT(cutAt, static_cast<int64_t>(bytes.size()));
    EXPECT_FALSE(std::filesystem::exists(target));
    const std::string fileRows =
        "SELECT COUNT(*) FROM DeployedFrontendFiles f JOIN DeployedFrontends d ON d.DeployedFrontendID = "
        "f.DeployedFrontendID WHERE d.FrontendVersionID = " + std::to_string(published.FrontendVersionID) +
        " AND f.Filename || '' = 'orders.mdb'";
    EXPECT_EQ(client.Single(fileRows), "0");
    ResumeUntilHeld(client, published.FrontendVersionID);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(ReadFileText(target) == bytes);
    EXPECT_EQ(partialSize(), -1);
    EXPECT_TRUE(PumpUntil([&] { return client.Single(fileRows) == "1"; })) << client.Log();
}

// Bytes that compress as a database does: rows with a little noise.
std::string DatabaseLike(size_t size, unsigned seed) {
    const std::string noise = RandomBytes(1 << 16, seed);
    std::string bytes;
    for (size_t row = 0; bytes.size() < size; ++row) {
        bytes += "row " + std::to_string(row * 7919 % 100003) + " customer " + std::to_string(row % 97) + ";";
        if (row % 8 == 0) bytes += noise.substr((row * 64) % (noise.size() - 32), 32);
    }
    bytes.resize(size);
    return bytes;
}

// A workstation that holds version 1 of a frontend whole gets version 2 as a
// patch from it. The link goes in the middle of the patch: the workstation
// keeps the part of the frame it has, and at its next login the same frame
// goes on from there (the bytes before are not sent again), the file is made
// from it and checked, and nothing is left beside it.
TEST_P(PacedRealServerPush, APatchCutOffMidFrameGoesOnFromWhereItStopped) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the workstation service gives the pushed files their owners";
    std::filesystem::create_directories(m_root / "sources");
    const std::string old = DatabaseLike(16 << 20, 21);
    // Half of the new version is new: the patch is about 8 MB, over 2 s at the push's pace.
    std::string changed = old;
    changed.replace(4 << 20, 8 << 20, RandomBytes(8 << 20, 22));
    WriteFileText(m_root / "sources/orders.mdb", old);
    const std::string icon = std::string(TESSALY_BUILD_SOURCE_DIR) + "/data/icons/ACCESS.png";
    const auto first = RoadSetup::PublishFrontend(m_database, "Orders", m_root / "sources/orders.mdb", icon);
    Globals::ExecuteSQL("INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber, Released) VALUES (?, '2.0.0', 1)",
                        {int64_t{first.FrontendID}});
    const int32_t second = static_cast<int32_t>(CountOf("SELECT MAX(FrontendVersionID) FROM FrontendVersions"));
    const std::string secondFolder =
        m_root / ("repository/" + std::to_string(first.FrontendID) + "/" + std::to_string(second) + "/");
    std::filesystem::create_directories(secondFolder);
    WriteFileText(secondFolder + "orders.mdb", changed);
    Globals::ExecuteSQL("INSERT INTO FrontendVersionFiles (FrontendVersionID, Filename, fileSize, MD5Hash) VALUES (?, ?, ?, ?)",
                        {int64_t{second}, std::string("orders.mdb"), static_cast<int64_t>(changed.size()),
                         Md5Digest::HexOf(changed)});

    ClientMachine client({{"TESSALY_SERVER_PORT", std::to_string(m_port)}, {"TESSALY_TIME_SCALE", "0.05"}});
    // The workstation holds version 1 whole in its template folder.
    const std::string held = TemplateFolder(client, first.FrontendID, first.FrontendVersionID);
    std::filesystem::create_directories(held);
    WriteFileText(held + "orders.mdb", old);
    std::filesystem::copy_file(icon, held + "ACCESS.png");
    const std::string ids = std::to_string(first.FrontendID) + ", " + std::to_string(first.FrontendVersionID);
    client.PrepareDatabase(
        {"UPDATE Settings SET ServerAddress = '127.0.0.1'",
         "INSERT INTO DeployedFrontends (DeployedFrontendID, FrontendID, FrontendVersionID, Username, FrontendName, "
         "FrontendLocation, FrontendFilename, FriendlyVersionNumber, DestinationLocation, FileCount) VALUES (1, " +
             ids + ", NULL, 'Orders', '" + held + "', 'orders.mdb', '1.0.0', 1, 2)",
         "INSERT INTO DeployedFrontendFiles (DeployedFrontendID, Filename, FileSize) VALUES (1, 'orders.mdb', " +
             std::to_string(old.size()) + ")",
         "INSERT INTO DeployedFrontendFiles (DeployedFrontendID, Filename, FileSize) VALUES (1, 'ACCESS.png', " +
             std::to_string(std::filesystem::file_size(icon)) + ")"});
    KeysForTheCut(client);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client.Start()) << client.Log();
    const std::string folder = TemplateFolder(client, first.FrontendID, second);
    const std::string target = folder + "orders.mdb";
    // The frame arrives beside the target under a name of its own.
    const auto frameSize = [&]() -> int64_t {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename();
            if (name.rfind(".orders.mdb.", 0) == 0 && name.size() > 8 && name.substr(name.size() - 8) == ".qavwire")
                return static_cast<int64_t>(entry.file_size());
        }
        return -1;
    };
    CutMidFile(client, frameSize);
    if (HasFatalFailure()) return;
    const int64_t cutAt = frameSize();
    EXPECT_GT(cutAt, 0);
    EXPECT_FALSE(std::filesystem::exists(target));
    ResumeUntilHeld(client, second);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(ReadFileText(target) == changed);
    EXPECT_TRUE(client.LogHas("Resuming file at position: " + std::to_string(cutAt))) << client.Log();
    // Both transfers went as the patch: the whole file never followed.
    EXPECT_EQ(LogCount("sending the whole file"), 0u) << Log();
    EXPECT_GE(LogCount("a patch from version 1.0.0"), 2u) << Log();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ACCESS.png", "orders.mdb"}));
}

INSTANTIATE_TEST_SUITE_P(Cuts, PacedRealServerPush,
                         ::testing::Values(Cut::ServerDropsTheLink, Cut::ServerDropsTheSecureLink,
                                           Cut::WorkstationServiceKilled),
                         [](const ::testing::TestParamInfo<Cut>& info) -> std::string {
                             switch (info.param) {
                                 case Cut::ServerDropsTheLink: return "ServerDropsTheLink";
                                 case Cut::ServerDropsTheSecureLink: return "ServerDropsTheSecureLink";
                                 case Cut::WorkstationServiceKilled: break;
                             }
                             return "WorkstationServiceKilled";
                         });

}  // namespace
