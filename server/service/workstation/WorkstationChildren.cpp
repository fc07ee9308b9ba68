/*
 * Keeps children in a map of generic objects and casts each back to its type on the way out. The
 * walks and the name search run over the snapshot Entries() takes, whose shared pointers keep a
 * child alive even if the map drops it meanwhile.
 */
#include "WorkstationChildren.h"

#include "ServerConnClientChild.h"
#include "Util.h"

WorkstationChildren::Child WorkstationChildren::Find(int32_t ChildID) const {
    // A failed cast gives null, the same answer as an absent child.
    return std::dynamic_pointer_cast<ServerConnClientChild>(m_children.Item(ChildID));
}

WorkstationChildren::Child WorkstationChildren::FindByUsername(const std::string& Username) const {
    for (const auto& [id, child] : Entries())
        if (child->Username == Username) return child;
    return nullptr;
}

void WorkstationChildren::Attach(int32_t ChildID, Child child) { m_children.Update(ChildID, std::move(child)); }

WorkstationChildren::Child WorkstationChildren::Detach(int32_t ChildID) {
    // Taken before the removal, since the map's pointer may be the last one.
    Child child = Find(ChildID);
    m_children.Remove(ChildID);
    return child;
}

std::vector<std::pair<int32_t, WorkstationChildren::Child>> WorkstationChildren::Entries() const {
    // One block (a workstation's ten or so children are walked several times a login).
    std::vector<std::pair<int32_t, Child>> entries;
    entries.reserve(static_cast<size_t>(m_children.Count()));
    for (int32_t i = 0; i < m_children.Count(); ++i)
        if (auto child = std::dynamic_pointer_cast<ServerConnClientChild>(m_children.Items(i)))
            entries.emplace_back(Util::toLong(m_children.Keys(i), 0), std::move(child));
    return entries;
}

std::vector<WorkstationChildren::Child> WorkstationChildren::All() const {
    std::vector<Child> children;
    children.reserve(static_cast<size_t>(m_children.Count()));
    for (auto& [id, child] : Entries()) children.push_back(std::move(child));
    return children;
}

// Comparing pointers, not just ids, also skips a replaced child: if visiting 3 attaches a new
// child under 5, neither the old 5 nor the new one is visited.
void WorkstationChildren::ForEach(const std::function<void(const Child&)>& visit) const {
    for (const auto& [id, child] : Entries())
        if (Find(id) == child) visit(child);
}

void WorkstationChildren::ForEachHelper(const std::function<void(const Child&)>& visit) const {
    ForEach([&](const Child& child) {
        // The type is read at the child's turn, not when the snapshot is taken.
        if (child->ChildType == ServerConnClientChild::TypeHelper) visit(child);
    });
}
