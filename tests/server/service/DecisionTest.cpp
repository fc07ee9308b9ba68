// The passes of the distribution decision, one case per report of a scripted
// workstation on a repository that holds only that case's frontends.
#include <gtest/gtest.h>

#include <algorithm>

#include "DeployFixture.h"
#include "ServerConnClient.h"
#include "Util.h"

namespace {
using Probe::Message;

const std::string Alice = "DOM\\alice";

// One copy the workstation reports. An empty user stands for the workstation's own copy, and
// current below total for a partial one: {"S", "1.0", Alice, 1, 2} is Alice's copy with one of its
// two files.
struct Held {
    std::string frontend;  // the name of a frontend of the case
    std::string version;   // its friendly version number
    std::string user;
    int current, total;
};

// A plain {"1.0"} is released, not revoked and not required. The flags go by position, so {"3.0",
// false} is unreleased and {"5.0", true, true} is released and then revoked.
struct NewVersion {
    std::string friendly;
    bool released = true, revoked = false, required = false;
};

// The versions are inserted in the order listed, so a later one gets the higher id. An empty grant
// leaves the frontend allowed to nobody, which pass 1 needs to see Alice's copy removed.
struct FrontendCase {
    std::string name;
    std::string grant;  // "everyone", "alice" or "" (none)
    bool onDemand = false;
    std::vector<NewVersion> versions;
};

// Files of a version: the main file and one further file, and for an
// on-demand frontend its icon: 3.
struct DecisionCase {
    const char* what;
    std::vector<FrontendCase> frontends;
    std::vector<Held> held;
    bool reportTwice = false;  // a second report arrives while the first one's push runs
    // What the workstation hears, as "COMMAND field|field" with names for ids.
    std::vector<std::string> expected;
};

class Decision : public Deploy {
protected:
    // The cases share one database within a single test, so a frontend left behind with its grant
    // would be sent to the next case's workstation as well. Rows that refer to a frontend or
    // version are deleted before the Frontends rows themselves. Users stay, because GrantUser
    // looks an existing one up again.
    void Clear() {
        for (const char* table : {"DeployedFrontends", "FrontendVersionFiles", "FrontendVersions", "FrontendGroups",
                                  "FrontendUsers", "Frontends"})
            Globals::ExecuteSQL(std::string("DELETE FROM ") + table);
    }
};
}  // namespace

// Each case builds its repository, lets a new workstation report what it holds, and compares the
// commands that come back, in order. On-demand frontends have an icon here, and its transfer is
// left out of the comparison: a FRONTEND_ADD with no FILE after it means only the icon was pushed,
// while the two FILE entries mean the whole version went.
TEST_F(Decision, ThePassesDecideWhatTheWorkstationReceivesAndLoses) {
    const std::vector<DecisionCase> cases = {
        {"pass 1 removes a user copy no longer allowed, never the workstation's",
         {{"X", "", false, {{"1.0"}}}},
         {{"X", "1.0", "", 2, 2}, {"X", "1.0", Alice, 2, 2}},
         false,
         {"FRONTEND_REMOVE X/1.0|" + Alice}},
        {"pass 2 sends the best version of what is for everyone, in recordset order, without force",
         {{"A", "everyone", true, {{"1.0"}, {"2.0"}, {"3.0", false}}}, {"B", "everyone", true, {{"1.0"}}}},
         {},
         false,
         {"FRONTEND_ADD A/2.0", "FRONTEND_ADD B/1.0"}},
        {"pass 2 ignores grants to users", {{"U", "alice", false, {{"1.0"}}}}, {}, false, {}},
        {"pass 3 sends a newer best version with force",
         {{"N", "everyone", true, {{"5.0"}, {"6.0"}}}},
         {{"N", "5.0", "", 3, 3}},
         false,
         {"FRONTEND_ADD N/6.0", "FILE app.mdb", "FILE extra.bin"}},
        {"the first entry's force stands",
         {{"R", "everyone", true, {{"5.0", true, true}, {"6.0"}}}},
         {{"R", "5.0", "", 3, 3}},
         false,
         {"FRONTEND_ADD R/6.0"}},
        {"pass 4 resends an on-demand copy only when it has files",
         {{"P", "everyone", true, {{"1.0"}}}, {"Q", "everyone", true, {{"1.0"}}}},
         {{"P", "1.0", "", 4, 4}, {"Q", "1.0", "", 0, 0}},
         false,
         {"FRONTEND_ADD P/1.0", "FILE app.mdb", "FILE extra.bin"}},
        // A report leaves out the workstation's own copy with files missing,
        // but a copy of an older version that arrived cut (a link lost in its
        // push) is made whole as pass 4 makes one the link knew of: else it
        // stayed cut on the workstation for good behind the best version.
        {"pass 4 completes a reported partial copy of an older version, not an empty on-demand one",
         {{"O", "everyone", false, {{"1.0"}, {"2.0"}}}, {"D", "everyone", true, {{"1.0"}, {"2.0"}}}},
         {{"O", "1.0", "", 1, 2}, {"O", "2.0", "", 2, 2}, {"D", "1.0", "", 0, 3}, {"D", "2.0", "", 3, 3}},
         false,
         {"FRONTEND_ADD O/1.0", "FILE app.mdb", "FILE extra.bin"}},
        {"pass 5 refreshes a partial user copy, and an empty on-demand one only for a required release",
         {{"S", "everyone", false, {{"1.0"}}},
          {"T", "everyone", true, {{"1.0"}}},
          {"V", "everyone", true, {{"1.0", true, false, true}}}},
         {{"S", "1.0", "", 2, 2},
          {"S", "1.0", Alice, 1, 2},
          {"T", "1.0", "", 0, 0},
          {"T", "1.0", Alice, 0, 2},
          {"V", "1.0", "", 0, 0},
          {"V", "1.0", Alice, 0, 2}},
         false,
         {"FRONTEND_DEPLOY S/1.0|" + Alice, "FRONTEND_DEPLOY V/1.0|" + Alice}},
        {"pass 6 does not send a version again while it arrives",
         {{"W", "everyone", false, {{"1.0"}}}},
         {},
         true,
         {"FRONTEND_ADD W/1.0", "FILE app.mdb", "FILE extra.bin"}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const DecisionCase& dc = cases[c];
        Clear();
        std::map<std::string, int32_t> frontendIDs;
        // Cases speak of "name/friendly" while the wire carries ids, so this map serves the report
        // going out and names the commands coming in.
        std::map<std::string, int32_t> versionIDs;  // "name/friendly"
        std::map<int32_t, std::string> names;       // id -> "name/friendly" or name
        for (const auto& f : dc.frontends) {
            // The case number is added to the stored name only; the maps keep the plain one. For
            // an on-demand frontend the icon is the third file, which is why a complete copy is
            // reported as 3 of 3.
            const int32_t fid = AddFrontend(NewFrontend().Name(f.name + std::to_string(c)).IconFile(f.onDemand ? Icon("ico") : ""));
            if (f.onDemand) Globals::ExecuteSQL("UPDATE Frontends SET OnDemandUpdate = 1 WHERE FrontendID = ?", {int64_t{fid}});
            if (f.grant == "everyone") GrantEveryone(fid);
            if (f.grant == "alice") GrantUser(fid, Alice);
            frontendIDs[f.name] = fid;
            for (const auto& v : f.versions) {
                const int32_t vid = AddVersion(fid, v.friendly, v.released, v.revoked);
                // AddVersion has no argument for a required release, so the flag is set
                // afterwards. It makes the difference between T and V in pass 5: both have an
                // empty user copy, and only V is deployed again.
                if (v.required)
                    Globals::ExecuteSQL("UPDATE FrontendVersions SET RequiredUpdate = 1 WHERE FrontendVersionID = ?",
                                        {int64_t{vid}});
                // The main file is also listed as a further file but counts once, so a version
                // without an icon has 2 files.
                AddFile(fid, vid, "app.mdb", "main");
                AddFile(fid, vid, "extra.bin", "extra");
                versionIDs[f.name + "/" + v.friendly] = vid;
                names[vid] = f.name + "/" + v.friendly;
            }
        }
        // Each case logs in with an ending of its own, "10" for the first and "11" for the next,
        // so that copies known for one case's workstation are not taken for those of another.
        ScriptedWorkstation ws(m_port, Linux("00C04FC964" + std::to_string(10 + c)),
                               [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
                                   auto report = [&] {
                                       peer.SendMessage("", "CURRENT_FRONTENDS_BEGIN", {});
                                       // The total goes out before the current count, the reverse
                                       // of their order in Held: Alice's copy of S with 1 of 2
                                       // files is sent as "2", "1".
                                       for (const auto& h : dc.held)
                                           peer.SendMessage("", "CURRENT_FRONTEND",
                                                            {std::to_string(frontendIDs[h.frontend]),
                                                             std::to_string(versionIDs[h.frontend + "/" + h.version]),
                                                             h.user, std::to_string(h.total), std::to_string(h.current)});
                                       peer.SendMessage("", "CURRENT_FRONTENDS_END", {});
                                   };
                                   report();
                                   if (dc.reportTwice) {
                                       // The second report has to fall inside the push. Once the
                                       // first FILE_BEGIN is here the version is on its way but
                                       // not complete, which is the state pass 6 looks for; a
                                       // report sent earlier or after the end would test something
                                       // else.
                                       ServeUntilCommand(push, "FILE_BEGIN");
                                       report();
                                   }
                                   // Until every push of the case has ended and all is said.
                                   for (int quiet = 0; quiet < 3;) {
                                       // A PING round is quiet when its PONG is the only new
                                       // message. A round that also brings a FILE_BEGIN adds two
                                       // or more and sets the count back to 0, so the loop ends
                                       // only after three quiet rounds in a row.
                                       const size_t before = push.messages.size();
                                       peer.SendMessage("", "PING", {"settle"});
                                       ServeUntilCommand(push, "PONG");
                                       quiet = push.messages.size() == before + 1 ? quiet + 1 : 0;
                                   }
                               });
        ASSERT_TRUE(ws.Served()) << dc.what;
        std::vector<std::string> heard;
        for (const auto& m : ws.messages) {
            const std::vector<std::string> f = m.Fields();
            // FRONTEND_ADD carries the frontend id first and the version id second, whereas
            // FRONTEND_REMOVE and FRONTEND_DEPLOY start with the version id and then name the
            // user. An id that is not in the map gives an empty name, so the comparison fails and
            // shows it.
            if (m.cmd == "FRONTEND_ADD") heard.push_back("FRONTEND_ADD " + names[Util::toLong(f[1], 0)]);
            else if (m.cmd == "FRONTEND_REMOVE" || m.cmd == "FRONTEND_DEPLOY")
                heard.push_back(m.cmd + " " + names[Util::toLong(f[0], 0)] + "|" + f[1]);
            else if (m.cmd == "FILE_BEGIN" && !f[0].ends_with(".ico"))
                heard.push_back("FILE " + f[0].substr(f[0].rfind('/') + 1));
        }
        EXPECT_EQ(heard, dc.expected) << dc.what;
        // The session has to end before the next case clears the tables it works on.
        ASSERT_TRUE(ws.Finish());
    }
}
