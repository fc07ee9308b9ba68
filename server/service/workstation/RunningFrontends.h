#pragma once
// The frontend instances one user's process reports running, by the window
// handle of each. At most one instance per handle; the order of a walk is
// the order of the map's slots.
//
// Instances are found by handle or walked as a snapshot, so no caller holds
// a position in the map while it sends. Announcing an instance's start and
// end is the caller's work: the map only holds them.

#include <cstdint>
#include <memory>
#include <vector>

#include "LongObjectMap.h"

class ServerConnClientChildFE;

class RunningFrontends {
public:
    using Instance = std::shared_ptr<ServerConnClientChildFE>;

    int32_t Count() const { return m_instances.Count(); }
    // None when no instance runs under that handle.
    Instance Find(int32_t hWnd) const;
    // The instance under its handle, in place of any earlier one.
    void Put(const Instance& instance);
    // The instance under the handle leaves the map and is returned; none
    // (and nothing changes) when there is none.
    Instance Take(int32_t hWnd);
    void Clear() { m_instances.Clear(); }
    // A snapshot, in the map's order.
    std::vector<Instance> All() const;

private:
    LongObjectMap m_instances;  // hWnd -> ServerConnClientChildFE
};
