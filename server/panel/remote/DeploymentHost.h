#pragma once
// What a client deployment run needs of the window that shows it: a place for
// its log lines, and a moment now and then to let the window repaint and its
// Cancel button answer while the run waits for a workstation.

#include <string>

class DeploymentHost {
public:
    virtual ~DeploymentHost() = default;
    // One line of the run's log (an empty text is a blank line).
    virtual void AddLog(const std::string& text) = 0;
    // Lets pending window events run; called at least every 100 ms while a
    // file travels or a command runs on a workstation.
    virtual void KeepResponsive() = 0;
};
