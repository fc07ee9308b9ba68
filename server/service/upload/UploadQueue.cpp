#include "UploadQueue.h"

#include <algorithm>

#include "UploadEvent_FrontendUpload.h"
#include "UploadQueueEntry.h"

bool UploadQueue::Remove(const Entry& entry) {
    const auto found = std::find(m_entries.begin(), m_entries.end(), entry);
    if (found == m_entries.end()) return false;
    m_entries.erase(found);
    return true;
}

std::vector<UploadQueue::Entry> UploadQueue::DropBatchUpToItsLast() {
    std::vector<Entry> dropped;
    while (!m_entries.empty() && !m_entries.front()->IsLastInBatch) {
        dropped.push_back(m_entries.front());
        m_entries.pop_front();
    }
    return dropped;
}

bool UploadQueue::HoldsVersion(int32_t FrontendVersionID) const {
    for (const auto& entry : m_entries) {
        auto deployment = std::dynamic_pointer_cast<UploadEvent_FrontendUpload>(entry->EventData);
        if (deployment && deployment->FrontendVersionID == FrontendVersionID) return true;
    }
    return false;
}
