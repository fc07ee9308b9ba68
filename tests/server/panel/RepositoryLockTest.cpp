// The repository's lock: shared holders (a backup, a check) go together and
// keep every change out; the changes (a publish, a delete, a move) wait for
// them, with a line in the log, and go on once they end.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "CopyFilesRun.h"
#include "FrontendDeletion.h"
#include "FrontendRecordFixture.h"
#include "NoRelocationHost.h"
#include "RepositoryLock.h"
#include "RepositoryRelocation.h"
#include "UniqueFd.h"
#include "VersionRelease.h"

namespace {
namespace fs = std::filesystem;

// The lock is taken on a descriptor of the folder itself. O_DIRECTORY makes the open fail for
// anything but a folder, and O_CLOEXEC closes the descriptor in programs this process executes.
UniqueFd OpenFolder(const std::string& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

// Both locks come from one descriptor in one process and must still conflict, so the holder is the
// RepositoryLock object, not the process or the descriptor passed in.
TEST(RepositoryLock, SharedHoldersGoTogetherAndKeepChangesOut) {
    TempDir dir;
    const UniqueFd folder = OpenFolder(dir.Path());
    using Kind = RepositoryLock::Kind;
    // All four pairs of held and wanted: only shared beside shared is granted, so a change is kept
    // out by a reader and by another change alike.
    const struct {
        Kind held;
        Kind wanted;
        bool granted;
    } cases[] = {
        {Kind::Shared, Kind::Shared, true},
        {Kind::Shared, Kind::Exclusive, false},
        {Kind::Exclusive, Kind::Shared, false},
        {Kind::Exclusive, Kind::Exclusive, false},
    };
    for (const auto& c : cases) {
        RepositoryLock held;
        ASSERT_TRUE(held.TryTake(folder.Get(), c.held));
        RepositoryLock wanted;
        // This thread holds the other lock itself, so TryTake has to answer at once: an attempt
        // that waited for the release would never return.
        EXPECT_EQ(wanted.TryTake(folder.Get(), c.wanted), c.granted);
        held.Release();
        // Released with its descriptor: the other takes it now.
        EXPECT_TRUE(wanted.Held() || wanted.TryTake(folder.Get(), c.wanted));
    }
}

class RepositoryLockWaitTest : public FrontendRecordFixture {
protected:
    // Runs change on a thread while a backup holds the lock: it must have
    // said that it waits and not have ended, and must end once the lock goes.
    void ExpectWaitsForTheLock(const std::string& waitLine, const std::function<void()>& change) {
        const UniqueFd folder = OpenFolder(repository);
        RepositoryLock backup;
        // Taken before the thread starts, so the change cannot get through first. A failed ASSERT
        // leaves only this helper; the calling test goes on to its own checks.
        ASSERT_TRUE(backup.TryTake(folder.Get(), RepositoryLock::Kind::Shared));
        // Counted before the thread starts: the line of an earlier change is not taken for this
        // one's, and an early line is not missed.
        const size_t logStart = LogMessages().size();
        // Atomic because the worker sets it while this thread polls it.
        std::atomic<bool> done{false};
        std::thread thread([&] {
            change();
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto said = [&] {
            for (const auto& line : LogMessagesSince(logStart))
                if (line == waitLine) return true;
            return false;
        };
        // Ends at the first of three: the line was logged, the change ended without waiting, or 20
        // seconds passed.
        while (!said() && !done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(said()) << "no line \"" << waitLine << "\"";
        // EXPECT rather than ASSERT: returning here would destroy a thread that can still be
        // joined, which terminates the whole test program.
        EXPECT_FALSE(done);
        // Must come before the join: the change waits for this lock, so joining first would block
        // both threads for good.
        backup.Release();
        thread.join();
        EXPECT_TRUE(done);
    }

    // Adds a released version 1.0.0 to the caller's record, then releases it with a copy step that
    // runs CopyFilesRun in this process. The caller's frontend keeps the added version.
    bool Publish(clsServerMainFrontend& frontend) {
        clsServerMainFrontendVersion version;
        version.FrontendID = frontend.FrontendID;
        version.FriendlyVersionNumber = "1.0.0";
        version.Released = true;
        frontend.Versions.push_back(version);
        VersionRelease release(repository, [](const SourceAnchor& sourceFolder, const StringVector& sources,
                                              const StringVector& destinations, std::vector<CopiedFile>& copied,
                                              CopyFailure& failure) {
            std::vector<std::string> from, to;
            for (int32_t i = 0; i < sources.Count(); ++i) from.push_back(sources[i]);
            for (int32_t i = 0; i < destinations.Count(); ++i) to.push_back(destinations[i]);
            CopyFilesRun run;
            run.SetTakeDigests(true);
            run.SetSourceFolder(sourceFolder);
            // Run is skipped when loading the lists fails; the copied files and the failure are
            // handed back in either case.
            const bool ok = run.LoadManyDestinations(from, to, true, false) && run.Run();
            copied = run.CopiedFiles();
            failure = run.Failure();
            return ok;
        });
        return release.Release(frontend, version);
    }
};

TEST_F(RepositoryLockWaitTest, PublishingDeletingAndMovingWaitForABackup) {
    clsServerMainFrontend frontend = ValidRecord();
    SaveNew(frontend);
    // A plain bool is enough although the worker writes it: the helper joins the thread before it
    // returns, and the value is read only after that.
    bool published = false;
    ExpectWaitsForTheLock("Publishing waits for a backup or a check of the repository to end",
                          [&] { published = Publish(frontend); });
    EXPECT_TRUE(published);
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersions"), 1);

    // Deletes the frontend just published, so the order of the two steps matters.
    bool deleted = false;
    ExpectWaitsForTheLock("Deleting a frontend waits for a backup or a check of the repository to end",
                          [&] { deleted = FrontendDeletion::DeleteFrontend(frontend.FrontendID, repository); });
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(fs::exists(repository + std::to_string(frontend.FrontendID)));

    NoRelocationHost host;
    RepositoryRelocation relocation(host);
    RepositoryRelocation::ServiceOperations noService;
    noService.Status = [] { return 0; };
    noService.Stop = noService.Start = [] { return 0; };
    noService.StartFailureReport = [] { return std::string(); };
    noService.AllowWrites = [](const std::vector<std::string>&) { return 0; };
    relocation.SetServiceOperations(noService);
    const std::string moved = root / "moved/";
    // The destination has to exist beforehand, as a missing folder is refused by the relocation's
    // check.
    fs::create_directories(moved);
    // (The move itself is shown end to end, through QAVServer -setting "Repository Path".)
    ExpectWaitsForTheLock("Moving the repository waits for a backup or a check of the repository to end",
                          [&] { relocation.Apply(repository, moved, RepositoryRelocation::Move); });
}
}  // namespace
