#pragma once
// The read-only repository lookups of the distribution decision, remembered
// while a memo lives: a round of re-evaluations after a repository change, or
// the handling of one workstation message. The repository does not change
// under a round (a change restarts the debounce), and one evaluation asks the
// same questions for every user and record, so each is asked of the database
// once.
//
// What a memo learnt is kept for the next memo of a message
// (Reuse::WhileUnchanged) while the repository stays unchanged
// (RepositoryChanges), for at most KeptForMs and while it knows fewer than
// KeptUsers users: a logon storm asks the same questions message after
// message. A round (Reuse::Fresh) always reads afresh, and what it learns is
// kept for the messages after it. The age bound also bounds how late a change that the
// stamp cannot see is noticed (files of a version in the repository's
// folder, the machine's settings, the system's groups of a user).
//
// A memo reads each kind of fact in one query when first asked (all versions
// unless there are many, every frontend's row) and keeps one FrontendAccess for
// the round, which reads the grants the same way; a question asked without
// a memo is answered as GlobalsServerRules answers it, by rules made for it.
//
// The machine settings the decision reads (the naming of accounts, the
// repository's folder) are read once per memo too: a change is seen by the
// next round or message that does not reuse what was kept.
//
// The first memo made becomes the current one; memos made while one is
// current do nothing, so scopes nest. Without a current memo every lookup
// goes to the repository.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "FrontendAccess.h"
#include "RepositoryChanges.h"

class RepositoryMemo {
public:
    enum class Reuse { Fresh, WhileUnchanged };
    explicit RepositoryMemo(Reuse reuse = Reuse::Fresh);
    ~RepositoryMemo();
    RepositoryMemo(const RepositoryMemo&) = delete;
    RepositoryMemo& operator=(const RepositoryMemo&) = delete;

    struct VersionRow {
        bool exists = false;
        int32_t frontendID = 0;
        bool released = false, revoked = false, required = false;
        std::string friendly;  // FriendlyVersionNumber
    };
    // The columns of a frontend that the distribution reads (texts: a Null reads as empty).
    struct FrontendRow {
        bool exists = false;
        bool onDemand = false;
        std::optional<int32_t> destination;  // DestinationLocation, none when Null
        std::string name, mainName, iconFile, custom, allowedAccessVersions, mdwPath, desktopIconName, menuIconName;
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
    // What read makes of a version (its files), made once while the memo lives.
    template <typename T>
    static std::shared_ptr<const T> OfVersion(int32_t FrontendVersionID, const std::function<T()>& read) {
        RepositoryMemo* memo = Current();
        if (!memo) return std::make_shared<const T>(read());
        std::shared_ptr<const void>& kept = memo->m_ofVersion[{std::type_index(typeid(T)), FrontendVersionID}];
        if (!kept) kept = std::make_shared<const T>(read());
        return std::static_pointer_cast<const T>(kept);
    }
    // GlobalsServer's single lookups, answered from the memo: the same
    // answers, errors reported and answered alike.
    static std::string GetFriendlyVersionNumber(int32_t FrontendVersionID);
    static int32_t GetFrontendIDFromVersionID(int32_t FrontendVersionID);
    static int32_t GetUserIDFromUsername(const std::string& Username);
    // The repository's folder (GlobalsServer::RepositoryPath).
    static std::string RepositoryPath();

    static constexpr int64_t KeptForMs = 2000;
    static constexpr size_t KeptUsers = 4096;

private:
    struct KeptTag {};
    explicit RepositoryMemo(KeptTag) {}
    static RepositoryMemo*& Current();
    static std::unique_ptr<RepositoryMemo>& Kept();
    // The kept memo when it may be reused and still answers, else a fresh
    // one kept from now.
    static RepositoryMemo* Reusable(Reuse reuse);

    void LoadFrontends();
    void LoadVersions();
    // A repository of many versions is asked one version (and one frontend's
    // best version) at a time: reading them all at every message would cost
    // more than the few versions a message asks about.
    static constexpr int64_t ManyVersions = 200;
    bool HasManyVersions();

    bool m_current = false;
    RepositoryChanges::Stamp m_stamp;
    int64_t m_madeMs = 0;
    FrontendAccess m_rules;
    std::optional<bool> m_manyVersions;
    std::map<int32_t, int32_t> m_best;
    bool m_allBest = false;
    std::optional<std::vector<int32_t>> m_frontendIDs;
    std::map<int32_t, FrontendRow> m_frontends;
    std::map<int32_t, VersionRow> m_versions;
    bool m_allVersions = false;
    std::map<int32_t, int32_t> m_fileCounts;
    std::map<std::pair<std::type_index, int32_t>, std::shared_ptr<const void>> m_ofVersion;
    std::optional<std::string> m_repositoryPath;
};
