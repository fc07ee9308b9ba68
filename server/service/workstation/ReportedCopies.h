#pragma once
// The copies of frontend versions that one workstation holds, as the server
// knows them: filled from the workstation's report, grown by what the server
// sends, shrunk by removals; the next report starts it afresh. Several
// records may name the same version and user; a lookup by version takes the
// first in the order they came.
//
// Records are found by version and user (user names compare exactly, letter
// case included) or walked as a snapshot, so no caller holds a position in
// the list while it sends, and a record removed meanwhile is seen as gone.
//
// A server holds a hundred records for each of thousands of workstations,
// so the records lie side by side in the list's own storage, in the order
// they came; a handed-out record shares the storage's life (it stays
// readable after the list let go of it). A removed record stays in place,
// marked gone, until the list is cleared or, with as many gone as held, is
// packed again: only at a moment when no record is held outside the list,
// so that no holder ever sees its record move.
//
// The decision asks for one frontend's records of one user many times per
// workstation (every user, every frontend, several questions each), so the
// list keeps the positions of its records ordered by frontend: those
// questions look at that frontend's few records instead of all of them;
// the thread keeps that index read out, frontend by frontend, for the last
// list it asked until the list's index changes (FrontendRuns).
// A record's frontend changes only through the list.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ServerConnClient_CurFE.h"

class ReportedCopies {
public:
    using Record = std::shared_ptr<ServerConnClient_CurFE>;

    ReportedCopies();
    // The list owns its records: it moves, it is never copied.
    // (The list moved from starts empty.)
    ReportedCopies(ReportedCopies&& other) noexcept;
    ReportedCopies& operator=(ReportedCopies&& other) noexcept;
    ReportedCopies(const ReportedCopies&) = delete;
    ReportedCopies& operator=(const ReportedCopies&) = delete;

    // The workstation begins its report: every record goes.
    void Clear();
    // The report is complete: the list gives back the room it grew into
    // beyond its records (the server's later additions are few).
    void ReportEnded();
    // One record of the report. The workstation's own copy with files
    // missing counts as absent and is not kept as a record (it is kept apart,
    // for CopiesNamed and AbsentOwnCopies).
    void AddReported(int32_t FrontendID, int32_t FrontendVersionID, const std::string& Username,
                     int32_t FileCount_Total, int32_t FileCount_Current);
    // A copy the server has just made or announced; appended even when a
    // record of that version and user is held.
    Record Add(int32_t FrontendID, int32_t FrontendVersionID, const std::string& Username, int32_t FileCount_Total,
               int32_t FileCount_Current);
    // The version's template is being written again: no record of the
    // workstation's copy of it counts a file present until it is complete.
    void MarkTemplateRewritten(int32_t FrontendVersionID);
    // The version's files have all been processed: the workstation's copy
    // gets its counts. False when no record of it was held (one is made).
    bool CompleteTemplate(int32_t FrontendID, int32_t FrontendVersionID, int32_t FileCount_Total,
                          int32_t FileCount_Current);

    // The first record of the version and user; none when there is none.
    Record Find(int32_t FrontendVersionID, const std::string& Username) const;
    // Among the frontend's records of the user, the one of the highest
    // version, the first of equal ones; with OnlyReleased or IgnoreRevoked
    // only records whose version exists and is released, or is not revoked.
    // Errors of the repository go to the caller.
    Record Best(int32_t FrontendID, const std::string& Username, bool OnlyReleased, bool IgnoreRevoked) const;
    // Whether a record this list made is still in it.
    bool Holds(const Record& record) const;

    // Every record of the version and user goes; true when one of them had
    // all its files present.
    bool Remove(int32_t FrontendVersionID, const std::string& Username);
    // That record goes (found by identity); false when it was no longer held.
    bool Remove(const Record& record);
    // Every record of the frontend and user goes, whatever its version.
    void RemoveFrontend(int32_t FrontendID, const std::string& Username);

    // Walks the records held when the walk begins, in the order they came
    // or from the last; a record that has left the list meanwhile (removed
    // by the walk's own work, or every record when the link closed inside a
    // send) is skipped.
    void ForEach(const std::function<void(const Record&)>& visit) const;
    void ForEachFromLast(const std::function<void(const Record&)>& visit) const;
    // The same walk from the last over the records of one frontend and
    // user only: the distribution decision walks once per user and
    // frontend, and a snapshot of the whole list each time costs more than
    // the decision itself.
    void ForEachFromLast(int32_t FrontendID, const std::string& Username,
                         const std::function<void(const Record&)>& visit) const;
    int32_t Count() const { return m_held; }
    // Every copy named since the report began, complete or not, as (version,
    // user; "" for the workstation's own): the records held and the own
    // copies the report named with files missing. Made when asked, at the
    // report's end: thousands of workstations report at once in a logon
    // storm, and a second list of names kept for each while its report runs
    // cost the server kilobytes per workstation. The names are the list's
    // own: they hold while the list is left as it is.
    std::vector<std::pair<int32_t, std::string_view>> CopiesNamed() const;
    // The workstation's own copies the report named with files missing, less
    // those the server has sent again since (a record of the version made by
    // Add takes its place).
    struct AbsentOwnCopy {
        int32_t FrontendID = 0, FrontendVersionID = 0, FileCount_Total = 0, FileCount_Current = 0;
    };
    const std::vector<AbsentOwnCopy>& AbsentOwnCopies() const { return m_absentOwnCopies; }

private:
    using Storage = std::deque<ServerConnClient_CurFE>;

    // The list's one SharedText of the name: every copy of a user names it.
    SharedText NameOf(const std::string& Username);
    // The list's SharedText of the name, so that records are matched by it
    // without comparing characters (a lookup walks every record, and user
    // names differ only in their last characters); none when no record
    // since the report began names the user. An empty name is the empty text.
    const SharedText* KnownName(const std::string& Username) const;
    // The handle of a record in the storage; it keeps the storage alive.
    Record Handle(ServerConnClient_CurFE& record) const { return Record(m_storage, &record); }
    // The record is gone from the list (it stays in place, marked).
    void Forget(ServerConnClient_CurFE& record);
    // Packs the storage when as many records are gone as held and no
    // record is held outside the list.
    void PackWhenWorthIt();

    // Visits one frontend's records (held or gone) in the order they came,
    // or from the last: through the index while the list keeps one, else
    // by walking every record.
    template <typename Visit>
    void VisitFrontend(int32_t FrontendID, bool fromLast, Visit&& visit) const;
    // The positions of one frontend's records, as [begin, end) of m_byFrontend.
    std::pair<std::vector<uint16_t>::const_iterator, std::vector<uint16_t>::const_iterator> PositionsOf(
        int32_t FrontendID) const;
    // Orders every position of the storage anew (after packing, or when a
    // record changed its frontend), or gives the index up when the storage
    // holds more records than a position can name.
    void IndexAll();
    static constexpr size_t IndexedRecords = size_t{1} << 16;
    // The index's records by frontend, as the thread last built them for
    // one list (ReportedCopies.cpp).
    struct FrontendRuns;
    // The records' order or frontends changed: runs built before no
    // longer answer for this list.
    void IndexChanged();

    std::shared_ptr<Storage> m_storage;
    // Every position of the storage, ordered by the record's frontend, then
    // by position: two bytes a record (a workstation's hundred records
    // among thousands of workstations), so only while the storage holds
    // IndexedRecords or fewer (m_indexed).
    std::vector<uint16_t> m_byFrontend;
    bool m_indexed = true;
    int32_t m_held = 0;
    // Names this list's index as it is now, among every list's (FrontendRuns).
    uint64_t m_indexStamp = 0;
    std::vector<SharedText> m_names;  // the user names of the records since the report began
    std::vector<AbsentOwnCopy> m_absentOwnCopies;  // the own copies the report named with files missing
};
