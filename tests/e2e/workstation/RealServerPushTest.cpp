// The server service (in this process) with the real client service (a
// process): files of the sizes that border the block size arrive byte-exact
// in a cached version's folder and get the access list the server asks for;
// the server records a user's window and helper and grants the user's start
// request.
#include <sys/stat.h>
#include <unistd.h>

#include "LocalLink.h"
#include "RoadSetup.h"
#include "UtilIdentity.h"

#include "CachedVersion.h"
#include "UploadEvent_FrontendUpload.h"
#include "UploadQueueEntry.h"
#include "server/service/ScriptedWorkstation.h"
#include "support/NssWrapper.h"

namespace {

class RealServerPush : public WorkstationService {
protected:
    // The one workstation logged in to the service.
    std::shared_ptr<ServerConnClient> LoggedInWorkstation() {
        for (int16_t id = 0; id <= m_form->MaxClientID(); ++id) {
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

}  // namespace
