#pragma once
// What the service link asks of the window that holds it: the lists that show
// the live model re-read, the commands enabled again and the status strip
// rewritten. The main window implements it; tests put a recorder in its place.

class ServiceLinkHost {
public:
    virtual ~ServiceLinkHost() = default;

    // The frontends list re-read with its versions and current-users panes
    // (its instance counts come from the live model).
    virtual void RefreshFrontends() = 0;
    // The users list re-read (its state columns come from the live model).
    virtual void RefreshUsers() = 0;
    // The workstations list re-read (its state columns come from the live model).
    virtual void RefreshWorkstations() = 0;
    virtual void UpdateEnabled() = 0;
    virtual void UpdateStatus() = 0;
};
