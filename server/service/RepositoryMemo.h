#pragma once
// The read-only repository lookups of the distribution decision, remembered
// while a memo lives: a round of re-evaluations after a repository change, or
// the handling of one workstation message. The repository does not change
// under a round (a change restarts the debounce), and one evaluation asks the
// same questions for every user and record, so each is asked of the database
// once.
//
// A memo reads each kind of fact in one query when first asked (the grants of
// all frontends to "Everyone", all versions unless there are many, a user's
// grants, a workstation's grants), and answers the rules from those sets as
// the rules of GlobalsServerRules would from single queries.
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
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "StringVector.h"
#include "platform/accounts/Accounts.h"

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

    struct UserGrants {
        std::set<int32_t> direct, ownGroups;
        std::optional<StringVector> systemGroups;  // asked of the system only when needed
    };
    void LoadFrontends();
    void LoadVersions();
    // A repository of many versions is asked one version (and one frontend's
    // best version) at a time: reading them all at every message would cost
    // more than the few versions a message asks about.
    static constexpr int64_t ManyVersions = 200;
    bool HasManyVersions();
    UserGrants& GrantsOf(const std::string& Username);
    // The grants to single users: a message asks for a few users, one query
    // each; a round asks for every user and reads the table once.
    static constexpr size_t UsersAskedSingly = 16;
    const std::map<int32_t, std::set<int32_t>>& DirectGrants();  // user -> frontends
    const std::set<int32_t>& GrantsOf(int32_t WorkstationID);

    bool m_current = false;
    std::optional<std::set<int32_t>> m_everyone;
    std::optional<std::map<int32_t, std::vector<std::string>>> m_systemGroupGrants;  // frontend -> system groups
    std::map<std::string, UserGrants> m_users;
    std::optional<std::map<int32_t, std::set<int32_t>>> m_directGrants;
    std::map<int32_t, std::set<int32_t>> m_workstations;
    std::optional<bool> m_manyVersions;
    std::map<int32_t, int32_t> m_best;
    bool m_allBest = false;
    std::optional<std::vector<int32_t>> m_frontendIDs;
    std::map<int32_t, FrontendRow> m_frontends;
    std::map<int32_t, VersionRow> m_versions;
    bool m_allVersions = false;
    std::map<int32_t, int32_t> m_fileCounts;
    std::optional<Accounts::Naming> m_naming;
    std::optional<std::string> m_repositoryPath;
};
