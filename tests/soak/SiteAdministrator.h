#pragma once
// The site's administrator at the control panel of the server's machine, in
// the soak's own process: the panel's link to the service (its live model
// and its notices), the records room for frontends, their grants, lock-outs
// and versions' flags, the publishing room for releases and the repository's
// relocation. Each change ends as the panel ends it: with "FRONTEND_UPDATED"
// to the service when the workstations must hear of it. A step that fails
// says why and leaves the site as the panel leaves it.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Database.h"
#include "ServiceLinkHost.h"

class ServiceLink;
class SoakLog;
class clsServerMainFrontend;

class SiteAdministrator : public ServiceLinkHost {
public:
    struct Version {
        int32_t id = 0;
        bool released = false, revoked = false;
    };
    struct Frontend {
        int32_t id = 0;
        bool locked = false;
        std::vector<Version> versions;  // oldest first
    };

    // Its intervals (the panel's waits, the link's) run this many times
    // slower than the services': at theirs the panel's 30 s wait for the
    // service to stop before a move is 0.6 s, and a move under load failed
    // on it rather than on anything of the site.
    static constexpr double TimeFactor = 10;

    SiteAdministrator(std::string workFolder, std::mt19937& random, SoakLog& log);
    ~SiteAdministrator() override;

    // The panel's start on the server's machine (this process's machine
    // root): the repository prepared, its database opened, the link started
    // (logging in as the service's own program at serviceProgram).
    bool Open(const std::string& serviceProgram, const std::string& logFile);

    std::vector<Frontend> Frontends() const;
    std::vector<int32_t> Users() const;
    std::vector<int32_t> Workstations() const;
    // The workstations the live model holds, and their UUIDs.
    int32_t ConnectedWorkstations() const;
    std::vector<std::string> ConnectedUuids() const;
    bool LinkUp() const;

    // A frontend developed in a folder of its own (a database and up to three
    // files beside it), granted to "Everyone" or to a few users and
    // workstations, and its first version published.
    bool AddFrontend();
    // A new version released from the frontend's changed source.
    bool Publish(int32_t frontendID, bool required);
    bool SetRevoked(int32_t frontendID, int32_t versionID, bool revoked);
    bool SetLocked(int32_t frontendID, bool locked);
    // One grant of the frontend changed at random: "Everyone" or one of the
    // site's own groups given or taken, a user or a workstation added or removed.
    bool ChangeGrants(int32_t frontendID);
    // Through the group editor: a group of the site's own made (with a user
    // and a workstation), or one member of a group added or removed.
    bool ChangeGroup();
    // The service asked to close every running instance of the frontend
    // after a countdown; the number asked.
    int CloseInstances(int32_t frontendID, int seconds, bool allowCancel);
    // The repository moved to folder (an empty folder on another volume).
    bool MoveRepository(const std::string& folder);

    // Why the last step that failed failed ("" after Forget: a step that
    // returned false without a failure had nothing to do).
    const std::string& Failure() const { return m_failure; }
    void Forget() { m_failure.clear(); }
    // The rows that grant the frontend, and the groups' rows with their
    // members, as the repository holds them (-1 when it cannot be read).
    int GrantCount(int32_t frontendID) const;
    int MemberCount() const;
    // The rows of the server's record of what the workstations hold.
    int RecordRows() const;
    // The repository's database closed and opened again (after the disk under
    // it came back from a power cut).
    bool Reopen();

    // ServiceLinkHost: no window shows the model.
    void RefreshFrontends() override {}
    void RefreshUsers() override {}
    void RefreshWorkstations() override {}
    void UpdateEnabled() override {}
    void UpdateStatus() override {}

private:
    void FrontendUpdated(int32_t frontendID);
    bool Failed(const std::string& what);
    int Count(const std::string& sql, const Jet::Params& params) const;
    std::vector<int32_t> OwnGroups() const;
    bool Save(clsServerMainFrontend& frontend, const std::string& what);
    void WriteSourceFile(const std::string& path);
    template <typename T>
    T Pick(const std::vector<T>& items) {
        return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(m_random)];
    }

    std::string m_work;
    std::mt19937& m_random;
    SoakLog& m_log;
    std::unique_ptr<ServiceLink> m_link;
    int m_added = 0;
    std::string m_failure;
};
