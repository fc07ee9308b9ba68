// The server service's file push (in this process) received by the real
// client service (a process): files of the sizes that border the block size
// arrive byte-exact in a cached version's folder and get the access list the
// server asks for.
#include <sys/stat.h>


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

TEST_F(RealServerPush, FilesArriveByteExactWithTheirAccessList) {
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

}  // namespace
