/*
 * Publishes one version of a frontend: copies its source files into a staging folder of the
 * repository, checks the copies, and makes them the version's folder together with its database
 * rows. Release runs it all: it sweeps leftovers under the repository lock, lets the lock go for
 * the copying in CopyToStaging, and takes it again for Commit. Copies carries the results along:
 * Verify puts its files into the order of its entries, and Commit writes the rows by that shared
 * index. Caught failures fill m_failure, and Release gives the caller's two objects their earlier
 * values back.
 */
#include "UtilIdentity.h"
#include "VersionRelease.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "BeneathPath.h"
#include "ErrorRecord.h"
#include "FileSync.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "NoFollowWalk.h"
#include "PathParts.h"
#include "FileDigests.h"
#include "RepositoryLock.h"
#include "RepositorySweep.h"
#include "StagingFolder.h"
#include "UniqueFd.h"
#include "Util.h"
#include "UtilDigest.h"
#include "UtilTime.h"
#include "clsServerMainFrontend.h"
#include "clsServerMainFrontendVersion.h"
#include "platform/jet/Database.h"

namespace {
constexpr int32_t kPathFileAccessError = 75;

void Step(const std::string& what) { Globals::LogMessage("PostSaveVersion: " + what); }

// Waits for the lock, where the sweep in RepositorySweep::Run only tries it and gives up. A failed
// Take leaves its reason in errno, so no other call may come between the two.
void TakeRepositoryLock(RepositoryLock& lock, int repository) {
    if (!lock.Take(repository, RepositoryLock::Kind::Exclusive, RepositoryLock::LoggedWait("Publishing")))
        RaiseError(kPathFileAccessError, "VersionRelease.Release",
                   std::string("Cannot lock the repository: ") + std::strerror(errno));
}

// A raised failure of one file, caught by Release.
struct FileFailure {
    // The source path, except for a file missing from the copier's results, which Verify can name
    // only by its destination.
    std::string file;
    std::string error;
};

}  // namespace

VersionRelease::VersionRelease(std::string repositoryPath, Copier copier)
    : m_repository(Util::AddBackslash(repositoryPath)), m_copier(std::move(copier)) {}

// The order made here is the release order: the names in SourceFiles, then
// SourceFilenameRelative() added after them. The checks, the copying and the file rows all follow
// it.
StringVector VersionRelease::FilesOf(const clsServerMainFrontend& Frontend) {
    StringVector files = Frontend.SourceFiles;
    files.Add(Frontend.SourceFilenameRelative(), false, CompareMode::Binary);
    return files;
}

// Returns an open descriptor with refusal empty, or an invalid one with refusal set; callers may
// test either.
UniqueFd VersionRelease::OpenSourceFolder(const clsServerMainFrontend& Frontend, std::string& refusal) {
    refusal.clear();
    const std::string folder = Util::AddBackslash(Frontend.SourcePath);
    NoFollowWalk::Stop stop;
    UniqueFd opened = NoFollowWalk::OpenPath(folder, std::nullopt, stop);
    if (opened.Valid()) return opened;
    if (stop.Link) {
        const std::vector<std::string> names = PathParts::NamesOf(folder);
        std::string link;
        // Rebuilds the path down to the step that stopped the walk, that step included: for
        // "/srv/apps/tool/" stopped at step 1 the message names "/srv/apps".
        for (size_t i = 0; i <= stop.Step && i < names.size(); ++i) link += "/" + names[i];
        refusal = "The source folder \"" + folder + "\" cannot be published from: \"" + link + "\" is a symbolic link.";
    } else {
        refusal = "The source folder \"" + folder + "\" cannot be opened: " + std::strerror(stop.Error) + ".";
    }
    return opened;
}

// Opens the source folder for the check alone and closes it on return, so a good answer here holds
// for that moment only; CopyToStaging checks again on the descriptor it copies with.
std::string VersionRelease::FileRefusal(const clsServerMainFrontend& Frontend) {
    std::string refusal;
    const UniqueFd sourceFd = OpenSourceFolder(Frontend, refusal);
    return sourceFd.Valid() ? FileRefusal(Frontend, sourceFd.Get()) : refusal;
}

// Gives the text for the first file that fails, in release order, or an empty string when all may
// be published.
std::string VersionRelease::FileRefusal(const clsServerMainFrontend& Frontend, int sourceFd) {
    const std::string folder = Util::AddBackslash(Frontend.SourcePath);
    const StringVector files = FilesOf(Frontend);
    for (int32_t i = 0; i < files.Count(); ++i) {
        const std::string& name = files[i];
        // Tested before anything is opened, as the name is also appended to the staging path later
        // and must stay below both folders.
        if (!Util::IsSafeRelativeName(name)) return "The file name \"" + name + "\" cannot be published.";
        // Below the source folder with no link in any step: a link is refused
        // as itself, whatever it points to.
        const UniqueFd file = BeneathPath::Open(sourceFd, name, O_PATH);
        struct stat st {};
        // errno still comes from the open above; a call put between them could hide the ELOOP that
        // tells a link from a missing file.
        if (!file.Valid() && errno == ELOOP) {
            const std::string link = BeneathPath::LinkStep(sourceFd, name);
            // For "sub/a.dll" with "sub" a link, the step is "sub", which differs from the name,
            // so the message points at the folder. When the file itself is the link, both are
            // equal and the plain refusal below is given.
            if (link != name)
                return "The file \"" + name + "\" cannot be published: \"" + folder + link + "\" is a symbolic link.";
            return "The file \"" + name + "\" is not a regular file and cannot be published.";
        }
        if (!file.Valid() || ::fstat(file.Get(), &st) != 0) return "The file \"" + name + "\" does not exist.";
        // An O_PATH open also succeeds on folders, pipes and devices without reading them, so the
        // type has to be checked here.
        if (!S_ISREG(st.st_mode)) return "The file \"" + name + "\" is not a regular file and cannot be published.";
    }
    return {};
}

bool VersionRelease::Release(clsServerMainFrontend& Frontend, clsServerMainFrontendVersion& EditedVersion) {
    m_failure = {};
    m_timings = {};
    // Commit changes both objects before the transaction is through, so after an exception they go
    // back to these copies; otherwise the caller would keep ids of rows that were rolled back.
    const clsServerMainFrontend frontendBefore = Frontend;
    const clsServerMainFrontendVersion versionBefore = EditedVersion;
    Step("beginning release");
    try {
        Globals::InitializeDatabase();
        std::string why;
        const UniqueFd repository = Util::MachineFolderTrust().Open(m_repository, why);
        if (!repository.Valid()) RaiseError(kPathFileAccessError, "VersionRelease.Release", why);
        // The sweep and the commit change which version folders exist: a
        // backup or a check of the repository sees either none of it or all.
        RepositoryLock lock;
        TakeRepositoryLock(lock, repository.Get());
        RepositorySweep::RemoveAbandonedStaging(repository.Get());
        // Copying can take long and touches only the staging folder, which its own lock protects
        // from sweeps, so backups and checks may run meanwhile.
        lock.Release();
        // Declared after the lock and the repository descriptor, so it is destroyed before them:
        // its folder is removed on every way out of this block.
        StagingFolder staging(repository.Get(), m_repository, Frontend.FrontendID);
        Copies copies;
        // CopyToStaging has filled m_failure itself when it returns false, and it takes the
        // frontend as const, so nothing needs restoring on this path.
        if (!CopyToStaging(Frontend, staging.Files(), copies)) return false;
        // On the disk before the commit: a released row must never name a file
        // that a power cut left empty.
        staging.SyncFiles();
        TakeRepositoryLock(lock, repository.Get());
        Commit(Frontend, EditedVersion, staging, copies);
        Step("all done");
        return true;
    } catch (const FileFailure& failure) {
        m_failure = {failure.file, failure.error};
    } catch (const QAVError& error) {
        m_failure.Error = error.Record().Description;
    } catch (const std::exception& error) {
        m_failure.Error = error.what();
    }
    Frontend = frontendBefore;
    EditedVersion = versionBefore;
    return false;
}

bool VersionRelease::CopyToStaging(const clsServerMainFrontend& Frontend, const std::string& staging, Copies& copies) {
    Step("finding paths");
    std::string refusal;
    const UniqueFd sourceFd = OpenSourceFolder(Frontend, refusal);
    // The files are checked through the same descriptor that the copier is handed below, so a
    // source folder renamed or replaced in between does not change which folder is meant.
    if (sourceFd.Valid()) refusal = FileRefusal(Frontend, sourceFd.Get());
    if (!refusal.empty()) {
        m_failure = {Util::AddBackslash(Frontend.SourcePath), refusal};
        return false;
    }
    copies.entries = FilesOf(Frontend);
    Step("converting paths to absolute");
    const std::string sourceFolder = Util::AddBackslash(Frontend.SourcePath);
    StringVector sources, destinations;
    for (int32_t i = 0; i < copies.entries.Count(); ++i) {
        sources.Add(sourceFolder + copies.entries[i]);
        destinations.Add(staging + copies.entries[i]);
    }
    Step("copying files");
    const int64_t copyStart = Util::GetTickCountEx();
    CopyFailure failure;
    const bool copied = m_copier({sourceFolder, sourceFd.Get()}, sources, destinations, copies.files, failure);
    m_timings.CopyMs = Util::GetTickCountEx() - copyStart;
    if (!copied) {
        m_failure = {failure.SourcePath, failure.Error.Description};
        return false;
    }
    const int64_t readBackStart = Util::GetTickCountEx();
    Verify(copies, destinations);
    m_timings.ReadBackMs = Util::GetTickCountEx() - readBackStart;
    return true;
}

// Every file must have arrived as a plain copy of a source that stayed as it
// was, and the repository must hand back the very bytes written. The copies
// are read back on a few threads at once; the verdicts are given in release
// order, so the first file that fails is the one reported.
void VersionRelease::Verify(Copies& copies, const StringVector& destinations) {
    std::map<std::string, const CopiedFile*> byDestination;
    // The copier need not report in the order asked: for destinations a, b and results b, a, the
    // lookup yields a, b. Should one destination be reported twice, the later result counts.
    for (const auto& file : copies.files) byDestination[file.DestinationPath] = &file;
    std::vector<const CopiedFile*> ordered;
    std::vector<std::string> readBack;
    std::vector<int64_t> sizes;
    for (int32_t i = 0; i < destinations.Count(); ++i) {
        const auto found = byDestination.find(destinations[i]);
        if (found == byDestination.end()) throw FileFailure{destinations[i], "The file was not copied."};
        ordered.push_back(found->second);
        readBack.push_back(found->second->DestinationPath);
        sizes.push_back(found->second->BytesWritten);
    }
    const std::vector<FileDigests::Result> digests = FileDigests::Of(readBack, sizes);
    std::vector<CopiedFile> verified;
    for (size_t i = 0; i < ordered.size(); ++i) {
        const CopiedFile& file = *ordered[i];
        if (file.How != CopiedFile::Way::Copied || file.Md5.empty())
            throw FileFailure{file.SourcePath, "The file was not copied as a regular file."};
        // Both looks at the source must agree, and the bytes written must match its size: 90 bytes
        // written from a source that stayed at 100 are refused.
        if (!(file.SourceBefore == file.SourceAfter) || file.BytesWritten != file.SourceAfter.Size)
            throw FileFailure{file.SourcePath, "The file changed while it was copied."};
        const FileDigests::Result& copy = digests[i];
        if (!copy.Regular || copy.Error != 0 || copy.Size != file.BytesWritten || copy.Md5 != file.Md5)
            throw FileFailure{file.SourcePath, "The copy in the repository differs from the bytes written."};
        verified.push_back(file);
    }
    // Replaced only now, since the pointers in ordered refer to the old elements. From here on
    // files[i] belongs to entries[i], which Commit relies on.
    copies.files = std::move(verified);
}

void VersionRelease::Commit(clsServerMainFrontend& Frontend, clsServerMainFrontendVersion& EditedVersion,
                            const StagingFolder& staging, const Copies& copies) {
    const int64_t start = Util::GetTickCountEx();
    Globals::ForceDBRefresh();
    Globals::InitializeDatabase();
    Jet::Database& db = *Globals::Database();
    Step("transaction started");
    int32_t versionID = 0;  // set once the copies are to become its folder
    db.BeginTrans();
    try {
        Step("saving to database");
        auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{Frontend.FrontendID}});
        Frontend.SaveToRecordset(*rs, false);
        rs->Close();
        Step("associating new version");
        // An id of 0 means the version is new: it is taken from the end of the frontend's list,
        // and only after the save, because its id names the target, the folder and the file rows
        // below.
        if (EditedVersion.FrontendVersionID == 0) EditedVersion = Frontend.Versions.back().Clone();
        Step("deploying files to repository");
        // Should this process die before the commit, the sweep finds the
        // version folder through this record and removes it.
        staging.RecordTarget(EditedVersion.FrontendVersionID);
        // Set after the target is recorded but before the rename: a failure in RecordTarget leaves
        // no folder to remove, while one in BecomeVersion may come after the rename, when
        // flushing.
        versionID = EditedVersion.FrontendVersionID;
        staging.BecomeVersion(versionID);
        Step("creating file entries");
        for (int32_t i = 0; i < copies.entries.Count(); ++i) {
            const CopiedFile& file = copies.files[static_cast<size_t>(i)];
            Globals::ExecuteSQL(
                "INSERT INTO FrontendVersionFiles (FrontendVersionID, Filename, fileSize, MD5Hash) VALUES (?, ?, ?, ?)",
                {int64_t{EditedVersion.FrontendVersionID}, copies.entries[i], file.BytesWritten, file.Md5});
        }
        // Optional hook; an exception from it takes the same way back as a failed commit.
        if (BeforeCommit) BeforeCommit();
        db.CommitTrans();
    } catch (...) {
        // A failing rollback is swallowed so that the version folder is still removed and the
        // first error, not this one, reaches Release.
        try {
            db.Rollback();
        } catch (...) {
        }
        if (versionID != 0) staging.RemoveVersion(versionID);
        throw;
    }
    Globals::ForceDBRefresh();
    m_timings.TransactionMs = Util::GetTickCountEx() - start;
}
