#include "ReportedCopies.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "RepositoryMemo.h"

namespace {
// Gone records below this many are left in place whatever the list holds.
constexpr int32_t PackAtGone = 16;

// The snapshot of a walk, in a buffer of the thread's that keeps its room
// from walk to walk: a workstation's hundred handles take more than a
// kilobyte, and a fresh block of that size at each of the several walks of
// a login made the allocator tidy and search its whole heap, a cost that grew
// with the number of workstations. A walk inside a walk (a visit's work may
// walk again) takes a buffer of its own. The handles go when the walk ends,
// so that no record is held outside the list after it.
class Snapshot {
public:
    Snapshot() : m_records(t_shared.inUse ? m_own : t_shared.records) {
        if (UsesThreadBuffer()) t_shared.inUse = true;
    }
    ~Snapshot() {
        m_records.clear();
        if (UsesThreadBuffer()) t_shared.inUse = false;
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    std::vector<ReportedCopies::Record>& Records() { return m_records; }
    // Visits the records taken that the list still holds.
    void VisitHeld(const ReportedCopies& list, const std::function<void(const ReportedCopies::Record&)>& visit) const {
        for (const ReportedCopies::Record& record : m_records)
            if (list.Holds(record)) visit(record);
    }

private:
    struct Shared {
        std::vector<ReportedCopies::Record> records;
        bool inUse = false;
    };
    static thread_local Shared t_shared;
    std::vector<ReportedCopies::Record> m_own;
    std::vector<ReportedCopies::Record>& m_records;
    bool UsesThreadBuffer() const { return &m_records == &t_shared.records; }
};
thread_local Snapshot::Shared Snapshot::t_shared;

// Every index of every list gets a stamp of its own, never given twice: runs
// built for one index cannot answer for another list, nor for a later index
// of the same list, whichever thread changed or ended it.
uint64_t NextIndexStamp() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Visits the records at the positions [first, last), in that order or from
// the last, each reached through recordAt: a frontend's run is read the same
// way through the thread's runs and through the list's own index.
template <typename Position, typename RecordAt, typename Visit>
void VisitRun(Position first, Position last, bool fromLast, RecordAt&& recordAt, Visit&& visit) {
    if (fromLast) {
        for (Position at = last; at != first;) visit(recordAt(--at));
    } else {
        for (Position at = first; at != last; ++at) visit(recordAt(at));
    }
}
}  // namespace

// The records of one list's index by frontend, in the index's order, and
// where each frontend's run of them begins. The decision asks for one
// frontend's records of a user several times for each user and frontend of
// a workstation (hundreds of lookups a login), and each lookup searched the
// index by halves, every step through the storage's blocks: built once for
// the list that asks, the runs answer from a short list of frontends and
// reach each record directly. The thread keeps the runs of the last list it
// asked about (the decision works through one workstation at a time) until
// that list's index changes. Only what is read through the index is kept:
// whether a record is held is asked of the record itself at each visit.
struct ReportedCopies::FrontendRuns {
    uint64_t stamp = 0;                             // the index they were built from; 0: none
    std::vector<ServerConnClient_CurFE*> records;   // in the index's order
    std::vector<std::pair<int32_t, uint32_t>> starts;  // each frontend and where its run begins, in order
    bool walking = false;                           // a visit of these runs is under way

    static FrontendRuns& OfThisThread() {
        static thread_local FrontendRuns runs;
        return runs;
    }

    void Build(const ReportedCopies& list) {
        Storage& storage = *list.m_storage;
        records.resize(list.m_byFrontend.size());
        starts.clear();
        for (size_t at = 0; at < records.size(); ++at) {
            ServerConnClient_CurFE* record = &storage[list.m_byFrontend[at]];
            records[at] = record;
            if (starts.empty() || starts.back().first != record->FrontendID)
                starts.emplace_back(record->FrontendID, static_cast<uint32_t>(at));
        }
        stamp = list.m_indexStamp;
    }

    // The frontend's run as [begin, end) of records.
    std::pair<size_t, size_t> Find(int32_t FrontendID) const {
        const auto run = std::lower_bound(starts.begin(), starts.end(), FrontendID,
                                          [](const std::pair<int32_t, uint32_t>& start, int32_t id) { return start.first < id; });
        if (run == starts.end() || run->first != FrontendID) return {0, 0};
        return {run->second, run + 1 == starts.end() ? records.size() : (run + 1)->second};
    }

    // Marks a visit under way for its length, so that a lookup of another
    // list inside it does not build over the runs being walked.
    class Walk {
    public:
        explicit Walk(FrontendRuns& runs) : m_runs(runs), m_was(std::exchange(runs.walking, true)) {}
        ~Walk() { m_runs.walking = m_was; }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

    private:
        FrontendRuns& m_runs;
        bool m_was;
    };
};

ReportedCopies::ReportedCopies() : m_storage(std::make_shared<Storage>()), m_indexStamp(NextIndexStamp()) {}

ReportedCopies::ReportedCopies(ReportedCopies&& other) noexcept
    : m_storage(std::exchange(other.m_storage, std::make_shared<Storage>())),
      m_byFrontend(std::exchange(other.m_byFrontend, {})),
      m_indexed(std::exchange(other.m_indexed, true)),
      m_held(std::exchange(other.m_held, 0)),
      m_indexStamp(NextIndexStamp()),
      m_names(std::move(other.m_names)),
      m_absentOwnCopies(std::move(other.m_absentOwnCopies)) {
    other.IndexChanged();
}

ReportedCopies& ReportedCopies::operator=(ReportedCopies&& other) noexcept {
    if (this == &other) return *this;
    Clear();
    std::swap(m_storage, other.m_storage);
    std::swap(m_byFrontend, other.m_byFrontend);
    std::swap(m_indexed, other.m_indexed);
    std::swap(m_held, other.m_held);
    std::swap(m_names, other.m_names);
    std::swap(m_absentOwnCopies, other.m_absentOwnCopies);
    IndexChanged();
    other.IndexChanged();
    return *this;
}

void ReportedCopies::IndexChanged() { m_indexStamp = NextIndexStamp(); }

void ReportedCopies::Clear() {
    for (auto& record : *m_storage) record.SetHeld(false);
    // Records held outside keep the old storage; the list starts a new one.
    if (m_storage.use_count() == 1) m_storage->clear();
    else m_storage = std::make_shared<Storage>();
    m_byFrontend.clear();
    m_indexed = true;
    IndexChanged();
    m_held = 0;
    m_names.clear();
    m_absentOwnCopies.clear();
}

void ReportedCopies::ReportEnded() {
    // A storage made to fit may lay its records elsewhere.
    if (m_storage.use_count() == 1) {
        m_storage->shrink_to_fit();
        IndexChanged();
    }
    m_byFrontend.shrink_to_fit();
    m_names.shrink_to_fit();
    m_absentOwnCopies.shrink_to_fit();
}

SharedText ReportedCopies::NameOf(const std::string& Username) {
    if (Username.empty()) return {};
    for (const SharedText& name : m_names)
        if (name == Username) return name;
    m_names.emplace_back(Username);
    return m_names.back();
}

const SharedText* ReportedCopies::KnownName(const std::string& Username) const {
    static const SharedText workstations;
    if (Username.empty()) return &workstations;
    for (const SharedText& name : m_names)
        if (name == Username) return &name;
    return nullptr;
}

void ReportedCopies::Forget(ServerConnClient_CurFE& record) {
    record.SetHeld(false);
    --m_held;
}

void ReportedCopies::PackWhenWorthIt() {
    const auto gone = static_cast<int32_t>(m_storage->size()) - m_held;
    if (gone < PackAtGone || gone < m_held || m_storage.use_count() != 1) return;
    std::erase_if(*m_storage, [](const ServerConnClient_CurFE& record) { return !record.Held(); });
    m_storage->shrink_to_fit();
    IndexAll();
}

void ReportedCopies::IndexAll() {
    IndexChanged();
    const Storage& storage = *m_storage;
    m_indexed = storage.size() <= IndexedRecords;
    if (!m_indexed) {
        std::vector<uint16_t>().swap(m_byFrontend);
        return;
    }
    m_byFrontend.resize(storage.size());
    for (size_t i = 0; i < storage.size(); ++i) m_byFrontend[i] = static_cast<uint16_t>(i);
    std::stable_sort(m_byFrontend.begin(), m_byFrontend.end(), [&](uint16_t a, uint16_t b) {
        return storage[a].FrontendID < storage[b].FrontendID;
    });
}

std::pair<std::vector<uint16_t>::const_iterator, std::vector<uint16_t>::const_iterator> ReportedCopies::PositionsOf(
    int32_t FrontendID) const {
    const Storage& storage = *m_storage;
    const auto first = std::partition_point(m_byFrontend.begin(), m_byFrontend.end(),
                                            [&](uint16_t at) { return storage[at].FrontendID < FrontendID; });
    const auto last = std::partition_point(first, m_byFrontend.end(),
                                           [&](uint16_t at) { return storage[at].FrontendID == FrontendID; });
    return {first, last};
}

template <typename Visit>
void ReportedCopies::VisitFrontend(int32_t FrontendID, bool fromLast, Visit&& visit) const {
    Storage& storage = *m_storage;
    if (!m_indexed) {
        const auto visitOne = [&](ServerConnClient_CurFE& record) {
            if (record.FrontendID == FrontendID) visit(record);
        };
        if (fromLast) std::for_each(storage.rbegin(), storage.rend(), visitOne);
        else std::for_each(storage.begin(), storage.end(), visitOne);
        return;
    }
    FrontendRuns& runs = FrontendRuns::OfThisThread();
    if (runs.stamp != m_indexStamp && !runs.walking) runs.Build(*this);
    if (runs.stamp != m_indexStamp) {
        // Inside a visit of another list's runs: this list searches its index.
        const auto [first, last] = PositionsOf(FrontendID);
        VisitRun(first, last, fromLast, [&](auto at) -> ServerConnClient_CurFE& { return storage[*at]; }, visit);
        return;
    }
    const auto [first, last] = runs.Find(FrontendID);
    const FrontendRuns::Walk walk(runs);
    VisitRun(first, last, fromLast, [&](size_t at) -> ServerConnClient_CurFE& { return *runs.records[at]; }, visit);
}

void ReportedCopies::AddReported(int32_t FrontendID, int32_t FrontendVersionID, const std::string& Username,
                                 int32_t FileCount_Total, int32_t FileCount_Current) {
    if (Username.empty() && FileCount_Current != FileCount_Total) {
        m_absentOwnCopies.push_back({FrontendID, FrontendVersionID, FileCount_Total, FileCount_Current});
        return;
    }
    Add(FrontendID, FrontendVersionID, Username, FileCount_Total, FileCount_Current);
}

ReportedCopies::Record ReportedCopies::Add(int32_t FrontendID, int32_t FrontendVersionID, const std::string& Username,
                                           int32_t FileCount_Total, int32_t FileCount_Current) {
    PackWhenWorthIt();
    if (Username.empty())
        std::erase_if(m_absentOwnCopies, [&](const AbsentOwnCopy& c) { return c.FrontendVersionID == FrontendVersionID; });
    ServerConnClient_CurFE& record = m_storage->emplace_back();
    record.FrontendID = FrontendID;
    record.FrontendVersionID = FrontendVersionID;
    record.Username = NameOf(Username);
    record.FileCount_Total = FileCount_Total;
    record.FileCount_Current = FileCount_Current;
    record.SetHeld(true);
    ++m_held;
    // The newest record: last of its frontend's positions.
    if (m_storage->size() > IndexedRecords) IndexAll();
    else if (m_indexed) {
        m_byFrontend.insert(PositionsOf(FrontendID).second, static_cast<uint16_t>(m_storage->size() - 1));
        IndexChanged();
    }
    return Handle(record);
}

void ReportedCopies::MarkTemplateRewritten(int32_t FrontendVersionID) {
    for (auto& record : *m_storage)
        if (record.Held() && record.FrontendVersionID == FrontendVersionID && record.Username.empty())
            record.FileCount_Current = 0;
}

bool ReportedCopies::CompleteTemplate(int32_t FrontendID, int32_t FrontendVersionID, int32_t FileCount_Total,
                                      int32_t FileCount_Current) {
    Record record = Find(FrontendVersionID, "");
    const bool held = record != nullptr;
    if (!held) record = Add(FrontendID, FrontendVersionID, "", 0, 0);
    record->FileCount_Total = FileCount_Total;
    record->FileCount_Current = FileCount_Current;
    if (record->FrontendID != FrontendID) {
        record->FrontendID = FrontendID;
        IndexAll();
    }
    return held;
}

ReportedCopies::Record ReportedCopies::Find(int32_t FrontendVersionID, const std::string& Username) const {
    const SharedText* name = KnownName(Username);
    if (!name) return nullptr;
    for (auto& record : *m_storage)
        if (record.Held() && record.FrontendVersionID == FrontendVersionID && record.Username.Is(*name))
            return Handle(record);
    return nullptr;
}

ReportedCopies::Record ReportedCopies::Best(int32_t FrontendID, const std::string& Username, bool OnlyReleased,
                                            bool IgnoreRevoked) const {
    const SharedText* name = KnownName(Username);
    if (!name) return nullptr;
    ServerConnClient_CurFE* best = nullptr;
    VisitFrontend(FrontendID, false, [&](ServerConnClient_CurFE& record) {
        if (!record.Held() || !record.Username.Is(*name)) return;
        if (best && record.FrontendVersionID <= best->FrontendVersionID) return;
        if (OnlyReleased || IgnoreRevoked) {
            const RepositoryMemo::VersionRow version = RepositoryMemo::Version(record.FrontendVersionID);
            if (!version.exists) return;
            if (OnlyReleased && !version.released) return;
            if (IgnoreRevoked && version.revoked) return;
        }
        best = &record;
    });
    return best ? Handle(*best) : nullptr;
}

bool ReportedCopies::Holds(const Record& record) const {
    // A record is made by one list and never joins another: its mark says
    // whether it is still in this one.
    return record && record->Held();
}

bool ReportedCopies::Remove(int32_t FrontendVersionID, const std::string& Username) {
    const SharedText* name = KnownName(Username);
    bool anyComplete = false;
    for (auto& record : *m_storage) {
        if (!name) break;
        if (!record.Held() || record.FrontendVersionID != FrontendVersionID || !record.Username.Is(*name)) continue;
        if (record.FileCount_Current == record.FileCount_Total) anyComplete = true;
        Forget(record);
    }
    PackWhenWorthIt();
    return anyComplete;
}

void ReportedCopies::RemoveFrontend(int32_t FrontendID, const std::string& Username) {
    const SharedText* name = KnownName(Username);
    if (!name) return;
    for (auto& record : *m_storage)
        if (record.Held() && record.FrontendID == FrontendID && record.Username.Is(*name)) Forget(record);
    PackWhenWorthIt();
}

std::vector<std::pair<int32_t, std::string_view>> ReportedCopies::CopiesNamed() const {
    std::vector<std::pair<int32_t, std::string_view>> named;
    named.reserve(static_cast<size_t>(m_held) + m_absentOwnCopies.size());
    for (const auto& record : *m_storage)
        if (record.Held()) named.emplace_back(record.FrontendVersionID, record.Username.str());
    for (const AbsentOwnCopy& copy : m_absentOwnCopies) named.emplace_back(copy.FrontendVersionID, std::string_view());
    return named;
}

bool ReportedCopies::Remove(const Record& record) {
    if (!Holds(record)) return false;
    Forget(*record);
    return true;
}

void ReportedCopies::ForEach(const std::function<void(const Record&)>& visit) const {
    Snapshot walk;
    std::vector<Record>& snapshot = walk.Records();
    snapshot.reserve(static_cast<size_t>(m_held));
    for (auto& record : *m_storage)
        if (record.Held()) snapshot.push_back(Handle(record));
    walk.VisitHeld(*this, visit);
}

void ReportedCopies::ForEachFromLast(int32_t FrontendID, const std::string& Username,
                                     const std::function<void(const Record&)>& visit) const {
    const SharedText* name = KnownName(Username);
    if (!name) return;
    Snapshot walk;
    std::vector<Record>& snapshot = walk.Records();
    VisitFrontend(FrontendID, true, [&](ServerConnClient_CurFE& record) {
        if (record.Held() && record.Username.Is(*name)) snapshot.push_back(Handle(record));
    });
    walk.VisitHeld(*this, visit);
}

void ReportedCopies::ForEachFromLast(const std::function<void(const Record&)>& visit) const {
    Snapshot walk;
    std::vector<Record>& snapshot = walk.Records();
    snapshot.reserve(static_cast<size_t>(m_held));
    for (auto record = m_storage->rbegin(); record != m_storage->rend(); ++record)
        if (record->Held()) snapshot.push_back(Handle(*record));
    walk.VisitHeld(*this, visit);
}
