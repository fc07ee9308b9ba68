#pragma once
// The release of a version, without any window: the version's files are
// copied into the repository and recorded with their sizes and MD5 digests,
// all or nothing.
//
// Order, chosen so that the database is never held while files move:
//  0. the frontend's source folder is opened from "/" with no link in any
//     step and held: every file is checked and copied through it;
//  1. every file is copied into a staging folder of the frontend (the
//     copier reports each copy's bytes written, their digest and the source's
//     size and time before and after), and each copy is read back;
//  2. the copies and their folders are flushed to the disk;
//  3. one short transaction saves the frontend with its versions (which gives
//     the new version its id), records that id in the staging folder,
//     renames the staging copies to the version's folder
//     <repository>/<FrontendID>/<FrontendVersionID>/, adds one
//     FrontendVersionFiles row per file with the copy's own figures, and
//     commits.
// Any failure rolls the transaction back and removes the staging or the
// renamed folder, so no version row, no file row and no folder remain. A
// source that changed while it was copied fails the release: its rows would
// match no file the repository holds. A process killed before its commit
// leaves its staging folder and the version folder it targets to the next
// publish or start of the panel, which remove both (RepositorySweep).
//
// The sweep of abandoned staging folders before step 1 and step 3 hold the
// repository's lock (RepositoryLock), so a backup or a check of the
// repository sees a release either not yet or wholly there.
//
// Each step writes its text-log line ("PostSaveVersion: ...") as it starts.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CopiedFile.h"
#include "CopyFailure.h"
#include "ListedSource.h"
#include "StringVector.h"
#include "UniqueFd.h"

class StagingFolder;
class clsServerMainFrontend;
class clsServerMainFrontendVersion;

class VersionRelease {
public:
    // Copies each source to the destination at the same position, overwriting
    // and keeping the sources, taking digests, each source opened below the
    // source folder's descriptor with no link in any step; true when every
    // file arrived. On false, failure says where and why.
    using Copier = std::function<bool(const SourceAnchor& sourceFolder, const StringVector& sources,
                                      const StringVector& destinations, std::vector<CopiedFile>& copied,
                                      CopyFailure& failure)>;

    struct Failure {
        std::string File;   // the file the release stopped at ("" when none)
        std::string Error;  // what went wrong
    };
    // Milliseconds spent in each part of the last release.
    struct Timings {
        int64_t CopyMs = 0;
        int64_t ReadBackMs = 0;
        int64_t TransactionMs = 0;
    };

    VersionRelease(std::string repositoryPath, Copier copier);

    // The files of a release of the frontend, relative to its source folder:
    // its SourceFiles in order, then the main database file unless the very
    // same name (case counts) is listed already.
    static StringVector FilesOf(const clsServerMainFrontend& Frontend);
    // The message of the first file of the release that cannot be published
    // (a source folder with a symbolic link on its way from "/", an unsafe
    // name, a missing file, a symbolic link on its way below the source
    // folder, anything but a regular file); "" when every file can be.
    static std::string FileRefusal(const clsServerMainFrontend& Frontend);
    // The frontend's source folder, opened from "/" with no symbolic link in
    // any step (a user who owns a folder above it could otherwise swap it
    // for a link to folders only root may read): empty with the refusal's
    // message otherwise. A release holds it until its last copy is made.
    static UniqueFd OpenSourceFolder(const clsServerMainFrontend& Frontend, std::string& refusal);

    // Releases EditedVersion, which Frontend's Versions already holds (as its
    // last item when it is new; it is then replaced by the saved one). True
    // once committed; false with LastFailure() set, nothing left behind.
    bool Release(clsServerMainFrontend& Frontend, clsServerMainFrontendVersion& EditedVersion);

    const Failure& LastFailure() const { return m_failure; }
    const Timings& LastTimings() const { return m_timings; }

    // Runs right before the commit (tests make the commit fail through it).
    std::function<void()> BeforeCommit;

private:
    struct Copies {
        StringVector entries;  // relative names, in release order
        std::vector<CopiedFile> files;
    };
    bool CopyToStaging(const clsServerMainFrontend& Frontend, const std::string& staging, Copies& copies);
    static std::string FileRefusal(const clsServerMainFrontend& Frontend, int sourceFolder);
    void Verify(Copies& copies, const StringVector& destinations);
    void Commit(clsServerMainFrontend& Frontend, clsServerMainFrontendVersion& EditedVersion,
                const StagingFolder& staging, const Copies& copies);

    std::string m_repository;
    Copier m_copier;
    Failure m_failure;
    Timings m_timings;
};
