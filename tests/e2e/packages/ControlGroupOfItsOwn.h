#pragma once
// A control group of its own for a process a test starts, in each hierarchy
// systemd tracks processes by (the unified one, and the named v1 one of a
// hybrid host). systemd-nspawn --keep-unit puts its container in the group it
// was started in: two containers started from one group share every unit's
// group (a stop in one then counts and kills what the other put in its
// unit), so each container starts in a group of its own. Made beside the
// test process's own groups; when it goes, what still runs in it is killed
// and it is removed with what was made below it.

#include <functional>
#include <string>
#include <vector>

class ControlGroupOfItsOwn {
public:
    ControlGroupOfItsOwn();
    ~ControlGroupOfItsOwn();
    ControlGroupOfItsOwn(const ControlGroupOfItsOwn&) = delete;
    ControlGroupOfItsOwn& operator=(const ControlGroupOfItsOwn&) = delete;

    // False (with Why()) when a group could not be made or entered.
    bool Made() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }

    // Runs start with this process in the group, so that what it starts
    // begins there, then puts this process back in its own groups.
    void StartIn(const std::function<void()>& start);

private:
    struct Hierarchy {
        std::string own;    // the test process's group (a folder)
        std::string group;  // the group of its own beside it
    };
    static bool Enter(const std::string& group);
    std::vector<Hierarchy> m_hierarchies;
    std::string m_why;
};
