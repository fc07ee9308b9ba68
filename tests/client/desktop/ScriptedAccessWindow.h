#pragma once
// An Access main window played by the test: whether it exists, whether it
// obeys each way of closing, and the order of what the dialog asked of it.

#include <memory>
#include <string>
#include <vector>

#include "AccessMainWindow.h"

struct ScriptedAccess {
    bool exists = true;
    bool obeysClose = true;
    bool obeysQuit = true;
    std::vector<std::string> calls;  // "close", "quit", "terminate"
};

class ScriptedAccessWindow : public AccessMainWindow {
public:
    explicit ScriptedAccessWindow(std::shared_ptr<ScriptedAccess> script)
        : AccessMainWindow(4711, 4711), m_script(std::move(script)) {}
    bool Exists() const override { return m_script->exists; }
    bool RequestClose() override { return Act("close", m_script->obeysClose); }
    bool Quit() override { return Act("quit", m_script->obeysQuit); }
    bool Terminate() override { return Act("terminate", true); }

private:
    bool Act(const std::string& what, bool obeys) {
        if (!m_script->exists) return false;
        m_script->calls.push_back(what);
        if (obeys) m_script->exists = false;
        return true;
    }
    std::shared_ptr<ScriptedAccess> m_script;
};
