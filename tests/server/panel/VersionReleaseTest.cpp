// The release of a version on real folders and a real repository: where the
// files land and what is recorded, the refusals before anything is copied,
// and failures at every stage leaving no row and no folder behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CopyFileLayer.h"
#include "CopyFilesRun.h"
#include "CopyTestMount.h"
#include "FrontendRecordFixture.h"
#include "StagingFolder.h"
#include "VersionRelease.h"
#include "support/FileText.h"

namespace {
namespace fs = std::filesystem;

std::vector<std::string> ToList(const StringVector& list) {
    std::vector<std::string> items;
    for (int32_t i = 0; i < list.Count(); ++i) items.push_back(list[i]);
    return items;
}

// md5sum(1) of a file, as an outsider would check the repository.
std::string Md5sum(const std::string& path) {
    FILE* pipe = ::popen(("md5sum '" + path + "'").c_str(), "r");
    char digest[33] = {};
    if (pipe) {
        if (std::fread(digest, 1, 32, pipe) != 32) digest[0] = 0;
        ::pclose(pipe);
    }
    return digest;
}

// Fails one read with EIO.
class FailingRead : public CopyFileLayer {
public:
    ssize_t Read(int fd, void* buffer, size_t size) override {
        if (++m_reads == 1) {
            errno = EIO;
            return -1;
        }
        return CopyFileLayer::Read(fd, buffer, size);
    }

private:
    int m_reads = 0;
};

// Appends to a source file once its copy has begun, as an editor saving it would.
class RewritesSource : public CopyFileLayer {
public:
    explicit RewritesSource(std::string path) : m_path(std::move(path)) {}
    ssize_t Write(int fd, const void* data, size_t size) override {
        if (!m_done) {
            m_done = true;
            std::ofstream(m_path, std::ios::app) << "saved again";
        }
        return CopyFileLayer::Write(fd, data, size);
    }

private:
    std::string m_path;
    bool m_done = false;
};

// Swaps the source folder for a link to another folder once the first copy
// has begun writing, as a user who owns the folder above it could.
class SwapsFolder : public CopyFileLayer {
public:
    SwapsFolder(std::string folder, std::string other) : m_folder(std::move(folder)), m_other(std::move(other)) {}
    ssize_t Write(int fd, const void* data, size_t size) override {
        if (!m_swapped) {
            m_swapped = true;
            fs::rename(m_folder, m_folder + "-swapped");
            fs::create_directory_symlink(m_other, m_folder);
        }
        return CopyFileLayer::Write(fd, data, size);
    }
    bool Swapped() const { return m_swapped; }

private:
    std::string m_folder;
    std::string m_other;
    bool m_swapped = false;
};

class VersionReleaseTest : public FrontendRecordFixture {
protected:
    void SetUp() override {
        FrontendRecordFixture::SetUp();
        WriteFile(sourceFolder + "readme.txt", "read me");
        WriteFile(sourceFolder + "Reports/Header.bmp", std::string(70000, 'h'));
        frontendHolder = std::make_unique<clsServerMainFrontend>(ValidRecord());
        frontend().SourceFiles.Add("Reports/Header.bmp");
        SaveNew(frontend());
        frontendFolder = repository + std::to_string(frontend().FrontendID) + "/";
    }

    VersionRelease::Copier Copier() {
        return [this](const SourceAnchor& sourceFolder, const StringVector& sources, const StringVector& destinations,
                      std::vector<CopiedFile>& copied, CopyFailure& failure) {
            CopyFilesRun run;
            run.SetTakeDigests(true);
            run.SetSourceFolder(sourceFolder);
            run.SetFileLayer(layer);
            const bool ok = run.LoadManyDestinations(ToList(sources), ToList(destinations), true, false) && run.Run();
            copied = run.CopiedFiles();
            failure = run.Failure();
            if (ok && afterCopy) afterCopy(copied);
            return ok;
        };
    }

    // Appends a new released version 1.0.0 and releases it.
    bool Publish(VersionRelease& release) {
        clsServerMainFrontendVersion version;
        version.FrontendID = frontend().FrontendID;
        version.FriendlyVersionNumber = "1.0.0";
        version.Released = true;
        frontend().Versions.push_back(version);
        edited = version;
        return release.Release(frontend(), edited);
    }
    bool Publish() {
        VersionRelease release(repository, Copier());
        const bool ok = Publish(release);
        failure = release.LastFailure();
        return ok;
    }

    // Nothing of a failed release is left: no rows, no folder but the frontend's own.
    void ExpectNothingLeft() {
        EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersions WHERE FrontendID = ?", {int64_t{frontend().FrontendID}}),
                  0);
        EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersionFiles"), 0);
        EXPECT_TRUE(!fs::exists(frontendFolder) || fs::is_empty(frontendFolder));
        EXPECT_EQ(Load(frontend().FrontendID).Versions.size(), 0u);
    }

    // Made in SetUp: a record reads the repository when it is made.
    std::unique_ptr<clsServerMainFrontend> frontendHolder;
    clsServerMainFrontend& frontend() { return *frontendHolder; }
    clsServerMainFrontendVersion edited;
    std::string frontendFolder;
    CopyFileLayer* layer = nullptr;
    // Runs once the copier has copied everything (the repository's copies may be changed there).
    std::function<void(std::vector<CopiedFile>&)> afterCopy;
    VersionRelease::Failure failure;
};

TEST_F(VersionReleaseTest, PublishCopiesEveryFileAndRecordsTheCopiesOwnFigures) {
    const size_t logStart = LogMessages().size();
    ASSERT_TRUE(Publish()) << failure.File << ": " << failure.Error;
    ASSERT_NE(edited.FrontendVersionID, 0);
    const std::string versionFolder = frontendFolder + std::to_string(edited.FrontendVersionID) + "/";
    EXPECT_TRUE(fs::is_regular_file(versionFolder + "Reports/Header.bmp"));
    EXPECT_TRUE(fs::is_regular_file(versionFolder + "App.mdb"));
    // Only the version folder remains: the staging folder and its lock are gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(frontendFolder), fs::directory_iterator()), 1);

    auto rows = Globals::OpenRecordset(
        "SELECT Filename, fileSize, MD5Hash FROM FrontendVersionFiles WHERE FrontendVersionID = ? ORDER BY Filename",
        {int64_t{edited.FrontendVersionID}});
    std::vector<std::string> names;
    for (; !rows->IsEOF(); rows->MoveNext()) {
        const std::string name = Jet::ToText(rows->Field(0));
        names.push_back(name);
        EXPECT_EQ(Jet::ToLong(rows->Field(1)), static_cast<int64_t>(fs::file_size(versionFolder + name))) << name;
        EXPECT_EQ(Jet::ToText(rows->Field(2)), Md5sum(versionFolder + name)) << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"App.mdb", "Reports/Header.bmp"}));

    std::vector<std::string> steps;
    for (const auto& line : LogMessagesSince(logStart))
        if (line.rfind("PostSaveVersion: ", 0) == 0) steps.push_back(line.substr(17));
    EXPECT_EQ(steps, (std::vector<std::string>{"beginning release", "finding paths", "converting paths to absolute",
                                               "copying files", "transaction started", "saving to database",
                                               "associating new version", "deploying files to repository",
                                               "creating file entries", "all done"}));
}

TEST_F(VersionReleaseTest, MainFileListedAsExtraIsCopiedOnceButAnotherCaseTwice) {
    struct Case {
        std::string extra;
        std::vector<std::string> recorded;
    } cases[] = {
        {"App.mdb", {"App.mdb", "Reports/Header.bmp"}},
        {"app.mdb", {"App.mdb", "Reports/Header.bmp", "app.mdb"}},
    };
    WriteFile(sourceFolder + "app.mdb", "a different file");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        frontend().SourceFiles.Add(c.extra);
        ASSERT_TRUE(Publish()) << failure.Error;
        auto rows = Globals::OpenRecordset(
            "SELECT Filename FROM FrontendVersionFiles WHERE FrontendVersionID = ? ORDER BY Filename",
            {int64_t{edited.FrontendVersionID}});
        std::vector<std::string> names;
        for (; !rows->IsEOF(); rows->MoveNext()) names.push_back(Jet::ToText(rows->Field(0)));
        std::sort(names.begin(), names.end());  // the column sorts without regard to case
        EXPECT_EQ(names, c.recorded);
        frontend().SourceFiles.Remove(frontend().SourceFiles.Count() - 1);
    }
}

TEST_F(VersionReleaseTest, RefusesUnpublishableFilesBeforeCopying) {
    fs::create_directories(sourceFolder + "Folder");
    ASSERT_EQ(::mkfifo((sourceFolder + "Pipe").c_str(), 0600), 0);
    fs::create_symlink(sourceFolder + "readme.txt", sourceFolder + "Link.txt");
    struct Case {
        std::string name;
        std::string refusal;
    } cases[] = {
        {"Link.txt", "The file \"Link.txt\" is not a regular file and cannot be published."},
        {"Folder", "The file \"Folder\" is not a regular file and cannot be published."},
        {"Pipe", "The file \"Pipe\" is not a regular file and cannot be published."},
        {"../secret.txt", "The file name \"../secret.txt\" cannot be published."},
        {"/etc/passwd", "The file name \"/etc/passwd\" cannot be published."},
        {"Gone.txt", "The file \"Gone.txt\" does not exist."},
    };
    EXPECT_EQ(VersionRelease::FileRefusal(frontend()), "");
    for (const auto& c : cases) {
        clsServerMainFrontend copy = frontend().Clone();
        copy.SourceFiles.Add(c.name);
        EXPECT_EQ(VersionRelease::FileRefusal(copy), c.refusal);
    }
}

// A user who owns the source folder makes a folder on a listed file's way a
// link to a folder only root may read: the file is refused with the link's
// name and nothing is published.
TEST_F(VersionReleaseTest, AFolderOnTheWayThatIsALinkIsRefusedWithItsName) {
    const std::string secret = sourceFolder + "../root-only/";
    fs::create_directories(secret);
    WriteFile(secret + "Header.bmp", "root's own");
    ::chmod(secret.c_str(), 0700);
    ::chmod((secret + "Header.bmp").c_str(), 0600);
    fs::remove_all(sourceFolder + "Reports");
    fs::create_directory_symlink(secret, sourceFolder + "Reports");
    const std::string named = "\"" + sourceFolder + "Reports\" is a symbolic link";
    EXPECT_EQ(VersionRelease::FileRefusal(frontend()),
              "The file \"Reports/Header.bmp\" cannot be published: " + named + ".");
    EXPECT_FALSE(Publish());
    EXPECT_NE(failure.Error.find(named), std::string::npos) << failure.Error;
    ExpectNothingLeft();
}

// A user who owns the folder above the source folder swaps the source folder
// itself for a link to a folder only root may read, holding files of the
// names the frontend lists: the release is refused with the link's name, and
// nothing is taken through it.
TEST_F(VersionReleaseTest, ASourceFolderSwappedForALinkIsRefusedWithItsName) {
    // Named beside the source folder, not through it: the link takes its place.
    const std::string secret = fs::path(sourceFolder).parent_path().parent_path() / "root-only/";
    fs::create_directories(secret + "Reports");
    for (const char* name : {"App.mdb", "Reports/Header.bmp"}) WriteFile(secret + name, "root's own");
    ::chmod(secret.c_str(), 0700);
    const std::string folder = sourceFolder.substr(0, sourceFolder.size() - 1);
    fs::rename(folder, folder + "-old");
    fs::create_directory_symlink(secret, folder);
    ASSERT_EQ(ReadFileText(sourceFolder + "App.mdb"), "root's own") << "through its path, the link leads to root's files";
    const std::string refusal =
        "The source folder \"" + sourceFolder + "\" cannot be published from: \"" + folder + "\" is a symbolic link.";
    EXPECT_EQ(VersionRelease::FileRefusal(frontend()), refusal);
    EXPECT_FALSE(Publish());
    EXPECT_EQ(failure.Error, refusal);
    ExpectNothingLeft();
}

// The source folder is held from the start of the release: a swap while the
// copies are made changes nothing of what is copied.
TEST_F(VersionReleaseTest, TheSourceFolderIsHeldForTheWholeRelease) {
    const std::string secret = fs::path(sourceFolder).parent_path().parent_path() / "root-only/";
    fs::create_directories(secret + "Reports");
    for (const char* name : {"App.mdb", "Reports/Header.bmp"}) WriteFile(secret + name, "root's own");
    const std::string folder = sourceFolder.substr(0, sourceFolder.size() - 1);
    SwapsFolder swap(folder, secret);
    layer = &swap;
    ASSERT_TRUE(Publish()) << failure.File << ": " << failure.Error;
    EXPECT_TRUE(swap.Swapped());
    const std::string versionFolder = frontendFolder + std::to_string(edited.FrontendVersionID) + "/";
    EXPECT_EQ(ReadFileText(versionFolder + "Reports/Header.bmp"), std::string(70000, 'h'));
    EXPECT_NE(ReadFileText(versionFolder + "App.mdb"), "root's own");
}

// Copies give others nothing and are never more readable than their sources.
TEST_F(VersionReleaseTest, ACopyIsNeverMoreReadableThanItsSource) {
    ::chmod((sourceFolder + "App.mdb").c_str(), 0600);
    ::chmod((sourceFolder + "Reports/Header.bmp").c_str(), 0644);
    ASSERT_TRUE(Publish()) << failure.File << ": " << failure.Error;
    const std::string versionFolder = frontendFolder + std::to_string(edited.FrontendVersionID) + "/";
    const struct {
        std::string name;
        mode_t mode;
    } cases[] = {{"App.mdb", 0600}, {"Reports/Header.bmp", 0640}};
    for (const auto& c : cases) {
        struct stat info {};
        ASSERT_EQ(::stat((versionFolder + c.name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.mode) << c.name;
    }
}

TEST_F(VersionReleaseTest, FailuresReleaseNothingAndLeaveNothing) {
    FailingRead failingRead;
    RewritesSource rewrites(sourceFolder + "Reports/Header.bmp");
    struct Case {
        const char* what;
        CopyFileLayer* layer;
        bool failCommit;
        std::string file;
    } cases[] = {
        {"read error", &failingRead, false, sourceFolder + "Reports/Header.bmp"},
        {"source rewritten", &rewrites, false, sourceFolder + "Reports/Header.bmp"},
        {"commit fails", nullptr, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        layer = c.layer;
        VersionRelease release(repository, Copier());
        if (c.failCommit) release.BeforeCommit = [] { RaiseError(3034, "test", "The commit failed"); };
        const auto versionsBefore = frontend().Versions.size();
        EXPECT_FALSE(Publish(release));
        EXPECT_EQ(release.LastFailure().File, c.file);
        EXPECT_FALSE(release.LastFailure().Error.empty());
        frontend().Versions.resize(versionsBefore);  // the caller drops the failed version
        ExpectNothingLeft();
    }
}

// The copies are read back from the repository: a copy that no longer holds
// the bytes the copier wrote, or that the copier did not make as it said,
// fails the release at its source file.
TEST_F(VersionReleaseTest, ACopyThatReadsBackWrongFailsTheRelease) {
    const std::string header = sourceFolder + "Reports/Header.bmp";
    // The staged copy of the header, whatever the staging folder is called.
    auto headerCopy = [header](std::vector<CopiedFile>& copied) -> CopiedFile& {
        for (CopiedFile& file : copied)
            if (file.SourcePath == header) return file;
        throw std::runtime_error("the header was not copied");
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<CopiedFile>&)> change;
        std::string error;
    } cases[] = {
        {"one byte changed in place",
         [&](std::vector<CopiedFile>& copied) {
             std::fstream file(headerCopy(copied).DestinationPath, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(69999);
             file.put('x');
         },
         "The copy in the repository differs from the bytes written."},
        {"copy cut short",
         [&](std::vector<CopiedFile>& copied) { fs::resize_file(headerCopy(copied).DestinationPath, 1000); },
         "The copy in the repository differs from the bytes written."},
        {"copy gone",
         [&](std::vector<CopiedFile>& copied) { fs::remove(headerCopy(copied).DestinationPath); },
         "The copy in the repository differs from the bytes written."},
        {"copy replaced by a link to the source",
         [&](std::vector<CopiedFile>& copied) {
             const std::string copy = headerCopy(copied).DestinationPath;
             fs::remove(copy);
             fs::create_symlink(header, copy);
         },
         "The copy in the repository differs from the bytes written."},
        {"digest reported wrong",
         [&](std::vector<CopiedFile>& copied) { headerCopy(copied).Md5 = std::string(32, '0'); },
         "The copy in the repository differs from the bytes written."},
        {"reported as renamed", [&](std::vector<CopiedFile>& copied) { headerCopy(copied).How = CopiedFile::Way::Renamed; },
         "The file was not copied as a regular file."},
        {"reported without its digest", [&](std::vector<CopiedFile>& copied) { headerCopy(copied).Md5.clear(); },
         "The file was not copied as a regular file."},
        {"reported with fewer bytes",
         [&](std::vector<CopiedFile>& copied) { headerCopy(copied).BytesWritten -= 1; },
         "The file changed while it was copied."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        afterCopy = c.change;
        VersionRelease release(repository, Copier());
        const auto versionsBefore = frontend().Versions.size();
        EXPECT_FALSE(Publish(release));
        EXPECT_EQ(release.LastFailure().File, header);
        EXPECT_EQ(release.LastFailure().Error, c.error);
        frontend().Versions.resize(versionsBefore);
        ExpectNothingLeft();
    }
    afterCopy = nullptr;
    EXPECT_TRUE(Publish()) << failure.Error;
}

TEST_F(VersionReleaseTest, AFullFileSystemFailsTheRelease) {
    auto mount = CopyTestMount::Tmpfs(frontendFolder, 64 * 1024);
    if (!mount.Ready()) GTEST_SKIP() << mount.Why();
    WriteFile(sourceFolder + "Big.bin", std::string(512 * 1024, 'b'));
    frontend().SourceFiles.Add("Big.bin");
    EXPECT_FALSE(Publish());
    EXPECT_NE(failure.Error.find("space"), std::string::npos) << failure.Error;
    frontend().Versions.pop_back();
    ExpectNothingLeft();
}

TEST_F(VersionReleaseTest, AbandonedStagingFolderGoesButOneInUseStays) {
    fs::create_directories(frontendFolder);
    std::vector<int> heldLocks;
    std::string abandoned, inUse;
    for (const char* name : {"abandoned", "inuse"}) {
        const std::string folder = frontendFolder + StagingFolder::Prefix + name + "/";
        fs::create_directories(folder + "files");
        WriteFile(folder + "files/App.mdb", "old copy");
        const int fd = ::open((folder + StagingFolder::LockName).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        if (std::string(name) == "inuse") {
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
            heldLocks.push_back(fd);
            inUse = folder;
        } else {
            ::close(fd);
            abandoned = folder;
        }
    }
    // A lock that cannot be opened for another reason than its absence (no
    // descriptor left, an I/O error; here a link in its place) tells
    // nothing: the folder may be a live publisher's and stays.
    const std::string unknown = frontendFolder + StagingFolder::Prefix + "unknown/";
    WriteFile(unknown + "files/App.mdb", "a publisher's copy");
    fs::create_symlink(unknown + "files/App.mdb", unknown + StagingFolder::LockName);
    ASSERT_TRUE(Publish()) << failure.Error;
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(inUse + "files/App.mdb"));
    EXPECT_TRUE(fs::exists(unknown + "files/App.mdb"));
    for (int fd : heldLocks) ::close(fd);
}

TEST_F(VersionReleaseTest, AFolderLeftByAnUncommittedAttemptIsReplaced) {
    const int32_t nextID = static_cast<int32_t>(Long("SELECT coalesce(max(FrontendVersionID), 0) FROM FrontendVersions")) + 1;
    WriteFile(frontendFolder + std::to_string(nextID) + "/Stale.txt", "left over");
    ASSERT_TRUE(Publish()) << failure.Error;
    ASSERT_EQ(edited.FrontendVersionID, nextID);
    EXPECT_FALSE(fs::exists(frontendFolder + std::to_string(nextID) + "/Stale.txt"));
    EXPECT_TRUE(fs::exists(frontendFolder + std::to_string(nextID) + "/App.mdb"));
}

}  // namespace
