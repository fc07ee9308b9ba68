#pragma once
// The user-side processes attached through one workstation (its children:
// users' helpers and client windows), by the ChildID the workstation gave
// each. At most one child per ChildID; the order of a walk is the order of
// the map's slots.
//
// Children are found by ChildID or user name, or walked as a snapshot, so
// no caller holds a position in the map while it sends. Ending a child is
// the caller's work: the map only lets it go.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LongObjectMap.h"

class ServerConnClientChild;

class WorkstationChildren {
public:
    using Child = std::shared_ptr<ServerConnClientChild>;

    int32_t Count() const { return m_children.Count(); }
    // None when no child has that ChildID.
    Child Find(int32_t ChildID) const;
    // The first child of that user, helper or client window (the name
    // compares exactly, letter case included); none when there is none.
    Child FindByUsername(const std::string& Username) const;

    // The child under its ChildID, in place of any earlier one.
    void Attach(int32_t ChildID, Child child);
    // The child under ChildID leaves the map and is returned; none when
    // there was none.
    Child Detach(int32_t ChildID);
    void Clear() { m_children.Clear(); }

    // Every child, in the map's order, taken now.
    std::vector<Child> All() const;
    // Walks the children (or the helpers only) attached when the walk
    // begins, in the map's order; a child that has left the map meanwhile
    // (by the walk's own work, or every child when the link closed inside a
    // send) is skipped.
    void ForEach(const std::function<void(const Child&)>& visit) const;
    void ForEachHelper(const std::function<void(const Child&)>& visit) const;

private:
    std::vector<std::pair<int32_t, Child>> Entries() const;

    LongObjectMap m_children;  // ChildID -> ServerConnClientChild
};
