#pragma once
// The administrator's road from a frontend's source folder to its released
// versions, as the main window runs it: publishing a new version of the
// selected frontend, changing a version that exists, the check before a
// save and the save itself. The window supplies what it owns through Host
// (the selection, the versions list, the dialog, the notice to the service),
// so the road can be followed without the window.
//
// A release (a version that was not released and now is) copies and records
// the version's files through VersionRelease, all or nothing; every other
// edit writes the frontend with its versions alone. Every save ends with the
// host's FrontendUpdated.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VersionRelease.h"
#include "clsServerMainFrontend.h"
#include "clsServerMainFrontendVersion.h"

class VersionPublishing {
public:
    // The answers of PreSaveVersion.
    enum PreSaveVersionResult : int32_t { SaveNow = 0, GiveUp = 1, ShowAgain = 2 };

    struct Host {
        // The frontend of the frontends list's current row (0 for none).
        std::function<int32_t()> CurrentFrontendID;
        // The versions grid's current row, 1-based (0 for none).
        std::function<int32_t()> CurrentVersionRow;
        // Brings the command states up to date and answers whether a version may be edited now.
        std::function<bool()> CanEditVersion;
        // The frontend loaded with its versions; none when it cannot be.
        std::function<std::unique_ptr<clsServerMainFrontend>(int32_t FrontendID)> LoadFrontend;
        // The version dialog: the edited copy, none when cancelled.
        std::function<std::optional<clsServerMainFrontendVersion>(
            clsServerMainFrontend& Frontend, const clsServerMainFrontendVersion& Version, bool MakeReleased)>
            ShowVersionDialog;
        // The versions list and grid now show versions, row current (1-based).
        std::function<void(const std::vector<clsServerMainFrontendVersion>& versions, int32_t row)> ShowVersions;
        // Tells the service (when the link is up) and reloads the lists.
        std::function<void(int32_t FrontendID)> FrontendUpdated;
        // Re-reads the versions list after a release that failed.
        std::function<void()> RefreshVersions;
        std::function<std::string()> RepositoryPath;
        VersionRelease::Copier Copier;
        // Runs right before a release commits (tests make it fail).
        std::function<void()> BeforeCommit;
    };

    explicit VersionPublishing(Host host);

    void NewFrontendVersion();
    void EditFrontendVersion();
    int32_t PreSaveVersion(const clsServerMainFrontend& Frontend, const clsServerMainFrontendVersion& PreviousVersion,
                           clsServerMainFrontendVersion& EditedVersion, bool IsNew);
    // True when saved (and, for a release, every file copied and recorded).
    bool PostSaveVersion(clsServerMainFrontend& Frontend, const clsServerMainFrontendVersion& PreviousVersion,
                         clsServerMainFrontendVersion& EditedVersion);

    // The parts of the last release, for the bench.
    const VersionRelease::Timings& LastReleaseTimings() const { return m_timings; }

    static bool IsRelease(const clsServerMainFrontendVersion& PreviousVersion,
                          const clsServerMainFrontendVersion& EditedVersion) {
        return !PreviousVersion.Released && EditedVersion.Released;
    }

private:
    // Shows the dialog until it is cancelled or the entry may be saved;
    // false when nothing is to be saved. Version holds the entry.
    bool AskUntilValid(clsServerMainFrontend& Frontend, const clsServerMainFrontendVersion& PreviousVersion,
                       clsServerMainFrontendVersion& Version, bool IsNew);
    void SaveFrontend(clsServerMainFrontend& Frontend);
    void ShowSavedVersions(const clsServerMainFrontend& Frontend, int32_t FrontendVersionID);
    bool Release(clsServerMainFrontend& Frontend, clsServerMainFrontendVersion& EditedVersion);

    Host m_host;
    VersionRelease::Timings m_timings;
};
