// The push of files compressed or as patches from a version the workstation
// holds: who announces what, the choice of the base, the fallbacks to the
// whole file, and the transfer cache's makings and evictions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "CompressedTransfers.h"
#include "DeployFixture.h"
#include "Registry.h"
#include "RegistryKeys.h"
#include "TransferCache.h"
#include "Util.h"

namespace {
namespace fs = std::filesystem;
using Probe::Message;

const std::string kWorkstationBase = "/var/lib/Access Tessaly/Client/Frontends/";

// Bytes that compress about as a database does: records among noise.
std::string DatabaseLike(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes;
    while (bytes.size() < size) {
        if (random() % 4 == 0)
            for (int i = 0; i < 48; ++i) bytes.push_back(static_cast<char>(random()));
        else
            bytes += "row " + std::to_string(random() % 20000) + " customer;";
    }
    bytes.resize(size);
    return bytes;
}

std::string Edited(std::string bytes, unsigned seed) {
    std::mt19937 random(seed);
    for (int i = 0; i < 20; ++i) bytes.replace(random() % (bytes.size() - 40), 30, "an edited row of the new version");
    return bytes;
}

class CompressedPush : public Deploy {
protected:
    void SetServerSetting(const std::string& value) {
        Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::AccessTessaly,
                                        RegistryKeys::CompressedTransfers, Reg::RegValue::String(value));
    }
    static Probe::WorkstationInfo Announcing(const std::string& tail, bool announces = true) {
        Probe::WorkstationInfo info = Linux(tail);
        if (announces) info.transfers = CompressedTransfers::Announcement;
        return info;
    }
    // A frontend of two released versions whose main file changed a little.
    void TwoVersions() {
        m_fid = AddFrontend(NewFrontend());
        GrantEveryone(m_fid);
        m_old = DatabaseLike(600000, 1);
        m_new = Edited(m_old, 2);
        m_v1 = AddVersion(m_fid, "1.0.0");
        AddFile(m_fid, m_v1, "app.mdb", m_old);
        m_v2 = AddVersion(m_fid, "2.0.0");
        AddFile(m_fid, m_v2, "app.mdb", m_new);
    }
    std::string BasePath() const { return Template(kWorkstationBase, m_fid, m_v1) + "app.mdb"; }
    std::string TargetPath() const { return Template(kWorkstationBase, m_fid, m_v2) + "app.mdb"; }
    // The workstation reports holding version 1 whole: the decision sends version 2.
    void ReportHoldingVersion1(Probe::WorkstationPeer& peer, int files = 1) {
        const std::string count = std::to_string(files);
        peer.SendMessage("", "CURRENT_FRONTENDS_BEGIN", {});
        peer.SendMessage("", "CURRENT_FRONTEND", {std::to_string(m_fid), std::to_string(m_v1), "", count, count});
        peer.SendMessage("", "CURRENT_FRONTENDS_END", {});
    }
    // Serves the push with the workstation holding version 1's bytes as given.
    void ServeHolding(Probe::PushWorkstation& push, const std::optional<std::string>& held, int files = 1) {
        push.acceptEncoded = true;
        push.baseOf = [this, held](const std::string& path) -> std::optional<std::string> {
            if (path != BasePath()) return std::nullopt;
            return held;
        };
        ServeUntilCommand(push, "FRONTEND_FILE_ADD", files);
    }
    std::vector<std::string> CacheFiles() {
        std::vector<std::string> names;
        const fs::path folder = fs::path(m_root / "repository") / TransferCache::FolderName;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    int32_t m_fid = 0, m_v1 = 0, m_v2 = 0;
    std::string m_old, m_new;
};

// Both ends announce, or the file goes as before, byte for byte.
TEST_F(CompressedPush, OnlyAWorkstationThatAnnouncedGetsEncodedFiles) {
    TwoVersions();
    struct Seen {
        std::vector<std::string> loginOk;
    };
    std::vector<Seen> seen(2);
    std::vector<std::unique_ptr<ScriptedWorkstation>> stations;
    for (int k = 0; k < 2; ++k) {
        stations.push_back(std::make_unique<ScriptedWorkstation>(
            m_port, Announcing("00C04FC9640" + std::to_string(k), k == 0),
            [&, k](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
                seen[static_cast<size_t>(k)].loginOk = peer.LoginOk();
                peer.SendMessage("", "CURRENT_FRONTENDS_BEGIN", {});
                peer.SendMessage("", "CURRENT_FRONTENDS_END", {});
                push.acceptEncoded = k == 0;
                ServeUntilCommand(push, "FRONTEND_FILE_ADD");
            }));
    }
    for (auto& ws : stations) ASSERT_TRUE(ws->Finish());
    for (int k = 0; k < 2; ++k) {
        const ScriptedWorkstation& ws = *stations[static_cast<size_t>(k)];
        // The server announces to both; an earlier workstation reads only the proof.
        ASSERT_EQ(seen[static_cast<size_t>(k)].loginOk.size(), 2u) << k;
        EXPECT_EQ(seen[static_cast<size_t>(k)].loginOk[1], "zstd") << k;
        const std::vector<Message> begins = ws.Named("FILE_BEGIN");
        ASSERT_EQ(begins.size(), 1u) << k;
        const Probe::ReceivedFile& file = ws.files.at(TargetPath());
        EXPECT_TRUE(file.complete) << k;
        EXPECT_TRUE(file.data == m_new) << k;
        if (k == 0) {
            // A first copy: no base, the file compressed.
            const std::vector<std::string> fields = begins[0].Fields();
            ASSERT_EQ(fields.size(), 9u);
            EXPECT_EQ(fields[3], "zstd");
            EXPECT_LT(file.announced, static_cast<int64_t>(m_new.size()) * 3 / 4);
            EXPECT_EQ(EntryCount("Frontend version 2.0.0 sent to workstation: compressed; " +
                                     std::to_string(file.announced) + " bytes on the wire for " +
                                     std::to_string(m_new.size()) + " (" +
                                     [&] {
                                         char p[32];
                                         std::snprintf(p, sizeof p, "%.1f",
                                                       100.0 * static_cast<double>(file.announced) /
                                                           static_cast<double>(m_new.size()));
                                         return std::string(p);
                                     }() + " %)",
                                 5),
                      1);
        } else {
            // Today's push: three fields, the bytes themselves, a block per answer.
            EXPECT_EQ(begins[0].Fields(), (std::vector<std::string>{TargetPath(), std::to_string(m_new.size()), "0"}));
            EXPECT_EQ(file.blockSizes, (std::vector<int64_t>{65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536,
                                                             65536, static_cast<int64_t>(m_new.size() - 9 * 65536)}));
        }
    }
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ActivityLog WHERE LogText LIKE '%sent to workstation%'"), 1);
}

class CompressedPushOff : public CompressedPush {
protected:
    void BeforeLoad() override {
        CompressedPush::BeforeLoad();
        SetServerSetting("Off");
    }
};

TEST_F(CompressedPushOff, AServerTurnedOffAnnouncesNothingAndSendsFilesWhole) {
    TwoVersions();
    std::vector<std::string> loginOk;
    ScriptedWorkstation ws(m_port, Announcing("00C04FC96401"), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        loginOk = peer.LoginOk();
        peer.SendMessage("", "CURRENT_FRONTENDS_BEGIN", {});
        peer.SendMessage("", "CURRENT_FRONTENDS_END", {});
        push.acceptEncoded = true;
        ServeUntilCommand(push, "FRONTEND_FILE_ADD");
    });
    ASSERT_TRUE(ws.Finish());
    EXPECT_EQ(loginOk.size(), 1u);
    ASSERT_EQ(ws.Named("FILE_BEGIN").size(), 1u);
    EXPECT_EQ(ws.Named("FILE_BEGIN")[0].Fields().size(), 3u);
    EXPECT_TRUE(ws.files.at(TargetPath()).data == m_new);
    EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(CompressedPush, AVersionTheWorkstationHoldsServesAsTheBaseOfAPatch) {
    TwoVersions();
    ScriptedWorkstation ws(m_port, Announcing("00C04FC96402"), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        ReportHoldingVersion1(peer);
        ServeHolding(push, m_old);
    });
    ASSERT_TRUE(ws.Finish());
    const std::vector<Message> begins = ws.Named("FILE_BEGIN");
    ASSERT_EQ(begins.size(), 1u);
    const std::vector<std::string> fields = begins[0].Fields();
    ASSERT_EQ(fields.size(), 9u);
    EXPECT_EQ(fields[3], "zstd-patch");
    EXPECT_EQ(fields[7], BasePath());
    EXPECT_EQ(fields[8], Md5Digest::HexOf(m_old));
    EXPECT_EQ(fields[5], Md5Digest::HexOf(m_new));
    const Probe::ReceivedFile& file = ws.files.at(TargetPath());
    EXPECT_TRUE(file.data == m_new);
    // The patch is far smaller than the file compressed on its own.
    EXPECT_LT(file.announced, static_cast<int64_t>(m_new.size()) / 20);
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ActivityLog WHERE LogText LIKE "
                      "'Frontend version 2.0.0 sent to workstation: a patch from version 1.0.0; %'"),
              1);
    // Made once each: the file on its own and the patch, kept in the repository.
    EXPECT_EQ(LogCount("Made "), 2u);
    EXPECT_EQ(CacheFiles().size(), 2u);
}

// Each failure on the way ends in the whole file, byte-exact, and the log says why.
TEST_F(CompressedPush, EveryFailureFallsBackToTheWholeFile) {
    struct Case {
        const char* name;
        std::function<void()> before;  // on the repository
        std::optional<std::string> held;              // what the workstation holds as the base
        std::string encodingSent;                     // the first FILE_BEGIN's encoding ("" for whole)
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"the base is missing on the workstation", [] {}, std::nullopt, "zstd-patch",
         "failed: the base file is missing; sending the whole file"},
        {"the base changed on the workstation", [] {}, std::string("other bytes"), "zstd-patch",
         "failed: the base file changed; sending the whole file"},
        {"the repository's base differs from its digest",
         [this] { WriteFileText(VersionFolder(m_fid, m_v1) + "app.mdb", "not the old version"); },
         std::nullopt, "zstd", "the base's bytes do not match its recorded digest"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        TransferCache::Current().Reset();
        fs::remove_all(fs::path(m_root / "repository") / TransferCache::FolderName);
        Globals::ExecuteSQL("DELETE FROM FrontendVersionFiles");
        Globals::ExecuteSQL("DELETE FROM FrontendVersions");
        Globals::ExecuteSQL("DELETE FROM Frontends");
        TwoVersions();
        c.before();
        const std::string old = m_old;
        ScriptedWorkstation ws(m_port, Announcing("00C04FC9641" + std::to_string(i)),
                               [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
                                   ReportHoldingVersion1(peer);
                                   ServeHolding(push, c.held);
                               });
        ASSERT_TRUE(ws.Finish()) << c.name;
        const std::vector<Message> begins = ws.Named("FILE_BEGIN");
        ASSERT_GE(begins.size(), 1u) << c.name;
        EXPECT_EQ(begins[0].Fields().at(3), c.encodingSent) << c.name;
        EXPECT_TRUE(ws.files.at(TargetPath()).complete) << c.name;
        EXPECT_TRUE(ws.files.at(TargetPath()).data == m_new) << c.name;
        EXPECT_GE(LogCount(c.logged), 1u) << c.name;
        if (c.encodingSent == "zstd-patch") {
            ASSERT_EQ(begins.size(), 2u) << c.name;
            EXPECT_EQ(begins[1].Fields(), (std::vector<std::string>{TargetPath(), std::to_string(m_new.size()), "0"}))
                << c.name;
        }
    }
}

// A file whose frame is no smaller than the file (noise, an empty file) goes
// whole: the workstation would only pay an apply for it.
TEST_F(CompressedPush, AFileThatDoesNotShrinkGoesWhole) {
    m_fid = AddFrontend(NewFrontend());
    GrantEveryone(m_fid);
    std::mt19937 random(5);
    std::string noise(200000, '\0');
    for (char& byte : noise) byte = static_cast<char>(random());
    m_new = DatabaseLike(300000, 3);
    m_v2 = AddVersion(m_fid, "2.0.0");
    AddFile(m_fid, m_v2, "app.mdb", m_new);
    AddFile(m_fid, m_v2, "noise.bin", noise);
    AddFile(m_fid, m_v2, "empty.txt", "");
    ScriptedWorkstation ws(m_port, Announcing("00C04FC96430"), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        peer.SendMessage("", "CURRENT_FRONTENDS_BEGIN", {});
        peer.SendMessage("", "CURRENT_FRONTENDS_END", {});
        push.acceptEncoded = true;
        ServeUntilCommand(push, "FRONTEND_FILE_ADD", 3);
    });
    ASSERT_TRUE(ws.Finish());
    struct Case {
        const char* name;
        std::string bytes;
        size_t fields;  // of its FILE_BEGIN
    };
    const std::vector<Case> cases = {
        {"app.mdb", m_new, 9},
        {"noise.bin", noise, 3},
        {"empty.txt", "", 3},
    };
    const std::vector<Message> begins = ws.Named("FILE_BEGIN");
    for (const Case& c : cases) {
        const std::string path = Template(kWorkstationBase, m_fid, m_v2) + c.name;
        const auto begin = std::find_if(begins.begin(), begins.end(), [&](const Message& m) { return m.Fields()[0] == path; });
        ASSERT_NE(begin, begins.end()) << c.name;
        EXPECT_EQ(begin->Fields().size(), c.fields) << c.name;
        EXPECT_TRUE(ws.files.at(path).complete) << c.name;
        EXPECT_TRUE(ws.files.at(path).data == c.bytes) << c.name;
        if (c.fields == 3) {
            EXPECT_EQ(LogCount("Sending " + path + " whole: its frame is no smaller than the file"), 1u) << c.name;
        }
    }
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ActivityLog WHERE LogText LIKE "
                      "'Frontend version 2.0.0 sent to workstation: compressed, whole; %'"),
              1);
}

// An encoded transfer that failed still cost its bytes on the wire: the
// activity entry counts them beside the whole file that followed.
TEST_F(CompressedPush, TheBytesOfAFailedPatchCountAmongTheBytesOnTheWire) {
    TwoVersions();
    ScriptedWorkstation ws(m_port, Announcing("00C04FC96431"), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        ReportHoldingVersion1(peer);
        ServeHolding(push, std::string("not the old version"));
    });
    ASSERT_TRUE(ws.Finish());
    const std::vector<Message> begins = ws.Named("FILE_BEGIN");
    ASSERT_EQ(begins.size(), 2u);
    const int64_t frame = std::stoll(begins[0].Fields().at(4));
    const int64_t wire = frame + static_cast<int64_t>(m_new.size());
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f", 100.0 * static_cast<double>(wire) / static_cast<double>(m_new.size()));
    EXPECT_EQ(EntryCount("Frontend version 2.0.0 sent to workstation: whole after a patch from version 1.0.0 failed; " +
                             std::to_string(wire) + " bytes on the wire for " + std::to_string(m_new.size()) + " (" +
                             percent + " %)",
                         5),
              1)
        << Rows("SELECT LogText FROM ActivityLog").back();
    // The workstation's word is no judgement of the frame: the server's digest of what it sent matched, the entry stays.
    EXPECT_EQ(CacheFiles().size(), 2u);
    EXPECT_EQ(LogCount("removed from the transfer cache"), 0u);
}

// The control panels see how the push to a workstation goes: each file as it
// starts (how it goes, its bytes on the wire against its size), then how the
// version went; a panel that logs in later gets the last of it in its snapshot.
TEST_F(CompressedPush, ThePanelsSeeHowEachVersionGoes) {
    TwoVersions();
    PumpedPeer panel;
    ASSERT_TRUE(panel.Connect(m_port));
    ASSERT_TRUE(panel.PanelLogin(Util::FullUsername(), Util::Self()));
    ScriptedWorkstation ws(m_port, Announcing("00C04FC96432"), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        ReportHoldingVersion1(peer);
        ServeHolding(push, m_old);
    });
    ASSERT_TRUE(ws.Served());
    const int64_t frame = ws.files.at(TargetPath()).announced;
    const std::string sending = "Version 2.0.0: sending app.mdb as a patch from version 1.0.0 (" +
                                std::to_string(frame) + " bytes for " + std::to_string(m_new.size()) + ")";
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f", 100.0 * static_cast<double>(frame) / static_cast<double>(m_new.size()));
    const std::string sent = "Version 2.0.0 sent: a patch from version 1.0.0; " + std::to_string(frame) +
                             " bytes on the wire for " + std::to_string(m_new.size()) + " (" + percent + " %)";
    std::vector<std::string> told;
    for (const Message& m : panel.Drain(3))
        if (m.cmd == "WORKSTATION_TRANSFER") told.push_back(m.Fields().at(2));
    EXPECT_EQ(told, (std::vector<std::string>{sending, sent}));

    PumpedPeer later;
    ASSERT_TRUE(later.Connect(m_port));
    ASSERT_TRUE(later.PanelLogin(Util::FullUsername(), Util::Self()));
    const std::vector<Message> snapshot = later.Drain(2);
    ASSERT_EQ(Commands(snapshot), (std::vector<std::string>{"WORKSTATION_CONNECT", "WORKSTATION_TRANSFER"}));
    EXPECT_EQ(snapshot[1].Fields(), (std::vector<std::string>{snapshot[0].Fields()[0], snapshot[0].Fields()[1], sent}));
    ASSERT_TRUE(ws.Finish());
}

// The cache is only a cache: removed while the service runs (by hand, or by a
// check that empties it), what the next push needs is made again.
TEST_F(CompressedPush, ACacheRemovedWhileTheServiceRunsIsMadeAgain) {
    TwoVersions();
    for (const char* tail : {"00C04FC96433", "00C04FC96434"}) {
        SCOPED_TRACE(tail);
        ScriptedWorkstation ws(m_port, Announcing(tail), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
            ReportHoldingVersion1(peer);
            ServeHolding(push, m_old);
        });
        ASSERT_TRUE(ws.Finish());
        const std::vector<Message> begins = ws.Named("FILE_BEGIN");
        ASSERT_EQ(begins.size(), 1u);
        EXPECT_EQ(begins[0].Fields().at(3), "zstd-patch");
        EXPECT_TRUE(ws.files.at(TargetPath()).data == m_new);
        EXPECT_EQ(CacheFiles().size(), 2u);
        fs::remove_all(fs::path(m_root / "repository") / TransferCache::FolderName);
    }
    EXPECT_EQ(LogCount("Made "), 4u);
}

// A publish ends with the panel's "FRONTEND_UPDATED": the newest version's
// files are made at once, compressed and as patches from the version before,
// on the cache's workers; the first workstation to ask finds them made.
TEST_F(CompressedPush, APublishHasTheNewVersionsFramesMadeAhead) {
    TwoVersions();
    const std::string other = DatabaseLike(100000, 9);
    AddFile(m_fid, m_v1, "forms.bin", other);
    AddFile(m_fid, m_v2, "forms.bin", other);
    PumpedPeer panel;
    ASSERT_TRUE(panel.Connect(m_port));
    ASSERT_TRUE(panel.PanelLogin(Util::FullUsername(), Util::Self()));
    ASSERT_TRUE(panel.Send("", "FRONTEND_UPDATED", {std::to_string(m_fid)}));
    // Each file of version 2 compressed and from version 1's.
    ASSERT_TRUE(PumpUntil([&] { return CacheFiles().size() == 4 && LogCount("Made ") == 4; })) << Log();
    const std::vector<std::string> names = CacheFiles();
    for (const std::string& file : {m_new, other}) {
        const std::string key = Md5Digest::HexOf(file) + "-" + std::to_string(file.size());
        const std::string from = key + ".from.";
        EXPECT_EQ(std::count_if(names.begin(), names.end(), [&](const std::string& name) {
                      return name.rfind(key + ".", 0) == 0 && name.rfind(from, 0) != 0;
                  }), 1);
        EXPECT_EQ(std::count_if(names.begin(), names.end(), [&](const std::string& name) { return name.rfind(from, 0) == 0; }),
                  1);
    }
    EXPECT_EQ(LogCount("Made "), 4u);
    ScriptedWorkstation ws(m_port, Announcing("00C04FC96435"), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        ReportHoldingVersion1(peer, 2);
        push.acceptEncoded = true;
        push.baseOf = [&](const std::string& path) -> std::optional<std::string> {
            if (path == BasePath()) return m_old;
            if (path == Template(kWorkstationBase, m_fid, m_v1) + "forms.bin") return other;
            return std::nullopt;
        };
        ServeUntilCommand(push, "FRONTEND_FILE_ADD", 2);
    });
    ASSERT_TRUE(ws.Finish());
    for (const Message& begin : ws.Named("FILE_BEGIN")) EXPECT_EQ(begin.Fields().at(3), "zstd-patch") << begin.Fields()[0];
    EXPECT_TRUE(ws.files.at(TargetPath()).data == m_new);
    // Nothing was made again.
    EXPECT_EQ(LogCount("Made "), 4u);
}

// A round that comes between a workstation's login and the end of its report
// of what it holds leaves the workstation to its report: decided on what it
// had not told yet, it would get the newest version as a workstation that
// holds none does (the file compressed, not a patch from the version it holds).
TEST_F(CompressedPush, ARoundBeforeTheWorkstationsReportLeavesItToTheReport) {
    TwoVersions();
    ScriptedWorkstation ws(m_port, Announcing("00C04FC96438"), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        ASSERT_TRUE(ServeUntilCommand(push, "FRONTEND_UPDATED"));
        ReportHoldingVersion1(peer);
        ServeHolding(push, m_old);
    });
    ASSERT_TRUE(PumpUntil([&] { return ws.loggedIn.load(); }));
    m_form->AddPendingFrontendUpdate(m_fid);
    ASSERT_TRUE(ws.Finish());
    const std::vector<Message> begins = ws.Named("FILE_BEGIN");
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].Fields().at(3), "zstd-patch");
    EXPECT_TRUE(ws.files.at(TargetPath()).data == m_new);
}

// The cache's makings and index belong to the service's run: a service that
// stops (as in the process of the next service, or of the next test) leaves
// no making under way or waiting, whose end would count in the next run's
// index an entry that lies in this run's folder.
TEST_F(CompressedPush, AServiceThatStopsLeavesNothingOfItsCacheBehind) {
    TwoVersions();
    TransferCache::Current().Prepare({VersionFolder(m_fid, m_v2) + "app.mdb", Md5Digest::HexOf(m_new), {}});
    ASSERT_FALSE(TransferCache::Current().Idle());
    m_form->Unload();
    ASSERT_TRUE(PumpUntil([] { return frmServerService::Instance() == nullptr; }));
    EXPECT_TRUE(TransferCache::Current().Idle());
    EXPECT_TRUE(TransferCache::Current().Entries().empty());
    EXPECT_EQ(TransferCache::Current().Bytes(), 0);
}

// An entry evicted while a transfer reads it stays readable to that transfer.
TEST_F(CompressedPush, AnEntryEvictedDuringItsTransferStillArrivesWhole) {
    Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::AccessTessaly,
                                    RegistryKeys::TransferCacheSize, Reg::RegValue::Dword(1));
    TwoVersions();
    // Noise: its frame alone passes the bound of 1 MiB.
    std::mt19937 random(7);
    std::string noise(3 << 20, '\0');
    for (char& byte : noise) byte = static_cast<char>(random());
    AddFile(m_fid, m_v2, "noise.bin", noise);
    AddFile(m_fid, m_v1, "noise.bin", noise);
    std::atomic<bool> evicted{false}, reading{false};
    ScriptedWorkstation ws(m_port, Announcing("00C04FC96420"), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        push.moreAnswer = [&](const std::string& path, int64_t) -> std::optional<std::string> {
            if (path.find("noise.bin") != std::string::npos && !reading) {
                reading = true;
                WaitFor([&] { return evicted.load(); });
            }
            return std::nullopt;
        };
        push.acceptEncoded = true;
        push.baseOf = [&](const std::string& path) -> std::optional<std::string> {
            if (path == BasePath()) return m_old;
            if (path.find("noise.bin") != std::string::npos) return noise;
            return std::nullopt;
        };
        ReportHoldingVersion1(peer);
        ServeUntilCommand(push, "FRONTEND_FILE_ADD", 2);
    });
    ASSERT_TRUE(PumpUntil([&] { return reading.load(); }));
    const std::vector<std::string> before = TransferCache::Current().Entries();
    // Another file's making passes the bound: the oldest entries go, the one being read among them.
    const std::string other = m_root / "other.bin";
    WriteFileText(other, std::string(2 << 20, 'x') + noise.substr(0, 1 << 20));
    TransferCache::Current().Prepare({other, Md5Digest::HexOf(ReadFileText(other)), {}});
    ASSERT_TRUE(PumpUntil([&] {
        const std::vector<std::string> now = TransferCache::Current().Entries();
        return std::none_of(before.begin(), before.end(), [&](const std::string& name) {
            return name.find(Md5Digest::HexOf(noise)) == 0 && std::count(now.begin(), now.end(), name) > 0;
        }) && now.size() == 1;
    }));
    EXPECT_GE(LogCount("from the transfer cache ("), 1u);
    evicted = true;
    ASSERT_TRUE(ws.Finish());
    for (const auto& [path, file] : ws.files) {
        EXPECT_TRUE(file.complete) << path;
        EXPECT_TRUE(file.data == (path.find("noise") != std::string::npos ? noise : m_new)) << path;
    }
    EXPECT_EQ(ws.Named("FILE_BEGIN").size(), 2u) << Log();
}

// Many workstations read one entry at once: another's transfer starting on
// the entry (which marks it as used) is no change of the entry to the one
// that reads it.
TEST_F(CompressedPush, AnEntryServesTransfersThatOverlap) {
    TwoVersions();
    std::atomic<bool> firstReading{false}, secondBegun{false};
    ScriptedWorkstation first(m_port, Announcing("00C04FC96436"), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        push.moreAnswer = [&](const std::string&, int64_t) -> std::optional<std::string> {
            if (!firstReading) {
                firstReading = true;
                WaitFor([&] { return secondBegun.load(); });
            }
            return std::nullopt;
        };
        peer.SendMessage("", "CURRENT_FRONTENDS_BEGIN", {});
        peer.SendMessage("", "CURRENT_FRONTENDS_END", {});
        push.acceptEncoded = true;
        ServeUntilCommand(push, "FRONTEND_FILE_ADD");
    });
    ASSERT_TRUE(PumpUntil([&] { return firstReading.load(); }));
    ScriptedWorkstation second(m_port, Announcing("00C04FC96437"), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        push.beginAnswer = [&](const std::string&, int64_t) -> std::optional<std::string> {
            secondBegun = true;
            return std::nullopt;
        };
        peer.SendMessage("", "CURRENT_FRONTENDS_BEGIN", {});
        peer.SendMessage("", "CURRENT_FRONTENDS_END", {});
        push.acceptEncoded = true;
        ServeUntilCommand(push, "FRONTEND_FILE_ADD");
    });
    ASSERT_TRUE(first.Finish());
    ASSERT_TRUE(second.Finish());
    for (const ScriptedWorkstation* ws : {&first, &second}) {
        const std::vector<Message> begins = ws->Named("FILE_BEGIN");
        ASSERT_EQ(begins.size(), 1u) << Log();
        EXPECT_EQ(begins[0].Fields().at(3), "zstd");
        // More than one block: the first reads the entry again after the second began.
        EXPECT_GT(ws->files.at(TargetPath()).announced, 65536);
        EXPECT_TRUE(ws->files.at(TargetPath()).data == m_new);
    }
    EXPECT_EQ(LogCount("changed during the transfer"), 0u);
}

// An entry whose bytes changed on disk (a disk's fault, a hand) no longer
// matches the digest its name carries: the transfer that meets it goes
// whole, and the entry goes with it, so that the next workstation gets a
// frame made anew rather than the same failure.
TEST_F(CompressedPush, AnEntryThatNoLongerMatchesItsDigestIsMadeAgain) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
    };
    const std::vector<Case> cases = {
        {"its bytes changed", [](const fs::path& entry) {
             std::fstream file(entry, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(static_cast<std::streamoff>(fs::file_size(entry) / 2));
             file.write("spoilt", 6);
         }},
        {"it was cut short", [](const fs::path& entry) { fs::resize_file(entry, fs::file_size(entry) / 2); }},
    };
    TwoVersions();
    int station = 0;
    // A first copy of version 2 each: the file compressed.
    const auto push = [&] {
        const std::string tail = "00C04FC9644" + std::to_string(station++);
        auto ws = std::make_unique<ScriptedWorkstation>(m_port, Announcing(tail),
                                                        [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
                                                            peer.SendMessage("", "CURRENT_FRONTENDS_BEGIN", {});
                                                            peer.SendMessage("", "CURRENT_FRONTENDS_END", {});
                                                            push.acceptEncoded = true;
                                                            ServeUntilCommand(push, "FRONTEND_FILE_ADD");
                                                        });
        EXPECT_TRUE(ws->Finish());
        EXPECT_TRUE(ws->files.at(TargetPath()).data == m_new);
        return ws;
    };
    push();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CacheFiles().size(), 1u);
        c.spoil(fs::path(m_root / "repository") / TransferCache::FolderName / CacheFiles()[0]);
        const size_t madeBefore = LogCount("Made ");
        const auto met = push();
        const std::vector<Message> begins = met->Named("FILE_BEGIN");
        ASSERT_EQ(begins.size(), 2u);
        EXPECT_EQ(begins[1].Fields().size(), 3u);
        EXPECT_GE(LogCount("does not match its digest; removed from the transfer cache"), 1u);
        const auto next = push();
        ASSERT_EQ(next->Named("FILE_BEGIN").size(), 1u) << Log();
        EXPECT_EQ(next->Named("FILE_BEGIN")[0].Fields().at(3), "zstd");
        EXPECT_EQ(LogCount("Made "), madeBefore + 1);
    }
}

}  // namespace
