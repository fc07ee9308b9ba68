// The file push, the upload queue and the permission commands, driven in this
// process against scripted workstations on other threads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "ScriptedWorkstation.h"
#include "Md5Digest.h"
#include "PushWorkstation.h"
#include "ServerConnClient.h"
#include "UploadEvent_FrontendUpload.h"
#include "UploadQueueEntry.h"
#include "Util.h"
#include "support/FileText.h"

namespace {
namespace fs = std::filesystem;
using Probe::Message;

// Builds source files under m_root and the entries that point at them. Entries made with the same
// event form one batch, and the one flagged as last closes it, which is where the tests look for a
// failed batch's error report.
class FilePush : public WorkstationService {
protected:
    // Parent folders are created from the full path, so a name may itself contain subfolders. The
    // returned path is what the log messages are later matched against.
    std::string Source(const std::string& name, const std::string& bytes) {
        const std::string path = m_root / ("sources/" + name);
        fs::create_directories(fs::path(path).parent_path());
        WriteFileText(path, bytes);
        return path;
    }

    // An entry of a batch; the batch reports as a deployment of its version.
    std::shared_ptr<UploadQueueEntry> Entry(const std::string& source, const std::string& destination, bool last,
                                            const std::shared_ptr<UploadEvent_FrontendUpload>& event) {
        auto entry = std::make_shared<UploadQueueEntry>();
        entry->SourceFilename = source;
        entry->DestinationFilename = destination;
        // Just the last path component is kept: "/dest/p3" gives "p3". The error log lines and the
        // third field of FRONTEND_FILE_ADD are checked against this short name.
        entry->RelativePath = fs::path(destination).filename().string();
        entry->IsLastInBatch = last;
        entry->EventData = event;
        return entry;
    }
    // OR IGNORE lets a test call this repeatedly: the frontend row with ID 1 is shared, and each
    // new versionID adds one version row. The frontend goes in first because the version row
    // refers to it.
    std::shared_ptr<UploadEvent_FrontendUpload> Batch(int32_t versionID) {
        // The version exists, so that a completed batch can be recorded.
        Globals::ExecuteSQL("INSERT OR IGNORE INTO Frontends (FrontendID, FrontendName) VALUES (1, 'Pushed')");
        Globals::ExecuteSQL(
            "INSERT OR IGNORE INTO FrontendVersions (FrontendVersionID, FrontendID, FriendlyVersionNumber) "
            "VALUES (?, 1, '1.0.0')",
            {int64_t{versionID}});
        auto event = std::make_shared<UploadEvent_FrontendUpload>();
        event->FrontendID = 1;
        event->FrontendVersionID = versionID;
        event->IsFullUpload = true;
        return event;
    }

};
}  // namespace

TEST_F(FilePush, FilesArriveByteExactOneBlockPerAnswer) {
    // Sizes around the 65536-byte block: nothing at all, a single byte, exactly one block, one
    // byte more, and 80 full blocks.
    const std::vector<size_t> sizes = {0, 1, 65536, 65537, 5 * 1024 * 1024};
    // Holds the workstation's answers back until the whole batch is queued. Without it the first
    // file could be finished before the later ones are added, and the count of waiting entries at
    // the end would vary from run to run.
    std::atomic<bool> go{false};
    ScriptedWorkstation ws(m_port, Linux(), [&](auto&, Probe::PushWorkstation& push) {
        WaitFor([&] { return go.load(); });
        ServeUntilCommand(push, "FRONTEND_FILE_ADD", static_cast<int>(sizes.size()));
    });
    ASSERT_TRUE(PumpUntil([&] { return ws.loggedIn.load(); }));
    auto client = Workstation();
    ASSERT_TRUE(client);
    auto batch = Batch(77);
    std::vector<std::string> contents;
    for (size_t i = 0; i < sizes.size(); ++i) {
        contents.push_back(RandomBytes(sizes[i], static_cast<unsigned>(i)));
        client->QueueFile(Entry(Source("f" + std::to_string(i), contents[i]), "/dest/f" + std::to_string(i),
                                i + 1 == sizes.size(), batch));
    }
    go = true;
    ASSERT_TRUE(ws.Finish());
    for (size_t i = 0; i < sizes.size(); ++i) {
        const Probe::ReceivedFile& file = ws.files["/dest/f" + std::to_string(i)];
        // For the empty file this is the check that matters: no data and no blocks would look the
        // same if the file had never arrived.
        EXPECT_TRUE(file.complete) << i;
        EXPECT_EQ(file.data, contents[i]) << "size " << sizes[i];
        // Division rounded up: 0 bytes give 0 blocks, 65536 give 1, and 65537 give (65537 + 65535)
        // / 65536 = 2.
        EXPECT_EQ(file.blockSizes.size(), (sizes[i] + 65535) / 65536) << "size " << sizes[i];
        for (int64_t block : file.blockSizes) EXPECT_LE(block, 65536);
    }
    // The ones after the first waited behind it.
    EXPECT_EQ(LogCount("Queued " + m_root / "sources/f0 for upload to /dest/f0"), sizes.size() - 1);
}

TEST_F(FilePush, TheWorkstationsStartPositionIsCheckedAndHonoured) {
    const std::string content = RandomBytes(100000, 9);
    struct Case {
        std::string answer;
        std::string error;  // empty: the file goes from the position
    };
    // The source has 100000 bytes, so 70000 lies inside it while 100000, its very end, is already
    // refused. 2147483648 is one more than a signed 32-bit integer can hold. An empty answer gets
    // a different message from a malformed one.
    const std::vector<Case> cases = {
        {"70000", ""},
        {"100000", "Invalid position for FILE_BEGIN_OK"},
        {"-5", "Invalid position for FILE_BEGIN_OK"},
        {"abc", "Invalid position for FILE_BEGIN_OK"},
        {"2147483648", "Invalid position for FILE_BEGIN_OK"},
        {"", "Invalid FILE_BEGIN_OK"},
    };
    std::atomic<bool> go{false};
    ScriptedWorkstation ws(m_port, Linux(), [&](auto&, Probe::PushWorkstation& push) {
        WaitFor([&] { return go.load(); });
        // The last character of the destination selects the case, so "/dest/p3" gets the answer of
        // case 3. This works for single digits, hence for ten cases at most.
        push.beginAnswer = [&](const std::string& path, int64_t) {
            return std::optional<std::string>(cases[static_cast<size_t>(path.back() - '0')].answer);
        };
        // One answer per case: the good case completes, the others are refused.
        int answered = 0;
        push.ServeUntil([&](const Message& m) {
            // The comparison yields 0 or 1 and is added to the count. One report and five errors
            // make six, at which point serving ends.
            answered += m.cmd == "FRONTEND_FILE_ADD" || m.cmd == "ERROR";
            return answered == static_cast<int>(cases.size());
        });
    });
    ASSERT_TRUE(PumpUntil([&] { return ws.loggedIn.load(); }));
    auto client = Workstation();
    ASSERT_TRUE(client);
    const std::string source = Source("positions", content);
    // Each case is a batch of its own with its own version number, because a failure drops the
    // rest of its batch and would otherwise take the following cases with it.
    for (size_t i = 0; i < cases.size(); ++i)
        client->QueueFile(Entry(source, "/dest/p" + std::to_string(i), true, Batch(static_cast<int32_t>(100 + i))));
    go = true;
    ASSERT_TRUE(ws.Finish());
    // Case 0 succeeds and sends no error, so the error for case i stands at index i - 1. This
    // relies on the queue being worked through in order.
    const std::vector<Message> errors = ws.Named("ERROR");
    ASSERT_EQ(errors.size(), cases.size() - 1);
    for (size_t i = 1; i < cases.size(); ++i) {
        EXPECT_EQ(errors[i - 1].params, cases[i].error) << cases[i].answer;
        EXPECT_EQ(errors[i - 1].context, "FILE_UPLOAD");
        EXPECT_EQ(LogCount("Error uploading \"p" + std::to_string(i) + "\" for frontend version #" +
                           std::to_string(100 + i)),
                  1u)
            << cases[i].answer;
    }
    const Probe::ReceivedFile& good = ws.files["/dest/p0"];
    EXPECT_TRUE(good.complete);
    // 100000 - 70000 leaves 30000 bytes, less than one block, so a single block carries them.
    EXPECT_EQ(good.blockSizes, (std::vector<int64_t>{30000}));
    // Both sides are cut at 70000 because the bytes before it were never sent. substr throws if
    // the received data is shorter than that, so the buffer must be laid out from the start of the
    // file.
    EXPECT_EQ(good.data.substr(70000), content.substr(70000));
}

TEST_F(FilePush, EachFileIsFollowedByItsPermissionsAndItsReportBeforeTheNext) {
    std::atomic<bool> go{false};
    ScriptedWorkstation ws(m_port, Linux(), [&](auto&, Probe::PushWorkstation& push) {
        WaitFor([&] { return go.load(); });
        ServeUntilCommand(push, "FRONTEND_FILE_ADD", 2);
    });
    ASSERT_TRUE(PumpUntil([&] { return ws.loggedIn.load(); }));
    auto client = Workstation();
    auto batch = Batch(5);
    client->QueueFile(Entry(Source("a", "AAA"), "/t/a", false, batch));
    client->QueueFile(Entry(Source("b", "BB"), "/t/b", true, batch));
    go = true;
    ASSERT_TRUE(ws.Finish());
    // Both sources fit into one block, hence one FILE_DATA per file. Comparing the full list of
    // commands shows that the second FILE_BEGIN comes after the first file's report.
    const std::vector<std::string> perFile = {"FILE_BEGIN", "FILE_DATA", "ACL_OWNER", "ACL_REMOVE_ALL",
                                              "ACL_ADD", "ACL_ADD", "FRONTEND_FILE_ADD"};
    std::vector<std::string> expected = perFile;
    expected.insert(expected.end(), perFile.begin(), perFile.end());
    EXPECT_EQ(ws.Commands(), expected);
    // Indices count over all messages, seven per file: 0 to 6 belong to "a" and 7 to 13 to "b", so
    // 6 and 13 are the two reports.
    const auto fields = [&](size_t i) { return ws.messages[i].Fields(); };
    EXPECT_EQ(fields(2), (std::vector<std::string>{"/t/a", "QAV-INTERNAL\\Administrators"}));
    EXPECT_EQ(fields(3), (std::vector<std::string>{"/t/a", "1"}));
    EXPECT_EQ(fields(4), (std::vector<std::string>{"/t/a", "QAV-INTERNAL\\SYSTEM", "2032127"}));
    EXPECT_EQ(fields(5), (std::vector<std::string>{"/t/a", "QAV-INTERNAL\\Administrators", "2032127"}));
    EXPECT_EQ(fields(6), (std::vector<std::string>{"1", "5", "a"}));
    EXPECT_EQ(fields(13), (std::vector<std::string>{"1", "5", "b"}));
}

TEST_F(FilePush, PermissionCommandsFollowTheRequestedAccess) {
    struct Case {
        int32_t permission;
        std::string user;
        std::vector<std::vector<std::string>> expected;
    };
    const std::string p = "/t/f";
    const std::vector<std::string> system = {p, "QAV-INTERNAL\\SYSTEM", "2032127"};
    const std::vector<std::string> admins = {p, "QAV-INTERNAL\\Administrators", "2032127"};
    const std::vector<std::string> adminOwner = {p, "QAV-INTERNAL\\Administrators"};
    const std::vector<std::string> removeAll = {p, "1"};
    // The four cases share the clearing entry and the two fixed grants and differ in the owner and
    // the last grant. Lists are compared whole, so order counts too. Case 3 alone makes the user
    // the owner, and its grant differs from that of case 2.
    const std::vector<Case> cases = {
        {0, "", {adminOwner, removeAll, system, admins, {p, "QAV-INTERNAL\\Everyone", "1179785"}}},
        {1, "", {adminOwner, removeAll, system, admins}},
        {2, "DOM\\user1", {adminOwner, removeAll, system, admins, {p, "DOM\\user1", "1179785"}}},
        {3, "DOM\\user1", {{p, "DOM\\user1"}, removeAll, system, admins, {p, "DOM\\user1", "1180063"}}},
    };
    // Passes the turn between the threads: -1 means nothing is pending, 0 to 3 name the case just
    // sent, and 100 starts the second workstation.
    std::atomic<int> next{-1};
    // One slot per case plus a last one for the second workstation. The outer vector gets its full
    // size before the threads start, so no slot moves while another thread writes to it.
    std::vector<std::vector<std::vector<std::string>>> seen(cases.size() + 1);
    // A second identity, so that both workstations can be connected at once and be looked up
    // separately by uuid.
    Probe::WorkstationInfo nine = Linux("00C04FC96400");
    nine.isWinNT = "0";
    ScriptedWorkstation nt(m_port, Linux(), [&](Probe::WorkstationPeer& peer, auto&) {
        for (size_t i = 0; i < cases.size(); ++i) {
            if (!WaitFor([&] { return next == static_cast<int>(i); })) return;
            // Reads as many messages as the case expects. A missing one times out and leaves the
            // list short, which fails the comparison; a surplus one would be read as the first
            // message of the next case and fail there.
            for (size_t k = 0; k < cases[i].expected.size(); ++k)
                if (auto m = peer.Receive(5000)) seen[i].push_back(m->Fields());
            // Set only after seen[i] is filled. The test thread reads that slot once it sees -1,
            // so this atomic store is what keeps the plain vector free of simultaneous access.
            next = -1;
        }
    });
    ScriptedWorkstation old(m_port, nine, [&](Probe::WorkstationPeer& peer, auto&) {
        if (!WaitFor([&] { return next == 100; })) return;
        peer.SendMessage("", "PING", {"after"});
        if (auto m = peer.ReceiveCommand("PONG", 5000)) seen.back().push_back({m->cmd});
    });
    ASSERT_TRUE(PumpUntil([&] { return nt.loggedIn && old.loggedIn; }));
    auto client = Workstation();
    ASSERT_TRUE(client);
    for (size_t i = 0; i < cases.size(); ++i) {
        client->SetRemoteFilePermissions(p, cases[i].permission, cases[i].user);
        // The turn is handed over after the permissions have been requested, and the pump below
        // then runs until the workstation has collected them.
        next = static_cast<int>(i);
        ASSERT_TRUE(PumpUntil([&] { return next == -1; }));
        EXPECT_EQ(seen[i], cases[i].expected) << cases[i].permission;
    }
    // A workstation outside the NT family gets none: the next thing it hears is its PONG.
    auto nonNT = Workstation(nine.uuid);
    ASSERT_TRUE(nonNT);
    nonNT->SetRemoteFilePermissions(p, 1, "");
    next = 100;
    ASSERT_TRUE(nt.Finish());
    ASSERT_TRUE(old.Finish());
    EXPECT_EQ(seen.back(), (std::vector<std::vector<std::string>>{{"PONG"}}));
}

// a1 is delivered, a2 has no source, and a3 and a4 are dropped because of it. The second batch
// behind them must still go through in full, so three reports are expected: a1, b1 and b2.
TEST_F(FilePush, AFailedEntryDropsTheRestOfItsBatchOnly) {
    std::atomic<bool> go{false};
    ScriptedWorkstation ws(m_port, Linux(), [&](auto&, Probe::PushWorkstation& push) {
        WaitFor([&] { return go.load(); });
        ServeUntilCommand(push, "FRONTEND_FILE_ADD", 3);
    });
    ASSERT_TRUE(PumpUntil([&] { return ws.loggedIn.load(); }));
    auto client = Workstation();
    auto first = Batch(21), second = Batch(22);
    const std::string big = Source("a1", RandomBytes(300000, 1));
    client->QueueFile(Entry(big, "/t/a1", false, first));
    client->QueueFile(Entry(m_root / "sources/missing", "/t/a2", false, first));
    client->QueueFile(Entry(Source("a3", "3"), "/t/a3", false, first));
    client->QueueFile(Entry(Source("a4", "4"), "/t/a4", true, first));
    client->QueueFile(Entry(Source("b1", "b1"), "/t/b1", false, second));
    client->QueueFile(Entry(Source("b2", "b2"), "/t/b2", true, second));
    go = true;
    ASSERT_TRUE(ws.Served());
    // "Queued" names the entry being sent, not the one just added.
    EXPECT_EQ(LogCount("Queued " + big + " for upload to /t/a1"), 5u);
    EXPECT_EQ(LogCount("Not sending " + m_root / "sources/missing due to above failure"), 1u);
    EXPECT_EQ(LogCount("Not sending " + m_root / "sources/a3 due to above failure"), 1u);
    // Two in total: the entry that failed and the one after it. The last entry, a4, is not among
    // them, since it closes the batch with the error report instead.
    EXPECT_EQ(LogCount("Not sending "), 2u);
    EXPECT_EQ(LogCount("Error uploading \"a4\" for frontend version #21"), 1u);
    EXPECT_EQ(ws.Reported(), (std::vector<std::string>{"a1", "b1", "b2"}));
    // Neither the missing source nor the two dropped entries reach the workstation, so a1, b1 and
    // b2 are the only files begun.
    EXPECT_EQ(ws.Named("FILE_BEGIN").size(), 3u);
    EXPECT_EQ(client->UploadQueueCount(), 0);
}

TEST_F(FilePush, ATransferThatCannotGoOnFailsAtOnce) {
    const std::string missing = m_root / "sources/missing";
    const std::string fifo = m_root / "sources/fifo";
    fs::create_directories(m_root / "sources");
    // Opening a fifo for reading normally blocks until a writer appears, and none ever does here.
    // The service has to recognise it and fail, or the whole test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string target = Source("target", "secret");
    const std::string link = m_root / "sources/link";
    // The link leads to a readable regular file, so a refusal can only come from its being a link.
    fs::create_symlink(target, link);
    // 200000 bytes take four blocks, so the workstation asks for more while part of the file is
    // still unread. The changes made in moreAnswer depend on that.
    const std::string shrinking = Source("shrinking", RandomBytes(200000, 2));
    const std::string stale = Source("stale", RandomBytes(200000, 3));
    const std::string rewrittenBytes = RandomBytes(200000, 6);
    const std::string rewritten = Source("rewritten", rewrittenBytes);
    const std::string wrongDigest = Source("digest", "the bytes on disk");
    const std::string rightDigest = Source("digest-ok", "the bytes on disk");

    std::atomic<bool> go{false};
    ScriptedWorkstation ws(m_port, Linux(), [&](auto&, Probe::PushWorkstation& push) {
        WaitFor([&] { return go.load(); });
        // Runs on the workstation's thread each time it is about to ask for the next block.
        // Returning nullopt leaves the normal answer in place; a string replaces it.
        push.moreAnswer = [&](const std::string& path, int64_t position) -> std::optional<std::string> {
            // The source loses its tail while the first block is on its way.
            if (path == "/t/shrinking") fs::resize_file(shrinking, 100000);
            if (path == "/t/stale") return std::to_string(position - 1);
            // Same size, other bytes: the digest of what was read so far no longer describes the file.
            if (path == "/t/rewritten") {
                // Opening with in and out but without trunc keeps the length and overwrites the
                // first 7 bytes, which were already sent with the first block.
                std::fstream file(rewritten, std::ios::in | std::ios::out | std::ios::binary);
                file.write("changed", 7);
            }
            return std::nullopt;
        };
        ServeUntilCommand(push, "FRONTEND_FILE_ADD", 1);
    });
    ASSERT_TRUE(PumpUntil([&] { return ws.loggedIn.load(); }));
    auto client = Workstation();
    struct Case {
        std::string source, name, md5;
        std::string failure;
    };
    // The first three fail before anything is sent, the next four after the file has been
    // announced. The name serves both as destination and as the key in the log, and an empty md5
    // means that the case sets no digest.
    const std::vector<Case> cases = {
        {missing, "missing", "", "File transfer failed: API Error 2"},
        {fifo, "fifo", "", "File transfer failed: Not a regular file"},
        {link, "link", "", "File transfer failed: API Error"},
        {shrinking, "shrinking", "", "File transfer failed: Unexpected end of"},
        {stale, "stale", "", "File transfer failed: Invalid position for FILE_MORE"},
        {rewritten, "rewritten", Md5Digest::HexOf(rewrittenBytes), "changed during the transfer"},
        {wrongDigest, "digest", Md5Digest::HexOf("other bytes"), "File transfer failed: MD5 mismatch"},
        // A matching digest, in capitals: the file is sent and reported.
        {rightDigest, "digest-ok", Util::UCase(Md5Digest::HexOf("the bytes on disk")), ""},
    };
    // Every case is the last entry of its own batch, so each failure gives its own error line,
    // numbered from 300, and the next case still runs.
    for (size_t i = 0; i < cases.size(); ++i) {
        auto entry = Entry(cases[i].source, "/t/" + cases[i].name, true, Batch(static_cast<int32_t>(300 + i)));
        entry->MD5Hash = cases[i].md5;
        client->QueueFile(entry);
    }
    go = true;
    ASSERT_TRUE(ws.Finish());
    for (size_t i = 0; i + 1 < cases.size(); ++i) {
        EXPECT_EQ(LogCount("Error uploading \"" + cases[i].name + "\" for frontend version #" +
                           std::to_string(300 + i)),
                  1u)
            << cases[i].name;
        // At least one, because the texts overlap: "API Error" for the link also matches the line
        // of the missing file, "API Error 2".
        EXPECT_GE(LogCount(cases[i].failure), 1u) << cases[i].name;
    }
    // Sources that cannot be opened are never announced.
    EXPECT_EQ(ws.Announced(),
              (std::vector<std::string>{"/t/shrinking", "/t/stale", "/t/rewritten", "/t/digest", "/t/digest-ok"}));
    EXPECT_EQ(ws.Named("FRONTEND_FILE_ADD").at(0).Fields()[2], "digest-ok");
    // Nothing of the link's target, "secret", may have reached the workstation.
    EXPECT_EQ(ws.files["/t/link"].data, "");
}

TEST_F(FilePush, ALinkDroppedMidPushTakesItsQueueWithoutReports) {
    std::atomic<bool> dropped{false};
    std::atomic<bool> go{false};
    ScriptedWorkstation leaving(m_port, Linux(), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        WaitFor([&] { return go.load(); });
        // 1000000 bytes make 16 blocks, so closing after the second leaves the transfer clearly
        // unfinished, with another entry waiting behind it.
        ServeUntilCommand(push, "FILE_DATA", 2);
        peer.Close();
        // Set after Close, so the bystander's PING is sent when the other link has already been
        // shut from its side.
        dropped = true;
    });
    std::optional<Message> pong;
    ScriptedWorkstation bystander(m_port, Linux("00C04FC96401"), [&](Probe::WorkstationPeer& peer, auto&) {
        WaitFor([&] { return dropped.load(); });
        peer.SendMessage("", "PING", {"still here"});
        pong = peer.ReceiveCommand("PONG", 5000);
    });
    ASSERT_TRUE(PumpUntil([&] { return leaving.loggedIn && bystander.loggedIn; }));
    auto client = Workstation();
    auto batch = Batch(40);
    client->QueueFile(Entry(Source("big", RandomBytes(1000000, 4)), "/t/big", false, batch));
    client->QueueFile(Entry(Source("small", "s"), "/t/small", true, batch));
    // The test gives up its own reference before the push starts. If the weak pointer later
    // expires, the service has let go of the client and its queue; a reference kept here would
    // prevent that forever.
    std::weak_ptr<ServerConnClient> gone = client;
    client.reset();
    go = true;
    ASSERT_TRUE(leaving.Finish());
    ASSERT_TRUE(bystander.Finish());
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->params, "still here");
    EXPECT_TRUE(PumpUntil([&] { return gone.expired(); }));
    // The second entry closes the batch and would carry an error report if it were treated as
    // failed. A lost link discards the queue silently instead.
    EXPECT_EQ(LogCount("Error uploading"), 0u);
    EXPECT_EQ(LogCount("Not sending"), 0u);
    EXPECT_EQ(LogCount("File transfer failed"), 0u);
}

namespace {
// Every interval at 1/200: the transfer's time limit is 3000 ms, checked every 150 ms.
class SilentWorkstation : public FilePush {
protected:
    // gtest constructs the fixture before it calls SetUp, so the scale is in place by then. At
    // 0.005, 3000 ms stand for ten minutes and 150 ms for 30 seconds.
    SilentWorkstation() { m_timeScale = "0.005"; }
};
}  // namespace

TEST_F(SilentWorkstation, AWorkstationThatStopsAnsweringThePushLosesItsLink) {
    std::atomic<bool> go{false};
    bool closed = false;
    ScriptedWorkstation ws(m_port, Linux(), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        WaitFor([&] { return go.load(); });
        // Alive on the link, silent in the transfer.
        push.beginAnswer = [](const std::string&, int64_t) { return std::optional<std::string>("-"); };
        // Sixty rounds with a 200 ms pause last at least 12 seconds, four times the 3000 ms limit.
        // With 500 ms of waiting per round they stay near 42 seconds, within the 60 given to
        // Finish.
        for (int i = 0; i < 60 && !peer.Closed(); ++i) {
            peer.SendMessage("", "PING", {std::to_string(i)});
            // Serving goes on while waiting for the PONG, so messages of the push that arrive in
            // between are still taken in.
            push.ServeUntil([](const Message& m) { return m.cmd == "PONG"; }, 500);
            if (!peer.Closed()) std::this_thread::sleep_for(200ms);
        }
        closed = peer.Closed();
    });
    ASSERT_TRUE(PumpUntil([&] { return ws.loggedIn.load(); }));
    auto client = Workstation();
    auto batch = Batch(50);
    client->QueueFile(Entry(Source("a", "a"), "/t/a", false, batch));
    client->QueueFile(Entry(Source("b", "b"), "/t/b", true, batch));
    client.reset();
    go = true;
    ASSERT_TRUE(ws.Finish(60s));
    EXPECT_TRUE(closed);
    EXPECT_EQ(LogCount("Closing connection: File transfer timed out"), 1u);
    // The steady PINGs keep the link from counting as idle, so the transfer's own limit must be
    // what closes it.
    EXPECT_EQ(LogCount("Idle too long"), 0u);
    EXPECT_EQ(LogCount("Error uploading"), 0u);
}

namespace {
// Real time: blocks 15 ms apart.
class PacedPush : public FilePush {
protected:
    PacedPush() { m_timeScale = "1"; }
};
}  // namespace

TEST_F(PacedPush, LinksArePacedOnTheirOwnAndTheServiceAnswersMeanwhile) {
    constexpr int Blocks = 20;
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    // One inner vector per workstation, each written by its own thread and read after Finish, so
    // no lock is needed.
    std::vector<std::vector<std::chrono::steady_clock::time_point>> arrivals(2);
    std::vector<std::chrono::steady_clock::time_point> beginOk(2);
    std::vector<std::unique_ptr<ScriptedWorkstation>> pushing;
    for (int k = 0; k < 2; ++k) {
        pushing.push_back(std::make_unique<ScriptedWorkstation>(
            m_port, Linux("00C04FC9640" + std::to_string(k)), [&, k](auto&, Probe::PushWorkstation& push) {
                WaitFor([&] { return go.load(); });
                push.beginAnswer = [&, k](const std::string&, int64_t) {
                    // Taken before the answer leaves, so the measured delay of a block can only be
                    // longer than the real one and the lower bounds below stay valid. The empty
                    // optional lets the normal answer go out.
                    beginOk[static_cast<size_t>(k)] = std::chrono::steady_clock::now();
                    return std::optional<std::string>();
                };
                push.ServeUntil([&](const Message& m) {
                    if (m.cmd == "FILE_DATA") arrivals[static_cast<size_t>(k)].push_back(std::chrono::steady_clock::now());
                    return m.cmd == "FRONTEND_FILE_ADD";
                });
                ++finished;
            }));
    }
    std::vector<std::chrono::microseconds> roundTrips;
    ScriptedWorkstation pinger(m_port, Linux("00C04FC96409"), [&](Probe::WorkstationPeer& peer, auto&) {
        WaitFor([&] { return go.load(); });
        // Gives both pushes time to get going, so that the PINGs fall between blocks: 20 blocks at
        // 15 ms take at least 285 ms from first to last.
        std::this_thread::sleep_for(40ms);
        // Stops after ten samples or once both pushes are done, since a round trip without a
        // running transfer would prove nothing.
        while (finished < 2 && roundTrips.size() < 10) {
            const auto start = std::chrono::steady_clock::now();
            peer.SendMessage("", "PING", {"x"});
            if (!peer.ReceiveCommand("PONG", 5000)) break;
            roundTrips.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
            std::this_thread::sleep_for(7ms);
        }
    });
    ASSERT_TRUE(PumpUntil([&] { return pushing[0]->loggedIn && pushing[1]->loggedIn && pinger.loggedIn; }));
    // An exact multiple of the block size, so there are 20 full blocks and no shorter one at the
    // end.
    const std::string source = Source("paced", RandomBytes(Blocks * 65536, 5));
    // The digit appended here must match the one given to Linux() above, as it decides which
    // workstation gets the entry.
    for (int k = 0; k < 2; ++k)
        Workstation("{6F9619FF-8B86-D011-B42D-00C04FC9640" + std::to_string(k) + "}")
            ->QueueFile(Entry(source, "/t/paced", true, Batch(60 + k)));
    go = true;
    for (auto& ws : pushing) ASSERT_TRUE(ws->Finish());
    ASSERT_TRUE(pinger.Finish());
    for (size_t k = 0; k < arrivals.size(); ++k) {
        // Checked before the loop because the bounds depend on the position: block 19 may not
        // arrive sooner than 285 ms after the answer.
        ASSERT_EQ(arrivals[k].size(), static_cast<size_t>(Blocks));
        // Block i is handed over at least 15 ms after block i - 1, and block 0
        // only after the answer: no block arrives before its time. (Arrivals
        // themselves may bunch when the receiving thread was held up.)
        for (size_t i = 0; i < arrivals[k].size(); ++i)
            EXPECT_GE(arrivals[k][i] - beginOk[k], std::chrono::milliseconds(15 * i)) << i;
    }
    // The service thread never sleeps between blocks: a PING goes straight through.
    ASSERT_FALSE(roundTrips.empty());
    // The fastest trip is judged, so a busy machine may delay some of them without failing the
    // test. The limit is less than half of the 15 ms between blocks.
    EXPECT_LT(*std::min_element(roundTrips.begin(), roundTrips.end()), 7ms);
}
