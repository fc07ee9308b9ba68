// Deploying a version to a workstation: the announcement, the files pushed
// into the version's template folder, the counts, the completion, the
// lookups over what the workstation holds, and the deployments refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "Md5Digest.h"
#include "DeployFixture.h"
#include "ServerConnClient.h"

namespace {
namespace fs = std::filesystem;
using Probe::Message;

}  // namespace

// Deploys the same version twice to one workstation. The script answers a push only when round
// allows it, so the states between announcement and completion can be checked without a race.
TEST_F(Deploy, AVersionIsAnnouncedPushedIntoItsTemplateFolderAndRecordedComplete) {
    // The length 5 is needed because the text contains a zero byte, at which a plain literal would
    // end. With the 70000 letters the main file has 70005 bytes, so the push must carry binary
    // data and a file of more than 64 KB unchanged.
    const std::string iconBytes = "ICON", mainBytes = std::string("MDB\0\1", 5) + std::string(70000, 'm'),
                      extraBytes = "extra";
    const int32_t fid = AddFrontend(NewFrontend().IconFile(Icon(iconBytes)));
    const int32_t vid = AddVersion(fid, "2.1.0");
    AddFile(fid, vid, "app.mdb", mainBytes);
    AddFile(fid, vid, "forms/extra.dat", extraBytes);
    std::atomic<int> round{0};
    ScriptedWorkstation ws(m_port, Linux(), [&](auto&, Probe::PushWorkstation& push) {
        // Each round ends with the third FRONTEND_FILE_ADD, one for the icon, one for the main
        // file and one for the further file.
        for (int r = 1; r <= 2; ++r) {
            WaitFor([&] { return round == r; });
            ServeUntilCommand(push, "FRONTEND_FILE_ADD", 3);
        }
    });
    ASSERT_TRUE(PumpUntil([&] { return ws.loggedIn.load(); }));
    auto client = Workstation();
    ASSERT_TRUE(client->DeployFrontendVersion(vid, false));
    // The script is still waiting for round 1, so no file can have been acknowledged yet and the
    // upload must be open.
    EXPECT_TRUE(client->IsFrontendVersionUploading(vid));
    round = 1;
    ASSERT_TRUE(PumpUntil([&] { return Counts(client->LocateDeployedFrontendVersion(vid, "")) == "3 of 3"; }));

    const std::string folder = Template(UserProfileBase, fid, vid);
    EXPECT_FALSE(client->IsFrontendVersionUploading(vid));
    // The workstation's own copy is stored without a user, and destination 1 without a custom
    // folder, hence the two NULLs.
    EXPECT_EQ(DeployedRows(vid), (std::vector<std::string>{std::to_string(client->WorkstationID()) + "|NULL|" + folder +
                                                   "|1|NULL"}));
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ActivityLog WHERE LogText = 'Deploying frontend version 2.1.0 to "
                      "workstation' AND LogEntryTypeID = 5"),
              1);

    // Deployed again: the complete copy no longer serves until the new one is complete.
    ASSERT_TRUE(client->DeployFrontendVersion(vid, false));
    // Round is still 1 here, so nothing of the second push has been answered. The counts fall from
    // "3 of 3" to "0 of 3" with the call itself, not with the first file.
    EXPECT_EQ(Counts(client->LocateDeployedFrontendVersion(vid, "")), "0 of 3");
    round = 2;
    ASSERT_TRUE(ws.Served());
    EXPECT_EQ(Counts(client->LocateDeployedFrontendVersion(vid, "")), "3 of 3");
    // The second deployment must not leave a second row for the same copy.
    EXPECT_EQ(DeployedRows(vid).size(), 1u);

    ASSERT_EQ(ws.messages.front().cmd, "FRONTEND_ADD");
    // Field 3 is the template folder, 8 the icon's name without its server path, 11 the
    // destination keyword, 12 the custom folder and 13 the number of files. The other tests pick
    // fields by these positions.
    EXPECT_EQ(ws.messages.front().Fields(),
              (std::vector<std::string>{std::to_string(fid), std::to_string(vid), "App", folder, "app.mdb", "9,11", "",
                                        "2.1.0", "app.ico", "Desk", "Menu", "USER_PROFILE", "", "3"}));
    // The order is part of the check: icon first, then the main file, then the further ones. The
    // main file is listed too, yet it is sent once per round.
    const std::vector<std::string> once = {folder + "app.ico", folder + "app.mdb", folder + "forms/extra.dat"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(ws.Announced(), twice);
    // The workstation reports names relative to the template folder, while the announcements above
    // carry full paths.
    EXPECT_EQ(ws.Reported(), (std::vector<std::string>{"app.ico", "app.mdb", "forms/extra.dat", "app.ico", "app.mdb",
                                                      "forms/extra.dat"}));
    EXPECT_EQ(ws.files[folder + "app.ico"].data, iconBytes);
    EXPECT_EQ(ws.files[folder + "app.mdb"].data, mainBytes);
    EXPECT_EQ(ws.files[folder + "forms/extra.dat"].data, extraBytes);
}

TEST_F(Deploy, TheTemplateFolderFollowsTheDestinationAndAnOnDemandVersionWithoutIconCompletesAtOnce) {
    struct Case {
        int destination;
        std::string custom, base, keyword;
    };
    // The custom folder is stored without a slash at its end, and the server adds one before the
    // ids: "/srv/frontends" becomes "/srv/frontends/".
    const std::vector<Case> cases = {
        {1, "", UserProfileBase, "USER_PROFILE"},
        {2, "", "/opt/Access Tessaly/Client/Frontends/", "PROGRAM_FILES"},
        {3, "/srv/frontends", "/srv/frontends/", "CUSTOM"},
    };
    // Holds back the PING until all three deployments are made, so its PONG marks the end of what
    // they sent.
    std::atomic<bool> go{false};
    ScriptedWorkstation ws(m_port, Linux(), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        WaitFor([&] { return go.load(); });
        peer.SendMessage("", "PING", {"end"});
        ServeUntilCommand(push, "PONG");
    });
    ASSERT_TRUE(PumpUntil([&] { return ws.loggedIn.load(); }));
    auto client = Workstation();
    std::vector<std::pair<int32_t, int32_t>> ids;
    for (size_t i = 0; i < cases.size(); ++i) {
        const int32_t fid = AddFrontend(NewFrontend()
                                            .Name("OnDemand" + std::to_string(i))
                                            .Destination(cases[i].destination, cases[i].custom)
                                            .OnDemand());
        const int32_t vid = AddVersion(fid);
        // The main file is on disk but not listed. It still counts, as the frontend names it,
        // which gives the total of 1.
        AddFile(fid, vid, "app.mdb", "main", false);
        ids.emplace_back(fid, vid);
        ASSERT_TRUE(client->DeployFrontendVersion(vid, false));
        // Nothing to send: complete at once, with no file present.
        EXPECT_EQ(Counts(client->LocateDeployedFrontendVersion(vid, "")), "0 of 1");
        // With no icon there is no transfer whose end could complete the version, so the
        // deployment call has to do it: the row is there and the upload closed before the script
        // continues.
        EXPECT_FALSE(client->IsFrontendVersionUploading(vid));
        const std::string folder = Template(cases[i].base, fid, vid);
        EXPECT_EQ(DeployedRows(vid), (std::vector<std::string>{std::to_string(client->WorkstationID()) + "|NULL|" + folder +
                                                       "|" + std::to_string(cases[i].destination) + "|" +
                                                       (cases[i].custom.empty() ? "NULL" : cases[i].custom)}));
    }
    go = true;
    ASSERT_TRUE(ws.Served());
    // Three announcements and no FILE_BEGIN: the on-demand versions sent no file at all.
    EXPECT_EQ(ws.Commands(), (std::vector<std::string>{"FRONTEND_ADD", "FRONTEND_ADD", "FRONTEND_ADD", "PONG"}));
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::vector<std::string> fields = ws.messages[i].Fields();
        // Checked with ASSERT because the lines below read up to field 13, which a shorter message
        // would not have.
        ASSERT_EQ(fields.size(), 14u);
        EXPECT_EQ(fields[3], Template(cases[i].base, ids[i].first, ids[i].second)) << i;
        EXPECT_EQ(fields[11], cases[i].keyword);
        // The announcement carries a missing custom folder as an empty field, where the stored row
        // has NULL.
        EXPECT_EQ(fields[12], cases[i].custom);
        EXPECT_EQ(fields[13], "1");
    }
}

TEST_F(Deploy, FilesAreCountedOnceWithoutRegardToCaseAndAMissingIconIsOnlyNamed) {
    // Full: the main file listed again, two names differing in case, an icon
    // the server does not have.
    const int32_t full = AddFrontend(NewFrontend().Name("Full").IconFile(m_root / "icons/none.ico"));
    // The total is 2: app.mdb, listed again but counted once, and Data.bin with data.bin as one
    // name. The missing icon is not counted.
    const int32_t fullVersion = AddVersion(full);
    AddFile(full, fullVersion, "app.mdb", "main");
    AddFile(full, fullVersion, "Data.bin", "upper");
    AddFile(full, fullVersion, "data.bin", "lower");
    // On demand: only the icon goes, the count still counts every file.
    const int32_t onDemand = AddFrontend(NewFrontend().Name("OnDemand").IconFile(Icon("ico")).OnDemand());
    // The total is 4: the icon, the unlisted main file, a.bin and b.bin.
    const int32_t onDemandVersion = AddVersion(onDemand);
    AddFile(onDemand, onDemandVersion, "app.mdb", "main", false);
    AddFile(onDemand, onDemandVersion, "a.bin", "a");
    AddFile(onDemand, onDemandVersion, "b.bin", "b");

    std::atomic<bool> go{false};
    ScriptedWorkstation ws(m_port, Linux(), [&](auto&, Probe::PushWorkstation& push) {
        WaitFor([&] { return go.load(); });
        // Four reports end the script: app.mdb, Data.bin and data.bin of the full version, then
        // the icon of the on-demand one.
        ServeUntilCommand(push, "FRONTEND_FILE_ADD", 4);
    });
    ASSERT_TRUE(PumpUntil([&] { return ws.loggedIn.load(); }));
    auto client = Workstation();
    ASSERT_TRUE(client->DeployFrontendVersion(fullVersion, false));
    ASSERT_TRUE(client->DeployFrontendVersion(onDemandVersion, false));
    go = true;
    ASSERT_TRUE(ws.Served());
    const std::vector<Message> adds = ws.Named("FRONTEND_ADD");
    ASSERT_EQ(adds.size(), 2u);
    // The icon's name is announced although there is no such file to push, and the count beside it
    // leaves the icon out.
    EXPECT_EQ(adds[0].Fields()[8], "none.ico");
    EXPECT_EQ(adds[0].Fields()[13], "2");
    EXPECT_EQ(adds[1].Fields()[13], "4");
    const std::string fullFolder = Template(UserProfileBase, full, fullVersion);
    // Data.bin and data.bin count as one but are both sent, so three transfers lead to "2 of 2"
    // for the full version.
    EXPECT_EQ(ws.Announced(), (std::vector<std::string>{fullFolder + "app.mdb", fullFolder + "Data.bin",
                                                       fullFolder + "data.bin",
                                                       Template(UserProfileBase, onDemand, onDemandVersion) + "app.ico"}));
    EXPECT_EQ(Counts(client->LocateDeployedFrontendVersion(fullVersion, "")), "2 of 2");
    // The icon's arrival completes the version and writes its row, yet the current count stays 0
    // since the files themselves were not sent.
    EXPECT_EQ(Counts(client->LocateDeployedFrontendVersion(onDemandVersion, "")), "0 of 4");
    EXPECT_EQ(DeployedRows(onDemandVersion).size(), 1u);
    EXPECT_EQ(client->GetFrontendVersionFileCount(fullVersion), 2);
    EXPECT_EQ(client->GetFrontendVersionFileCount(onDemandVersion), 4);
}

TEST_F(Deploy, AFailedLastFileOnlyLogs) {
    const int32_t fid = AddFrontend(NewFrontend());
    const int32_t vid = AddVersion(fid);
    AddFile(fid, vid, "app.mdb", "main");
    // The recorded digest belongs to other bytes than those on disk, so this file fails its check.
    // It is the last file on purpose of the case: app.mdb before it has nothing wrong.
    AddFile(fid, vid, "last.bin", "changed since it was published", true, Md5Digest::HexOf("as published"));
    std::atomic<bool> go{false};
    ScriptedWorkstation ws(m_port, Linux(), [&](auto&, Probe::PushWorkstation& push) {
        WaitFor([&] { return go.load(); });
        // One FILE_DATA for each small file. The script stops there and expects no completion, so
        // the test below waits for the server's log entry instead.
        ServeUntilCommand(push, "FILE_DATA", 2);
    });
    ASSERT_TRUE(PumpUntil([&] { return ws.loggedIn.load(); }));
    auto client = Workstation();
    ASSERT_TRUE(client->DeployFrontendVersion(vid, false));
    go = true;
    ASSERT_TRUE(ws.Served());
    ASSERT_TRUE(WaitLog("Error uploading \"last.bin\" for frontend version #" + std::to_string(vid)));
    // The main file went through, but the counts move only when the whole version is complete:
    // still "0 of 2", with no row. The upload is closed all the same, so the version does not stay
    // marked as uploading.
    EXPECT_EQ(Counts(client->LocateDeployedFrontendVersion(vid, "")), "0 of 2");
    EXPECT_TRUE(DeployedRows(vid).empty());
    EXPECT_FALSE(client->IsFrontendVersionUploading(vid));
}

// The ids rise in the order of creation, released, revoked, unreleased, deleted, uploading, and
// the "highest" lookups below rest on that order.
TEST_F(Deploy, LookupsOverWhatTheWorkstationHolds) {
    const int32_t fid = AddFrontend(NewFrontend());
    const int32_t released = AddVersion(fid, "1.0.0");
    const int32_t revoked = AddVersion(fid, "1.1.0", true, true);
    const int32_t unreleased = AddVersion(fid, "1.2.0", false);
    const int32_t deleted = AddVersion(fid, "1.3.0");
    // The workstation goes on reporting this version although its row is gone, so lookups meet a
    // copy about which the database knows nothing.
    Globals::ExecuteSQL("DELETE FROM FrontendVersions WHERE FrontendVersionID = ?", {int64_t{deleted}});
    const int32_t uploading = AddVersion(fid, "2.0.0");
    AddFile(fid, uploading, "app.mdb", "main");
    AddFile(fid, uploading, "last.bin", "last");

    // Passes control between the two sides: the script sets 1 when its report is taken in and 2
    // when the last file begins, and the test sets 3 to let that file go.
    std::atomic<int> step{0};
    ScriptedWorkstation ws(m_port, Linux(), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        const std::string f = std::to_string(fid);
        peer.SendMessage("", "CURRENT_FRONTENDS_BEGIN", {});
        for (int32_t v : {released, revoked, unreleased, deleted})
            peer.SendMessage("", "CURRENT_FRONTEND", {f, std::to_string(v), "", "1", "1"});
        peer.SendMessage("", "CURRENT_FRONTEND", {f, std::to_string(released), "DOM\\User", "1", "1"});
        peer.SendMessage("", "PING", {"reported"});
        ServeUntilCommand(push, "PONG");
        step = 1;
        // The last file's transfer is held until the test has looked.
        push.beginAnswer = [&](const std::string& path, int64_t) -> std::optional<std::string> {
            if (path.ends_with("last.bin")) {
                step = 2;
                WaitFor([&] { return step == 3; });
            }
            // No answer of its own: the transfer goes on as usual, as the final "2 of 2" shows.
            return std::nullopt;
        };
        ServeUntilCommand(push, "FRONTEND_FILE_ADD", 2);
    });
    ASSERT_TRUE(PumpUntil([&] { return step == 1; }));
    auto client = Workstation();
    // Gives 0 for a null record, so a case that expects 0 expects nothing to be found.
    const auto versionOf = [](const std::shared_ptr<ServerConnClient_CurFE>& record) {
        return record ? record->FrontendVersionID : 0;
    };
    struct Case {
        const char* what;
        std::shared_ptr<ServerConnClient_CurFE> found;
        int32_t expected;
    };
    // The two flags ask for released and for not revoked. Without them the deleted version is the
    // highest. Released alone drops it and the unreleased one, leaving 1.1.0; not revoked alone
    // leaves 1.2.0; both together leave 1.0.0. The lookups run while this list is built, so before
    // the upload below adds another copy.
    const std::vector<Case> cases = {
        {"workstation copy", client->LocateDeployedFrontendVersion(released, ""), released},
        {"user copy, exact case", client->LocateDeployedFrontendVersion(released, "DOM\\User"), released},
        {"user copy, other case", client->LocateDeployedFrontendVersion(released, "DOM\\user"), 0},
        {"no user copy of that version", client->LocateDeployedFrontendVersion(revoked, "DOM\\User"), 0},
        {"highest, any", client->LocateDeployedFrontend(fid, "", false, false), deleted},
        {"highest released", client->LocateDeployedFrontend(fid, "", true, false), revoked},
        {"highest not revoked", client->LocateDeployedFrontend(fid, "", false, true), unreleased},
        {"highest released, not revoked", client->LocateDeployedFrontend(fid, "", true, true), released},
        {"user's highest", client->LocateDeployedFrontend(fid, "DOM\\User", true, true), released},
        {"user's, other case", client->LocateDeployedFrontend(fid, "dom\\user", false, false), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(versionOf(c.found), c.expected) << c.what;
    // A version without a row has no file count and gives -1, which keeps it apart from a count of
    // 0.
    EXPECT_EQ(client->GetFrontendVersionFileCount(deleted), -1);
    EXPECT_EQ(client->GetFrontendVersionFileCount(uploading), 2);

    ASSERT_TRUE(client->DeployFrontendVersion(uploading, false));
    ASSERT_TRUE(PumpUntil([&] { return step == 2; }));
    // The last file is on its way: still uploading.
    EXPECT_TRUE(client->IsFrontendVersionUploading(uploading));
    // app.mdb is through by now, but partial progress is not shown in the counts.
    EXPECT_EQ(Counts(client->LocateDeployedFrontendVersion(uploading, "")), "0 of 2");
    step = 3;
    ASSERT_TRUE(ws.Served());
    EXPECT_FALSE(client->IsFrontendVersionUploading(uploading));
    EXPECT_EQ(Counts(client->LocateDeployedFrontendVersion(uploading, "")), "2 of 2");
}

// Each case has one fault, and the refusal must leave no trace except its error entry: no record,
// nothing queued, no message to the workstation.
TEST_F(Deploy, AnUnsafeOrIncompleteDeploymentIsRefusedWholeWithOneErrorEntry) {
    struct Case {
        const char* what;
        NewFrontend draft;
        std::vector<std::string> further;  // listed, none of them on disk
    };
    // The cases about file names use destination 2, because the workstation below reports an empty
    // folder for destination 1. With 1 they would be refused for that folder and prove nothing
    // about the names. The climbing names are refused even where ".." comes after a harmless
    // folder, as in "forms/../../x".
    const std::vector<Case> cases = {
        {"main file climbs out", NewFrontend().Main("../app.mdb").Destination(2), {}},
        {"further file absolute", NewFrontend().Destination(2), {"/etc/passwd"}},
        {"further file climbs out", NewFrontend().Destination(2), {"forms/../../x"}},
        {"empty reported folder", NewFrontend().Destination(1), {}},
        {"relative custom folder", NewFrontend().Destination(3, "srv/frontends"), {}},
        {"custom folder climbs", NewFrontend().Destination(3, "/srv/../etc"), {}},
        {"empty custom folder", NewFrontend().Destination(3), {}},
        {"unknown destination", NewFrontend().Destination(4), {}},
        {"missing further file", NewFrontend().Destination(2), {"missing.bin"}},
    };
    Probe::WorkstationInfo info = Linux();
    // This is what the "empty reported folder" case relies on: destination 1 has no base to build
    // a template folder from.
    info.commonAppData = "";
    std::atomic<bool> go{false};
    ScriptedWorkstation ws(m_port, info, [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        WaitFor([&] { return go.load(); });
        peer.SendMessage("", "PING", {"end"});
        ServeUntilCommand(push, "PONG");
    });
    ASSERT_TRUE(PumpUntil([&] { return ws.loggedIn.load(); }));
    auto client = Workstation();
    for (size_t i = 0; i < cases.size(); ++i) {
        NewFrontend draft = cases[i].draft;
        draft.Name("Refused" + std::to_string(i));
        const int32_t fid = AddFrontend(draft);
        const int32_t vid = AddVersion(fid);
        // app.mdb is on disk in each case, so a missing main file cannot be the reason where
        // another fault is meant.
        AddFile(fid, vid, "app.mdb", "main", false);
        for (const auto& name : cases[i].further) ListFile(vid, name);
        // The log grows from case to case, so only the difference shows that this refusal wrote
        // exactly one error entry.
        const int64_t errorsBefore = CountOf("SELECT COUNT(*) FROM ActivityLog WHERE LogEntryTypeID = 1");
        EXPECT_FALSE(client->DeployFrontendVersion(vid, true)) << cases[i].what;
        EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ActivityLog WHERE LogEntryTypeID = 1") - errorsBefore, 1)
            << cases[i].what;
        EXPECT_EQ(client->LocateDeployedFrontendVersion(vid, ""), nullptr) << cases[i].what;
        // An empty queue shows that a bad further file stops the main file too: the checks come
        // before anything is queued.
        EXPECT_EQ(client->UploadQueueCount(), 0) << cases[i].what;
    }
    // Type 5 is the "Deploying frontend version" entry, which a refused deployment must not write.
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ActivityLog WHERE LogEntryTypeID = 5"), 0);
    // The PING leaves only after all refusals, so a message sent by one of them would stand before
    // the PONG.
    go = true;
    ASSERT_TRUE(ws.Served());
    // Nothing reached the workstation before its PONG.
    EXPECT_EQ(ws.Commands(), (std::vector<std::string>{"PONG"}));
}
