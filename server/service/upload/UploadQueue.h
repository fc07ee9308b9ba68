#pragma once
// The files waiting to be pushed to one workstation, first to last. The
// first entry is the one being sent while a transfer runs, and it stays
// first until the handling of its end is finished. A batch is the run of
// entries up to and including one marked IsLastInBatch; a deployment queues
// one batch.
//
// Entries are removed by identity, never by position: an entry that is no
// longer queued when its handling ends (the queue was emptied meanwhile) is
// simply not found.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class UploadQueueEntry;

class UploadQueue {
public:
    using Entry = std::shared_ptr<UploadQueueEntry>;

    int32_t Count() const { return m_entries ? static_cast<int32_t>(m_entries->size()) : 0; }
    bool Empty() const { return Count() == 0; }
    void Add(Entry entry);
    // The entry being sent, or the next to be; none when the queue is empty.
    Entry First() const { return Empty() ? nullptr : m_entries->front(); }
    // The entry leaves the queue; false when it was not queued.
    bool Remove(const Entry& entry);
    // After a failed transfer: the entries before the end of the first
    // batch leave the queue and are returned in order; the batch's last
    // entry stays first. With no such entry every entry leaves.
    std::vector<Entry> DropBatchUpToItsLast();
    // Entries go without reports.
    void Clear() { m_entries.reset(); }

    // An entry of a deployment of this version is queued (the one being
    // sent included).
    bool HoldsVersion(int32_t FrontendVersionID) const;

private:
    // Made by the first entry and dropped with the last: a queue holds
    // nothing between deployments, and an empty deque still holds a block.
    void ReleaseWhenEmpty();
    std::unique_ptr<std::deque<Entry>> m_entries;
};
