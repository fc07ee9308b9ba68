#pragma once
// The read-only repository lookups of the distribution decision, remembered
// while a memo lives: a round of re-evaluations after a repository change, or
// the handling of one workstation message. The repository does not change
// under a round (a change restarts the debounce), and one evaluation asks the
// same questions for every user and record, so each is asked of the database
// once.
//
// A memo reads each kind of fact in one query when first asked (all versions
// unless there are many, every frontend's row) and keeps one FrontendAccess for
// the round, which reads the grants the same way; a question asked without
// a memo is answered as GlobalsServerRules answers it, by rules made for it.
//
// The machine settings the decision reads (the naming of accounts, the
// repository's folder) are read once per memo too: a change is seen by the
// next round or message.
//
// The first memo made becomes the current one; memos made while one is
// current do nothing, so scopes nest. Without a current memo every lookup
// goes to the repository.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FrontendAccess.h"

class RepositoryMemo {
public:
    RepositoryMemo();
    ~RepositoryMemo();
    RepositoryMemo(const RepositoryMemo&) = delete;
    RepositoryMemo& operator=(const RepositoryMemo&) = delete;

    struct VersionRow {
        bool exists = false;
        int32_t frontendID = 0;
        bool released = false, revoked = false, required = false;
    };
    struct FrontendRow {
        bool exists = false;
        bool onDemand = false;
    };

    static bool IsFrontendForEveryone(int32_t FrontendID);
    static bool IsFrontendAllowedForUser(int32_t FrontendID, const std::string& Username);
    static bool IsFrontendAllowedForWorkstation(int32_t FrontendID, int32_t WorkstationID);
    static int32_t FindBestFrontendVersion(int32_t FrontendID);
    // Every FrontendID, in the order the repository returns them.
    static std::vector<int32_t> FrontendIDs();
    static VersionRow Version(int32_t FrontendVersionID);
    static FrontendRow Frontend(int32_t FrontendID);
    // A version's file count, computed by compute when not known yet.
    static int32_t FileCount(int32_t FrontendVersionID, const std::function<int32_t()>& compute);
    // The repository's folder (GlobalsServer::RepositoryPath).
    static std::string RepositoryPath();

private:
    static RepositoryMemo*& Current();

    void LoadFrontends();
    void LoadVersions();
    // A repository of many versions is asked one version (and one frontend's
    // best version) at a time: reading them all at every message would cost
    // more than the few versions a message asks about.
    static constexpr int64_t ManyVersions = 200;
    bool HasManyVersions();

    bool m_current = false;
    FrontendAccess m_rules;
    std::optional<bool> m_manyVersions;
    std::map<int32_t, int32_t> m_best;
    bool m_allBest = false;
    std::optional<std::vector<int32_t>> m_frontendIDs;
    std::map<int32_t, FrontendRow> m_frontends;
    std::map<int32_t, VersionRow> m_versions;
    bool m_allVersions = false;
    std::map<int32_t, int32_t> m_fileCounts;
    std::optional<std::string> m_repositoryPath;
};
