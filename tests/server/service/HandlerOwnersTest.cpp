// The owners of a workstation handler's lists. A walk that sends may see its
// list change under it (its own work removes entries, or the whole list goes
// when the link closes inside a send): it must visit only what is still held.
// An upload entry whose handling ends after the queue changed must not take
// another entry with it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ReportedCopies.h"
#include "ServerConnClientChild.h"
#include "UploadEvent_FrontendUpload.h"
#include "UploadQueue.h"
#include "UploadQueueEntry.h"
#include "WorkstationChildren.h"

namespace {
using Record = ReportedCopies::Record;

// Versions 1, 2, 3, 2 again and 4, all of user "u".
ReportedCopies UserCopies() {
    ReportedCopies copies;
    for (int32_t version : {1, 2, 3, 2, 4}) copies.Add(7, version, "u", 3, 3);
    return copies;
}

std::shared_ptr<UploadQueueEntry> Entry(const std::string& name, bool last, int32_t version = 0) {
    auto entry = std::make_shared<UploadQueueEntry>();
    entry->SourceFilename = name;
    entry->IsLastInBatch = last;
    if (version != 0) {
        auto deployment = std::make_shared<UploadEvent_FrontendUpload>();
        deployment->FrontendVersionID = version;
        entry->EventData = deployment;
    }
    return entry;
}

std::shared_ptr<ServerConnClientChild> Child(const std::string& user, int32_t type) {
    auto child = std::make_shared<ServerConnClientChild>();
    child->Username = user;
    child->ChildType = type;
    return child;
}
}  // namespace

TEST(HandlerOwners, AWalkOfTheCopiesVisitsOnlyRecordsStillHeld) {
    struct Case {
        const char* what;
        bool fromLast;
        std::function<void(ReportedCopies&, const Record&)> work;
        std::vector<int32_t> visited;
    };
    const std::vector<Case> cases = {
        {"nothing changes", false, [](ReportedCopies&, const Record&) {}, {1, 2, 3, 2, 4}},
        {"each visit removes its version: the second record of 2 went with the first", false,
         [](ReportedCopies& copies, const Record& record) { copies.Remove(record->FrontendVersionID, "u"); },
         {1, 2, 3, 4}},
        {"from the last, each visit removes its own record", true,
         [](ReportedCopies& copies, const Record& record) { copies.Remove(record); }, {4, 2, 3, 2, 1}},
        {"the link closes inside the first visit's send", true,
         [](ReportedCopies& copies, const Record&) { copies.Clear(); }, {4}},
        {"a copy made during the walk waits for the next walk", false,
         [](ReportedCopies& copies, const Record& record) {
             if (record->FrontendVersionID == 1) copies.Add(7, 9, "u", 1, 1);
         },
         {1, 2, 3, 2, 4}},
        {"each visit walks the copies again, to the end", false,
         [](ReportedCopies& copies, const Record&) {
             int inner = 0;
             copies.ForEachFromLast([&](const Record&) { ++inner; });
             EXPECT_EQ(inner, 5);
         },
         {1, 2, 3, 2, 4}},
    };
    for (const Case& c : cases) {
        ReportedCopies copies = UserCopies();
        std::vector<int32_t> visited;
        const auto visit = [&](const Record& record) {
            visited.push_back(record->FrontendVersionID);
            c.work(copies, record);
        };
        if (c.fromLast) copies.ForEachFromLast(visit);
        else copies.ForEach(visit);
        EXPECT_EQ(visited, c.visited) << c.what;
    }
}

TEST(HandlerOwners, CopiesKeepWhatTheReportAndTheRemovalsSay) {
    ReportedCopies copies;
    copies.AddReported(7, 1, "", 3, 2);   // the workstation's own copy with a file missing: absent
    copies.AddReported(7, 2, "", 3, 3);
    copies.AddReported(7, 1, "u", 3, 2);  // a user's partial copy is kept
    copies.AddReported(7, 1, "u", 3, 3);
    EXPECT_EQ(copies.Count(), 3);
    EXPECT_EQ(copies.Find(1, ""), nullptr);
    EXPECT_EQ(copies.Find(1, "u")->FileCount_Current, 2) << "the first record of a version and user";
    EXPECT_EQ(copies.Find(1, "U"), nullptr) << "user names compare with their case";
    EXPECT_EQ(copies.CopiesNamed(), (std::vector<std::pair<int32_t, std::string_view>>{{2, ""}, {1, "u"}, {1, "u"}, {1, ""}}))
        << "the report named the absent own copy too";

    EXPECT_TRUE(copies.Remove(1, "u")) << "one of the two records was complete";
    EXPECT_EQ(copies.Find(1, "u"), nullptr);
    copies.AddReported(7, 1, "u", 3, 1);
    EXPECT_FALSE(copies.Remove(1, "u"));

    copies.MarkTemplateRewritten(2);
    EXPECT_EQ(copies.Find(2, "")->FileCount_Current, 0);
    EXPECT_TRUE(copies.CompleteTemplate(7, 2, 4, 4));
    EXPECT_EQ(copies.Find(2, "")->FileCount_Total, 4);
    EXPECT_FALSE(copies.CompleteTemplate(7, 5, 2, 0)) << "no record of version 5 was held";
    EXPECT_EQ(copies.Find(5, "")->FrontendID, 7);
}

TEST(HandlerOwners, AUsersCopiesShareTheNameAndKeepItBeyondTheList) {
    const std::string user = "SOMEDOMAIN\\a-name-longer-than-a-short-string";
    ReportedCopies copies;
    copies.AddReported(7, 1, user, 3, 3);
    copies.AddReported(8, 2, "DOM\\other", 1, 1);
    copies.Add(9, 3, user, 2, 2);
    const Record first = copies.Find(1, user), second = copies.Find(3, user);
    EXPECT_EQ(&first->Username.str(), &second->Username.str()) << "one name for the user's copies";
    EXPECT_EQ(copies.Find(2, "DOM\\other")->Username.str(), "DOM\\other");
    copies.Clear();
    copies.AddReported(7, 1, "DOM\\next", 3, 3);
    EXPECT_EQ(first->Username.str(), user) << "a record held beyond the list's report keeps its name";
    EXPECT_FALSE(copies.Holds(first));
}

// A record's "held" mark lies in its name's spare bit: it must go with the
// record as a field would (packing moves records) and never touch the name.
TEST(HandlerOwners, ANamesFlagGoesWithItsValueAndLeavesTheTextAlone) {
    const std::string user = "SOMEDOMAIN\\a-name-longer-than-a-short-string";
    for (const std::string& text : {user, std::string()}) {
        SharedText name(text);
        const SharedText plain = name;
        name.SetFlag(true);
        EXPECT_TRUE(name.Flag());
        EXPECT_FALSE(plain.Flag()) << "a copy taken before keeps its own flag";
        EXPECT_EQ(name.str(), text);
        EXPECT_EQ(name.empty(), text.empty());
        EXPECT_TRUE(name.Is(plain)) << "the same text, flag or not";
        EXPECT_TRUE(name == plain);
        SharedText copied = name;
        EXPECT_TRUE(copied.Flag());
        EXPECT_EQ(&copied.str(), &name.str());
        SharedText moved = std::move(copied);
        EXPECT_TRUE(moved.Flag());
        EXPECT_FALSE(copied.Flag());  // NOLINT: a moved-from text is empty and unflagged
        EXPECT_TRUE(copied.empty());
        moved = plain;
        EXPECT_FALSE(moved.Flag()) << "assignment takes the other's flag, as a field would";
        name.SetFlag(false);
        EXPECT_FALSE(name.Flag());
        EXPECT_EQ(name.str(), text);
    }
    // Every holder gone but one: the text is still there (the counts ignore the flag).
    SharedText last;
    {
        SharedText first(user);
        first.SetFlag(true);
        last = first;
    }
    EXPECT_EQ(last.str(), user);
}

// Removed records are packed away only while no record is held outside
// the list: a held record neither moves nor changes, and the walk order is
// the order the records came in.
TEST(HandlerOwners, RemovedCopiesArePackedAwayWithoutMovingAHeldRecord) {
    const auto userOf = [](int32_t version) { return std::string(version % 2 ? "DOM\\odd" : "DOM\\even"); };
    ReportedCopies copies;
    for (int32_t version = 1; version <= 40; ++version) copies.Add(7, version, userOf(version), 3, 3);
    {
        const Record kept = copies.Find(40, userOf(40));
        const ServerConnClient_CurFE* where = kept.get();
        for (int32_t version = 1; version <= 39; ++version) copies.Remove(version, userOf(version));
        copies.Add(8, 41, userOf(41), 2, 2);
        EXPECT_EQ(copies.Find(40, userOf(40)).get(), where) << "a held record stays where it is";
        EXPECT_TRUE(copies.Holds(kept));
        EXPECT_EQ(kept->FrontendVersionID, 40);
    }
    copies.Add(9, 42, "", 1, 1);
    copies.Remove(41, userOf(41));
    copies.Add(9, 43, userOf(43), 1, 0);
    std::vector<int32_t> versions;
    copies.ForEach([&](const Record& record) { versions.push_back(record->FrontendVersionID); });
    EXPECT_EQ(versions, (std::vector<int32_t>{40, 42, 43}));
    EXPECT_EQ(copies.Count(), 3);
    EXPECT_EQ(copies.Find(43, userOf(43))->FileCount_Current, 0);
    EXPECT_EQ(copies.Best(7, userOf(40), false, false)->FrontendVersionID, 40);
}

// The lookups by frontend answer as a walk of every record would: records of
// several frontends interleaved, after the list packed itself, and for a
// template completed under another frontend than the record it was found by.
TEST(HandlerOwners, LookupsByFrontendFollowPackingAndAChangedFrontend) {
    ReportedCopies copies;
    for (int32_t version = 1; version <= 40; ++version) copies.Add(version % 2 ? 7 : 8, version, "u", 3, 3);
    const auto versionsOf = [&](int32_t frontend) {
        std::vector<int32_t> versions;
        copies.ForEachFromLast(frontend, "u", [&](const Record& record) { versions.push_back(record->FrontendVersionID); });
        return versions;
    };
    EXPECT_EQ(copies.Best(7, "u", false, false)->FrontendVersionID, 39);
    for (int32_t version = 1; version <= 36; ++version) copies.Remove(version, "u");
    copies.Add(7, 2, "u", 3, 3);  // packs the 36 removed records away first
    EXPECT_EQ(versionsOf(7), (std::vector<int32_t>{2, 39, 37}));
    EXPECT_EQ(versionsOf(8), (std::vector<int32_t>{40, 38}));

    copies.Add(7, 50, "", 2, 0);
    EXPECT_TRUE(copies.CompleteTemplate(9, 50, 2, 2)) << "the template of version 50, now of frontend 9";
    EXPECT_EQ(copies.Best(7, "", false, false), nullptr);
    EXPECT_EQ(copies.Best(9, "", false, false)->FrontendVersionID, 50);
    EXPECT_FALSE(copies.CompleteTemplate(9, 51, 1, 1));
    EXPECT_EQ(copies.Best(9, "", false, false)->FrontendVersionID, 51);
    EXPECT_EQ(versionsOf(7), (std::vector<int32_t>{2, 39, 37}));

    // More records than the index names: the lookups walk every record.
    for (int32_t version = 100; version < 100 + (1 << 16); ++version) copies.Add(10, version, "v", 1, 1);
    copies.Add(8, 60, "u", 3, 3);
    EXPECT_EQ(versionsOf(8), (std::vector<int32_t>{60, 40, 38}));
    EXPECT_EQ(copies.Best(10, "v", false, false)->FrontendVersionID, 99 + (1 << 16));
    EXPECT_EQ(copies.Best(9, "", false, false)->FrontendVersionID, 51);
}

// The thread keeps the last list's index read out by frontend: lists asked
// in turn, a list moved into another, and a new list where an ended one lay
// each answer by their own records.
TEST(HandlerOwners, LookupsByFrontendOfListsInTurnAnswerEachByItsOwnRecords) {
    const auto bestOf = [](const ReportedCopies& copies, int32_t frontend) {
        const Record best = copies.Best(frontend, "u", false, false);
        return best ? best->FrontendVersionID : 0;
    };
    ReportedCopies a, b;
    a.Add(7, 1, "u", 1, 1);
    a.Add(8, 2, "u", 1, 1);
    b.Add(7, 3, "u", 1, 1);
    EXPECT_EQ(bestOf(a, 7), 1);
    EXPECT_EQ(bestOf(b, 7), 3);
    EXPECT_EQ(bestOf(b, 8), 0);
    EXPECT_EQ(bestOf(a, 8), 2);

    b = std::move(a);
    EXPECT_EQ(bestOf(b, 8), 2);
    EXPECT_EQ(bestOf(a, 7), 0) << "the list moved from starts empty";
    a.Add(8, 5, "u", 1, 1);
    EXPECT_EQ(bestOf(a, 8), 5);
    EXPECT_EQ(bestOf(b, 7), 1);

    std::optional<ReportedCopies> ended;
    ended.emplace();
    ended->Add(7, 10, "u", 1, 1);
    EXPECT_EQ(bestOf(*ended, 7), 10);
    ended.reset();
    ended.emplace();  // in the same place
    EXPECT_EQ(bestOf(*ended, 7), 0);
    ended->Add(9, 11, "u", 1, 1);
    EXPECT_EQ(bestOf(*ended, 9), 11);
}

TEST(HandlerOwners, AnUploadEntryLeavesTheQueueOnlyItself) {
    UploadQueue queue;
    const auto a = Entry("a", false, 11), b = Entry("b", false, 11), c = Entry("c", true, 11), d = Entry("d", true, 12);
    for (const auto& entry : {a, b, c, d}) queue.Add(entry);
    EXPECT_TRUE(queue.HoldsVersion(12));
    EXPECT_FALSE(queue.HoldsVersion(13));

    // A failed transfer of a: the rest of its batch up to its last entry goes.
    EXPECT_EQ(queue.DropBatchUpToItsLast(), (std::vector<UploadQueue::Entry>{a, b}));
    EXPECT_EQ(queue.First(), c);
    EXPECT_TRUE(queue.DropBatchUpToItsLast().empty()) << "the batch's last entry stays first";

    // The link closed while c's end was handled, and a new entry was queued:
    // the late removal of c leaves the new entry alone.
    queue.Clear();
    const auto e = Entry("e", true);
    queue.Add(e);
    EXPECT_FALSE(queue.Remove(c));
    EXPECT_EQ(queue.First(), e);
    EXPECT_TRUE(queue.Remove(e));
    EXPECT_TRUE(queue.Empty());
    // An emptied queue takes entries again.
    queue.Add(d);
    EXPECT_EQ(queue.First(), d);
    EXPECT_EQ(queue.Count(), 1);
    EXPECT_TRUE(queue.HoldsVersion(12));
}

TEST(HandlerOwners, AWalkOfTheChildrenVisitsOnlyChildrenStillAttached) {
    WorkstationChildren children;
    children.Attach(5, Child("DOM\\ann", ServerConnClientChild::TypeHelper));
    children.Attach(6, Child("DOM\\bob", ServerConnClientChild::TypeUI));
    children.Attach(7, Child("DOM\\bob", ServerConnClientChild::TypeHelper));
    EXPECT_EQ(children.FindByUsername("DOM\\bob"), children.Find(6)) << "the first child of the user";
    EXPECT_EQ(children.FindByUsername("dom\\bob"), nullptr);

    std::vector<std::string> visited;
    children.ForEachHelper([&](const auto& child) {
        visited.push_back(child->Username);
        children.Detach(7);  // the other helper leaves meanwhile
    });
    EXPECT_EQ(visited, std::vector<std::string>{"DOM\\ann"});

    // A ChildID used again: the later child takes the slot, and a walk that
    // began before sees neither the replaced one nor the newcomer.
    visited.clear();
    children.ForEach([&](const auto& child) {
        visited.push_back(child->Username);
        if (child->Username == "DOM\\ann") children.Attach(6, Child("DOM\\cy", ServerConnClientChild::TypeUI));
    });
    EXPECT_EQ(visited, std::vector<std::string>{"DOM\\ann"});
    EXPECT_EQ(children.Find(6)->Username, "DOM\\cy");
}
