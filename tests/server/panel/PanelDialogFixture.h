/*
 * Replaces the panel's ways out, message boxes and the link to workstations, with lambdas that
 * work on the fixture's own containers. A test fills these containers first, with Connect and
 * queued answers, runs a dialog, and then reads what was recorded. The box provider is global and
 * has to be removed in TearDown, while the window calls live in a member and go with the fixture.
 */
#pragma once
// The workstation and close dialogs over a repository of the test's own,
// with a scripted main window: its live workstations, the requests it was
// asked to send (and whether the link takes them), and the boxes shown with
// the answers the test chose.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "GlobalsDatabase.h"
#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "MainWindowFixture.h"
#include "PanelWindowAccess.h"
#include "ServerMain_ConnWorkstation.h"

class PanelDialogFixture : public MainWindowFixture {
protected:
    struct Box {
        std::string prompt;
        std::string title;
        int32_t style;
    };

    void SetUp() override {
        MainWindowFixture::SetUp();
        PrepareRepository();
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t style, const std::string& title,
                                               bool) {
            boxes.push_back({prompt, title, style});
            // The box is recorded before its answer is picked. With answers {7, 6} the first box
            // gets 7, the second 6, and a third the default for its style.
            if (answers.empty()) return Globals::DefaultAnswer(style);
            const int32_t answer = answers.front();
            answers.pop_front();
            return answer;
        };
        access.GetWorkstationByWorkstationID = [this](int32_t id) -> std::shared_ptr<ServerMain_ConnWorkstation> {
            // The first match wins if an id was connected twice; an unknown id gives null.
            for (auto& ws : live)
                if (ws->WorkstationID == id) return ws;
            return nullptr;
        };
        access.SendData = [this](const std::string&, const std::string& cmd, const std::vector<std::string>& params) {
            // The command comes first, then its parameters: "X" with {"5", "1"} is kept as {"X",
            // "5", "1"}. It is kept even when linkTakes is false, so refused requests can be
            // checked too.
            std::vector<std::string> message = {cmd};
            message.insert(message.end(), params.begin(), params.end());
            sent.push_back(message);
            return linkTakes;
        };
    }

    void TearDown() override {
        // The provider captures this fixture, so it is dropped before the base class tears down.
        Globals::Gui().ShowMessageBox = nullptr;
        MainWindowFixture::TearDown();
    }

    std::shared_ptr<ServerMain_ConnWorkstation> Connect(int32_t workstationID, int32_t clientID,
                                                        const std::string& method) {
        auto ws = std::make_shared<ServerMain_ConnWorkstation>();
        ws->WorkstationID = workstationID;
        ws->ClientID = clientID;
        ws->DiscoverMethod = method;
        // The caller and the list share one object, so later changes to it show up in the lookup.
        live.push_back(ws);
        return ws;
    }

    static void Run(const std::string& sql, const Jet::Params& params = {}) { Globals::ExecuteSQL(sql, params); }

    std::vector<std::string> Prompts() const {
        std::vector<std::string> prompts;
        for (const auto& box : boxes) prompts.push_back(box.prompt);
        return prompts;
    }

    PanelWindowAccess access;
    std::vector<std::shared_ptr<ServerMain_ConnWorkstation>> live;
    std::vector<std::vector<std::string>> sent;
    bool linkTakes = true;
    std::vector<Box> boxes;
    std::deque<int32_t> answers;
};
