#pragma once
// The grants of every user and of every workstation, each read whole in a
// few queries and shared by every FrontendAccess made while the repository
// stays unchanged (RepositoryChanges sees every change to the tables read
// here, the users' names included: the service itself never renames a
// user, and another process's change moves the database's version).
//
// A round of the distribution asks about every user and workstation of the
// site, and a logon storm about thousands of them one message after the
// other: two queries per user and per workstation would cost more than
// reading the tables once. A message about a few users asks them singly
// (FrontendAccess decides), so a site whose users arrive one by one does not
// read the whole tables at every new user.
//
// Users are found by name as the database compares names (the collation of
// the text columns, letter case ignored); several rows of one name all
// count, as they do for the query by name.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class GrantTables {
public:
    struct Users {
        // Every user's name, one after the other (one block for the names of
        // the whole site, not one each).
        std::string names;
        struct Name {
            uint32_t offset, size;  // in names
            int32_t userID;
        };
        std::vector<Name> ids;  // by name, in table order within a name
        std::string_view NameOf(const Name& name) const { return std::string_view(names).substr(name.offset, name.size); }
        std::vector<std::pair<int32_t, int32_t>> direct;   // (UserID, FrontendID) by user
        std::vector<std::pair<int32_t, int32_t>> groups;   // (UserID, GroupID) of the system's own groups, by user
        std::map<int32_t, std::vector<int32_t>> groupFrontends;  // own GroupID -> FrontendIDs

        // Every UserID of the name (usually one).
        std::vector<int32_t> IdsOf(std::string_view name) const;
        // The frontends granted to the user directly, and through the system's own groups.
        void AddDirect(int32_t userID, std::vector<int32_t>& frontends) const;
        void AddOwnGroups(int32_t userID, std::vector<int32_t>& frontends) const;
    };
    // (WorkstationID, FrontendID), directly and through the system's own groups, by workstation.
    using Workstations = std::vector<std::pair<int32_t, int32_t>>;

    // Appends the second of every (key, id) pair of key, in a list sorted by key.
    static void AddIdsOf(const std::vector<std::pair<int32_t, int32_t>>& pairs, int32_t key, std::vector<int32_t>& ids);

    static std::shared_ptr<const Users> AllUsers();
    static std::shared_ptr<const Workstations> AllWorkstations();
    // How often this process read the tables of all users (for tests and diagnostics).
    static uint64_t AllUsersReads();
};
