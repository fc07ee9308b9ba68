/*
 * Plays the person at the control panel without a window. Open prepares the repository and starts
 * the link to the service; after that a caller reads the site's state and makes random or chosen
 * changes to it. A change to a frontend loads its record afresh by ID, alters it, and writes it
 * back through Save or PanelSteps::Publish. Most changes then end in FrontendUpdated, which passes
 * the news to the service over the link. Choices come from the random generator handed to the
 * constructor, so the order of calls shapes the run. Failed steps end as a log line and a false
 * result, with the text kept in m_failure.
 */
#include "SiteAdministrator.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include "ErrorRecord.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServer.h"
#include "GlobalsServerRepository.h"
#include "GlobalsServerRules.h"
#include "GlobalsState.h"
#include "LiveConnectionModel.h"
#include "PanelSteps.h"
#include "RepositoryRelocation.h"
#include "RepositoryStart.h"
#include "RoadSetup.h"
#include "ServerMain_ActiveFE.h"
#include "ServerMain_ConnUser.h"
#include "ServerMain_ConnWorkstation.h"
#include "AddRemoveList.h"
#include "ServiceLink.h"
#include "SocketClient.h"
#include "SoakLog.h"
#include "clsServerMainFrontend.h"
#include "clsServerMainFrontendVersion.h"
#include "frmServerMainGroup.h"

#include <QLineEdit>
#include <QPushButton>

namespace fs = std::filesystem;

namespace {
// Inclusive: a new frontend gets 0 to 3 extra files.
constexpr int kMostExtraFiles = 3;
constexpr int kOwnGroups = 3;  // the site's own groups the administrator makes
// Both the start of a new group's name and the pattern OwnGroups searches by, so a change here
// cuts the soak off from groups it made before.
constexpr const char* kOwnGroupName = "Soak group ";
// Inclusive upper bound, 65536 bytes; the lower bound in WriteSourceFile is 1, so a file is not
// empty.
constexpr size_t kMostFileBytes = 64 * 1024;

// What a failed step of the panel raised, for the soak's log.
std::string Why() {
    // Throws the exception being handled once more to sort it by type. It must therefore be called
    // from within a catch block: with no exception in flight, a bare throw ends the process.
    try {
        throw;
    } catch (const QAVError& error) {
        return error.Record().Description;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown failure";
    }
}

// Find gives a negative position for an absent ID. Toggling 7 in the list 4, 7 leaves 4; toggling
// it again brings 7 back.
void Toggle(LongVector& list, int32_t id) {
    const int32_t at = list.Find(0, id);
    if (at >= 0) list.Remove(at);
    else list.Add(id);
}
}  // namespace

SiteAdministrator::SiteAdministrator(std::string workFolder, std::mt19937& random, SoakLog& log)
    : m_work(std::move(workFolder)), m_random(random), m_log(log) {}

// The link was given a reference to this object, so it is stopped before the members go. It is
// null when Open failed or was not called.
SiteAdministrator::~SiteAdministrator() {
    if (m_link) m_link->Stop();
}

// The link is made last, so a failed opening leaves m_link null, and the methods that test it then
// report no connection instead of using it.
bool SiteAdministrator::Open(const std::string& serviceProgram, const std::string& logFile) {
    GlobalsServer::InstallHooks();
    Globals::Role() = "Control Panel";
    Globals::SetLogFilePath(logFile);
    std::string refusal;
    // Prepare reports a refusal through its text, while InitializeDatabase below throws; both end
    // in the same log line and false.
    if (!RepositoryStart::Prepare(refusal)) {
        m_log.Line("the control panel cannot open the repository: " + refusal);
        return false;
    }
    try {
        Globals::InitializeDatabase();
    } catch (...) {
        m_log.Line("the control panel cannot open the repository: " + Why());
        return false;
    }
    ServiceLink::SetLoginExecutableForTests(serviceProgram);
    m_link = std::make_unique<ServiceLink>(*this);
    m_link->Start();
    // Its keep-alives at the services' pace, half their idle limit as on a
    // site: at its own clock they would come after that limit, and the
    // service would close the link and send its whole live model again
    // every few seconds.
    m_link->Socket()->SetKeepAliveInterval(static_cast<int32_t>(SocketClient::DefaultKeepAliveInterval / TimeFactor));
    return true;
}

// Reads the IDs first and then loads the records one by one. If a load throws, the frontends
// gathered so far are returned, so a short list can also mean a failure, which the log shows.
std::vector<SiteAdministrator::Frontend> SiteAdministrator::Frontends() const {
    std::vector<Frontend> frontends;
    try {
        for (int32_t id : Globals::GetRecordsetAsLongVector("SELECT FrontendID FROM Frontends ORDER BY FrontendID")) {
            const clsServerMainFrontend record = PanelSteps::Load(id);
            // The second value is the inverse of IsAvailable, which SetLocked clears to lock a
            // frontend.
            Frontend frontend{id, !record.IsAvailable, {}};
            for (const auto& version : record.Versions)
                frontend.versions.push_back({version.FrontendVersionID, version.Released, version.Revoked});
            frontends.push_back(std::move(frontend));
        }
    } catch (...) {
        m_log.Line("the frontends could not be read: " + Why());
    }
    return frontends;
}

// A failed query gives an empty list, the same as a site without users. The callers here test for
// empty before they Pick from it.
std::vector<int32_t> SiteAdministrator::Users() const {
    try {
        return Globals::GetRecordsetAsLongVector("SELECT UserID FROM Users ORDER BY UserID");
    } catch (...) {
        return {};
    }
}

std::vector<int32_t> SiteAdministrator::Workstations() const {
    try {
        return Globals::GetRecordsetAsLongVector("SELECT WorkstationID FROM Workstations ORDER BY WorkstationID");
    } catch (...) {
        return {};
    }
}

// Counted from the link's live model and not from the database, so it follows what the service has
// reported; 0 before the link exists.
int32_t SiteAdministrator::ConnectedWorkstations() const { return m_link ? m_link->Model().Count().Workstations : 0; }

std::vector<std::string> SiteAdministrator::ConnectedUuids() const {
    std::vector<std::string> uuids;
    if (!m_link) return uuids;
    // Objects of another type fail the cast and are left out.
    for (const auto& object : m_link->Model().Workstations().Objects())
        if (auto workstation = std::dynamic_pointer_cast<ServerMain_ConnWorkstation>(object)) uuids.push_back(workstation->UUID);
    return uuids;
}

bool SiteAdministrator::LinkUp() const { return m_link && m_link->ServerConnected(); }

// As the panel tells the service after a change: a notice the link cannot
// carry now goes out after its next login.
void SiteAdministrator::FrontendUpdated(int32_t frontendID) {
    if (m_link) m_link->AnnounceFrontendUpdate(frontendID);
}

// Keeps the latest failure, overwriting an earlier one, and returns false so that a caller can log
// and give up in one statement.
bool SiteAdministrator::Failed(const std::string& what) {
    m_log.Line(what);
    m_failure = what;
    return false;
}

// Takes the first column of the first row; no row counts as 0. A query that throws gives -1, which
// no real count can be, so a failure is not mistaken for an empty table.
int SiteAdministrator::Count(const std::string& sql, const Jet::Params& params) const {
    try {
        auto rows = Globals::OpenRecordset(sql, params);
        const int count = rows->IsEOF() ? 0 : static_cast<int>(Jet::ToLong(rows->Field(0)));
        rows->Close();
        return count;
    } catch (...) {
        return -1;
    }
}

// The numbered parameter ?1 lets one value serve all three subqueries. One group, two users and no
// workstations give 3. Exchanging one user for another leaves the sum unchanged.
int SiteAdministrator::GrantCount(int32_t frontendID) const {
    return Count("SELECT (SELECT COUNT(*) FROM FrontendGroups WHERE FrontendID = ?1) + (SELECT COUNT(*) FROM FrontendUsers "
                 "WHERE FrontendID = ?1) + (SELECT COUNT(*) FROM FrontendWorkstations WHERE FrontendID = ?1)",
                 {int64_t{frontendID}});
}

// Counts the groups themselves as well as their members: two groups with three users and one
// workstation between them give 6.
int SiteAdministrator::MemberCount() const {
    return Count("SELECT (SELECT COUNT(*) FROM Groups) + (SELECT COUNT(*) FROM GroupUsers) + "
                 "(SELECT COUNT(*) FROM GroupWorkstations)",
                 {});
}

int SiteAdministrator::RecordRows() const { return Count("SELECT COUNT(*) FROM DeployedFrontends", {}); }

// An error on closing is ignored, since the aim is a fresh opening; the result depends on
// InitializeDatabase alone.
bool SiteAdministrator::Reopen() {
    try {
        Globals::CloseDatabase();
    } catch (...) {
    }
    try {
        Globals::InitializeDatabase();
        return true;
    } catch (...) {
        return Failed("the control panel could not open the repository again: " + Why());
    }
}

// A FrontendID of 0 marks a record not yet stored, and the second argument of SaveToRecordset says
// so. AddFrontend reads FrontendID straight after this call, so it relies on the save to have
// filled it in.
bool SiteAdministrator::Save(clsServerMainFrontend& frontend, const std::string& what) {
    try {
        auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{frontend.FrontendID}});
        frontend.SaveToRecordset(*rs, frontend.FrontendID == 0);
        return true;
    } catch (...) {
        Failed(what + " failed: " + Why());
        return false;
    }
}

// Creates the missing folders and replaces an existing file's content, so that the next release
// finds different bytes.
void SiteAdministrator::WriteSourceFile(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::string bytes(std::uniform_int_distribution<size_t>(1, kMostFileBytes)(m_random), '\0');
    // Each byte keeps the low 8 bits of one draw. A longer file thus uses up more draws and shifts
    // the random choices that follow it.
    for (char& byte : bytes) byte = static_cast<char>(m_random());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool SiteAdministrator::AddFrontend() {
    // Counted up before the work starts, so a failed attempt uses up its name and the next one
    // gets a folder of its own.
    const std::string name = "Soak" + std::to_string(++m_added);
    // The closing slash matters: file paths are joined to this folder by plain concatenation, here
    // and again in Publish through SourcePath.
    const std::string folder = m_work + "/dev/" + name + "/";
    clsServerMainFrontend frontend;
    try {
        RoadSetup::MakeSourceDatabase(folder + name + ".mdb");
        frontend.Name = name;
        frontend.SourcePath = folder;
        frontend.SourceFilename = folder + name + ".mdb";
        frontend.DesktopIconName = name;
        frontend.MenuIconName = "Soak/" + name;
        frontend.AllowedAccessVersions.FromString("9,10,11", ",");
        const int extras = std::uniform_int_distribution<int>(0, kMostExtraFiles)(m_random);
        for (int k = 0; k < extras; ++k) {
            const std::string file = "data/part" + std::to_string(k) + ".bin";
            WriteSourceFile(folder + file);
            // Added relative to the source folder, because Publish puts SourcePath in front of it.
            frontend.SourceFiles.Add(file);
        }
        // A new frontend's record starts granted to "Everyone": kept, or
        // given to a few users and workstations in its place.
        if (!std::bernoulli_distribution(0.6)(m_random)) {
            // Reached about four times in ten. With the groups cleared, the users and workstations
            // drawn below are the frontend's whole grant; a site that has neither leaves it
            // granted to nobody.
            frontend.SelectedGroups = LongVector();
            const std::vector<int32_t> users = Users(), workstations = Workstations();
            // Three draws from the full list, so the same user can come up twice and fewer than
            // three may end up granted.
            for (int k = 0; !users.empty() && k < 3; ++k) frontend.SelectedUsers.Add(Pick(users), false);
            for (int k = 0; !workstations.empty() && k < 3; ++k) frontend.SelectedWorkstations.Add(Pick(workstations), false);
        }
    } catch (...) {
        Failed("adding " + name + " failed: " + Why());
        return false;
    }
    // Saved before publishing because Publish loads the record again by its ID.
    if (!Save(frontend, "adding " + name)) return false;
    m_log.Line("added frontend " + name + " (#" + std::to_string(frontend.FrontendID) + ")");
    // False here can also mean that the frontend was added but its first version was not
    // published.
    return Publish(frontend.FrontendID, false);
}

bool SiteAdministrator::Publish(int32_t frontendID, bool required) {
    try {
        clsServerMainFrontend frontend = PanelSteps::Load(frontendID);
        // The developer changed the source since the last release.
        if (frontend.SourceFiles.Count() > 0)
            WriteSourceFile(frontend.SourcePath +
                            frontend.SourceFiles[std::uniform_int_distribution<int32_t>(0, frontend.SourceFiles.Count() - 1)(m_random)]);
        std::string failure;
        // An expected refusal comes back as false with its text in failure; exceptions go to the
        // catch below.
        if (!PanelSteps::Publish(frontend, required, failure)) {
            Failed("publishing frontend #" + std::to_string(frontendID) + " failed: " + failure);
            return false;
        }
        // Relies on the version just published being the last in this same object's Versions.
        m_log.Line("published frontend #" + std::to_string(frontendID) + " version #" +
                   std::to_string(frontend.Versions.back().FrontendVersionID) + (required ? " (a required update)" : ""));
        FrontendUpdated(frontendID);
        return true;
    } catch (...) {
        Failed("publishing frontend #" + std::to_string(frontendID) + " failed: " + Why());
        return false;
    }
}

// The version must belong to this frontend: an ID that matches none leaves the flags as they were,
// and the call still saves and returns true.
bool SiteAdministrator::SetRevoked(int32_t frontendID, int32_t versionID, bool revoked) {
    const std::string what = (revoked ? "revoking version #" : "undoing the revocation of version #") + std::to_string(versionID);
    try {
        clsServerMainFrontend frontend = PanelSteps::Load(frontendID);
        for (auto& version : frontend.Versions)
            if (version.FrontendVersionID == versionID) version.Revoked = revoked;
        // Save has already logged the reason and set m_failure, so nothing is added here.
        if (!Save(frontend, what)) return false;
    } catch (...) {
        Failed(what + " failed: " + Why());
        return false;
    }
    m_log.Line(what + " of frontend #" + std::to_string(frontendID));
    FrontendUpdated(frontendID);
    return true;
}

// Locking is stored as IsAvailable being false. Unlike the other changes to a frontend, this one
// does not call FrontendUpdated.
bool SiteAdministrator::SetLocked(int32_t frontendID, bool locked) {
    const std::string what = (locked ? "locking out frontend #" : "unlocking frontend #") + std::to_string(frontendID);
    try {
        clsServerMainFrontend frontend = PanelSteps::Load(frontendID);
        frontend.IsAvailable = !locked;
        if (!Save(frontend, what)) return false;
    } catch (...) {
        Failed(what + " failed: " + Why());
        return false;
    }
    m_log.Line(what);
    return true;
}

bool SiteAdministrator::ChangeGrants(int32_t frontendID) {
    // Grows with the case chosen below, so that both the success and the failure line name the
    // kind of grant that was touched.
    std::string what = "changing the grants of frontend #" + std::to_string(frontendID);
    try {
        clsServerMainFrontend frontend = PanelSteps::Load(frontendID);
        const std::vector<int32_t> users = Users(), workstations = Workstations();
        const std::vector<int32_t> groups = OwnGroups();
        // Four equally likely kinds; the default case stands for 2. When there is nothing to pick
        // from, the method returns false without calling Failed, so m_failure keeps its earlier
        // text.
        switch (std::uniform_int_distribution<int>(0, 3)(m_random)) {
            case 0:
                Toggle(frontend.SelectedGroups, GlobalsServer::EveryoneGroupID());
                what += ": \"Everyone\"";
                break;
            case 3:
                if (groups.empty()) return false;
                Toggle(frontend.SelectedGroups, Pick(groups));
                what += ": a group";
                break;
            case 1:
                if (users.empty()) return false;
                Toggle(frontend.SelectedUsers, Pick(users));
                what += ": a user";
                break;
            default:
                if (workstations.empty()) return false;
                Toggle(frontend.SelectedWorkstations, Pick(workstations));
                what += ": a workstation";
                break;
        }
        if (!Save(frontend, what)) return false;
    } catch (...) {
        Failed(what + " failed: " + Why());
        return false;
    }
    m_log.Line(what);
    FrontendUpdated(frontendID);
    return true;
}

// The percent sign makes the name a prefix match, and the order by ID keeps Pick's result
// repeatable for the same groups and draws.
std::vector<int32_t> SiteAdministrator::OwnGroups() const {
    try {
        return Globals::GetRecordsetAsLongVector("SELECT GroupID FROM Groups WHERE GroupName LIKE ? ORDER BY GroupID",
                                                 {std::string(kOwnGroupName) + "%"});
    } catch (...) {
        return {};
    }
}

bool SiteAdministrator::ChangeGroup() {
    const std::vector<int32_t> groups = OwnGroups(), users = Users(), workstations = Workstations();
    if (users.empty() || workstations.empty()) return false;
    // Makes groups until kOwnGroups exist, then edits one of them. While adding, Pick is not
    // evaluated, since the list may still be empty, and ID 0 goes into the query instead.
    const bool add = groups.size() < static_cast<size_t>(kOwnGroups);
    const int32_t groupID = add ? 0 : Pick(groups);
    std::string what = add ? "making a group" : "changing the members of group #" + std::to_string(groupID);
    try {
        frmServerMainGroup editor;
        editor.Prepare(Globals::OpenRecordset("SELECT * FROM Groups WHERE GroupID = ?", {int64_t{groupID}}), add);
        // With two groups present the new one becomes "Soak group 3". The names stay distinct as
        // long as none of these groups is deleted.
        if (add) editor.txtName->setText(QString::fromStdString(kOwnGroupName + std::to_string(groups.size() + 1)));
        // What the member lists' pickers leave: one member added, or one removed.
        const bool users_ = std::bernoulli_distribution(0.5)(m_random);
        AddRemoveList& list = users_ ? *editor.arlUsers : *editor.arlWorkstations;
        const int32_t member = Pick(users_ ? users : workstations);
        // A copy of the list's own lookup, which the replacement calls first and then alters. The
        // lambda holds this copy and member by reference, so it may run only while this block's
        // locals live, as they do for the Refresh and the click below.
        const auto lookup = list.LookupIDs;
        list.LookupIDs = [&](LongVector& selected, LongVector& all) {
            lookup(selected, all);
            Toggle(selected, member);
            if (!all.Contains(member)) selected.Remove(selected.Find(0, member));
        };
        // Must follow the replacement of LookupIDs, so that the list is built from the altered
        // selection before OK saves it.
        list.Refresh();
        editor.cmdOK->click();
        // The dialog is not shown; the click runs its own OK handling. A QDialog that was not
        // accepted has the result Rejected, which is how a refused save is noticed here.
        if (editor.result() != QDialog::Accepted) {
            Failed(what + " was not saved");
            return false;
        }
        what += users_ ? ": user #" : ": workstation #";
        what += std::to_string(member);
    } catch (...) {
        Failed(what + " failed: " + Why());
        return false;
    }
    m_log.Line(what);
    // A group's change belongs to no single frontend, so 0 is passed in place of an ID.
    FrontendUpdated(0);
    return true;
}

// Returns how many requests went out, not how many instances closed; 0 when the link is down or
// nothing is open.
int SiteAdministrator::CloseInstances(int32_t frontendID, int seconds, bool allowCancel) {
    if (!LinkUp()) return 0;
    const VariantVector instances = m_link->Model().GetOpenFrontendInstances(frontendID);
    int asked = 0;
    for (int32_t i = 0; i < instances.Count(); ++i) {
        // Climbs from the instance to its user and on to the workstation, whose ClientID addresses
        // the request. An instance with a missing step on that way is skipped.
        auto instance = std::dynamic_pointer_cast<ServerMain_ActiveFE>(instances.Item(i).ToObject());
        auto user = instance ? instance->Parent() : nullptr;
        auto workstation = user ? user->Parent() : nullptr;
        if (!workstation) continue;
        // The receiver reads these by position, so their order is fixed. The flag after the
        // seconds is the inverse of allowCancel: "1" means the user may not cancel.
        const std::vector<std::string> request = {std::to_string(workstation->ClientID),
                                                  "CLOSE_FRONTEND",
                                                  std::to_string(user->ChildID),
                                                  std::to_string(instance->FrontendID),
                                                  std::to_string(instance->hWnd),
                                                  "Frontend #" + std::to_string(frontendID),
                                                  std::to_string(seconds),
                                                  allowCancel ? "0" : "1",
                                                  "<p>The soak closes this frontend.</p>"};
        if (m_link->SendData("", "TO_CLIENT", request)) ++asked;
    }
    if (asked > 0)
        m_log.Line("asked " + std::to_string(asked) + " instances of frontend #" + std::to_string(frontendID) +
                   " to close in " + std::to_string(seconds) + " s");
    return asked;
}

bool SiteAdministrator::MoveRepository(const std::string& folder) {
    fs::create_directories(folder);
    PanelSteps::HeadlessRelocationHost host;
    RepositoryRelocation relocation(host);
    const std::string old = GlobalsServer::RepositoryPath();
    // An empty text means the move may go ahead; otherwise Apply is not reached.
    const std::string refusal = relocation.Check(old, folder);
    if (!refusal.empty()) {
        Failed("moving the repository to " + folder + " refused: " + refusal);
        return false;
    }
    const auto started = std::chrono::steady_clock::now();
    const RepositoryRelocation::Outcome outcome = relocation.Apply(old, folder, RepositoryRelocation::Move);
    // Whole seconds, cut off and not rounded: 2.9 s is logged as 2.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    const std::string what = "moved the repository to " + folder + " in " + std::to_string(seconds.count()) + " s" +
                             (outcome.Message.empty() ? "" : ": " + outcome.Message);
    // Closes decides between success and failure. Message does not: it is appended to the line in
    // both cases when it has text.
    if (!outcome.Closes) return Failed(what);
    m_log.Line(what);
    return true;
}
