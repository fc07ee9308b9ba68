#pragma once
// Message boxes of the window under test, recorded and answered: each box's
// prompt and style is kept, and the answer is the one the test chose (the
// default button's when it chose none). The former provider comes back when
// the recorder goes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"

class PanelBoxRecorder {
public:
    struct Box {
        std::string prompt;
        int32_t style = 0;
    };

    PanelBoxRecorder() : m_former(Globals::Gui().ShowMessageBox) {
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t style, const std::string&, bool) {
            boxes.push_back({prompt, style});
            return answer != 0 ? answer : Globals::DefaultAnswer(style);
        };
    }
    ~PanelBoxRecorder() { Globals::Gui().ShowMessageBox = m_former; }
    PanelBoxRecorder(const PanelBoxRecorder&) = delete;
    PanelBoxRecorder& operator=(const PanelBoxRecorder&) = delete;

    std::vector<std::string> Prompts() const {
        std::vector<std::string> prompts;
        for (const Box& box : boxes) prompts.push_back(box.prompt);
        return prompts;
    }

    std::vector<Box> boxes;
    int32_t answer = 0;

private:
    std::function<int32_t(const std::string&, int32_t, const std::string&, bool)> m_former;
};
