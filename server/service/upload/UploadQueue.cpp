/*
 * Keeps one workstation's waiting files in a deque that is absent while nothing is queued, so
 * Remove, DropBatchUpToItsLast and HoldsVersion test Empty() before they dereference it.
 */
#include "UploadQueue.h"

#include <algorithm>

#include "UploadEvent_FrontendUpload.h"
#include "UploadQueueEntry.h"

void UploadQueue::Add(Entry entry) {
    if (!m_entries) m_entries = std::make_unique<std::deque<Entry>>();
    m_entries->push_back(std::move(entry));
}

void UploadQueue::ReleaseWhenEmpty() {
    if (m_entries && m_entries->empty()) m_entries.reset();
}

bool UploadQueue::Remove(const Entry& entry) {
    if (Empty()) return false;
    const auto found = std::find(m_entries->begin(), m_entries->end(), entry);
    if (found == m_entries->end()) return false;
    m_entries->erase(found);
    ReleaseWhenEmpty();
    return true;
}

std::vector<UploadQueue::Entry> UploadQueue::DropBatchUpToItsLast() {
    std::vector<Entry> dropped;
    // With A, B, C (last in its batch) and D queued, A and B are returned and C becomes first;
    // when the front entry already ends its batch, nothing leaves.
    while (!Empty() && !m_entries->front()->IsLastInBatch) {
        dropped.push_back(m_entries->front());
        m_entries->pop_front();
    }
    ReleaseWhenEmpty();
    return dropped;
}

bool UploadQueue::HoldsVersion(int32_t FrontendVersionID) const {
    if (Empty()) return false;
    for (const auto& entry : *m_entries) {
        // Null when EventData is of another type; such an entry is passed over.
        auto deployment = std::dynamic_pointer_cast<UploadEvent_FrontendUpload>(entry->EventData);
        if (deployment && deployment->FrontendVersionID == FrontendVersionID) return true;
    }
    return false;
}
