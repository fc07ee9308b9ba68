#pragma once
// The repository as the soak's checks see it: every row that decides who
// holds what, read at once from the server's database, and the site's rules
// applied to them independently of the service's own code (so that a fault
// in that code does not answer its own question): a frontend is allowed to a
// workstation through "Everyone", a direct grant or one of the system's own
// groups; to a user through those of the user's or of the workstation the
// user works at; the version a user and a workstation should hold is the
// newest released one that is not revoked.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class RepositoryView {
public:
    struct Version {
        int32_t frontendID = 0;
        bool released = false, revoked = false;
    };
    struct File {
        std::string name;
        int64_t size = 0;
        std::string digest;
    };
    // A row of DeployedFrontends (user 0: the workstation's own copy).
    struct Deployed {
        int32_t frontendID = 0, versionID = 0, workstationID = 0, userID = 0;
    };

    // Throws on a database failure.
    static RepositoryView Read(const std::string& databaseFile);

    std::set<int32_t> frontends;
    std::map<int32_t, Version> versions;
    std::map<int32_t, std::vector<File>> files;  // by version
    std::vector<Deployed> deployed;
    // Every workstation the server knows.
    struct Known {
        int32_t id = 0;
        std::string uuid, name;
    };
    std::vector<Known> workstations;

    // 0 when the frontend has no usable version.
    int32_t Best(int32_t frontendID) const;
    bool AllowedToWorkstation(int32_t frontendID, int32_t workstationID) const;
    bool AllowedToUser(int32_t frontendID, int32_t userID, int32_t workstationID) const;
    // 0 when the server has no row of the name (names compare without case).
    int32_t UserID(const std::string& name) const;
    int32_t WorkstationID(const std::string& uuid) const;
    std::string UserName(int32_t userID) const;

private:
    using Pairs = std::set<std::pair<int32_t, int32_t>>;
    bool GrantedToGroupOf(int32_t frontendID, const Pairs& members, int32_t member) const;

    int32_t m_everyone = 0;
    Pairs m_frontendGroups, m_frontendUsers, m_frontendWorkstations;  // (frontend, grantee)
    Pairs m_groupUsers, m_groupWorkstations;                          // (group, member)
    std::set<int32_t> m_boundGroups;                                  // groups bound to a system group
    std::map<std::string, int32_t> m_userIDs, m_workstationIDs;       // lower-case name or UUID -> id
    std::map<int32_t, std::string> m_userNames;
};
