/*
 * Stores instances as the map's general object type and casts them back on every read, so an entry
 * of another type reads as none.
 */
#include "RunningFrontends.h"

#include "ServerConnClientChildFE.h"

RunningFrontends::Instance RunningFrontends::Find(int32_t hWnd) const {
    return std::dynamic_pointer_cast<ServerConnClientChildFE>(m_instances.Item(hWnd));
}

// The handle is read here once, so hWnd must be set before the call.
void RunningFrontends::Put(const Instance& instance) { m_instances.Update(instance->hWnd, instance); }

RunningFrontends::Instance RunningFrontends::Take(int32_t hWnd) {
    Instance instance = Find(hWnd);
    if (instance) m_instances.Remove(hWnd);
    return instance;
}

std::vector<RunningFrontends::Instance> RunningFrontends::All() const {
    std::vector<Instance> instances;
    // The copied pointers keep each instance alive even if it leaves the map during the caller's
    // walk.
    for (int32_t i = 0; i < m_instances.Count(); ++i)
        if (auto instance = std::dynamic_pointer_cast<ServerConnClientChildFE>(m_instances.Items(i)))
            instances.push_back(std::move(instance));
    return instances;
}
