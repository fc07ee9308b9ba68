#pragma once
// The main window on its Frontends page over a repository of the test's own,
// logged in to a scripted service end: helpers that store frontends (with a
// readable source database, so that their rows load) and versions, put
// running instances into the live model as the service would report them,
// and answer and record the message boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BoundGrid.h"
#include "CurrentRow.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "GridControl.h"
#include "WindowLinkFixture.h"
#include "clsServerMainFrontend.h"
#include "support/LoadableFrontend.h"

class FrontendsPageFixture : public WindowLinkFixture {
protected:
    struct Box {
        std::string prompt;
        int32_t buttons;
    };

    void SetUp() override {
        WindowLinkFixture::SetUp();
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t buttons, const std::string&, bool) {
            boxes.push_back({prompt, buttons});
            if (answers.empty()) return Globals::DefaultAnswer(buttons);
            const int32_t answer = answers.front();
            answers.pop_front();
            return answer;
        };
        Globals::ErrorDisplayHooks().ShowErrorDialog = [this](int32_t, const std::string& text, const std::string&,
                                                               const std::string&) { errors.push_back(text); };
        PrepareMachine();
        devFolder = m_root / "dev/";
        std::filesystem::create_directories(devFolder);
    }
    void TearDown() override {
        WindowLinkFixture::TearDown();
        Globals::Gui().ShowMessageBox = nullptr;
        Globals::ErrorDisplayHooks().ShowErrorDialog = nullptr;
    }

    // Opens the window, logs it in and waits until the link has settled.
    void OpenLoggedIn() {
        OpenWindow();
        LogIn();
        QApplication::processEvents();
    }

    // A frontend whose row loads: its own source folder with a database of
    // Access 2000's format. Answers its FrontendID.
    int32_t AddFrontend(const std::string& name, const std::string& iconFile = {}) {
        clsServerMainFrontend record =
            LoadableFrontend(devFolder, name, "Customers (ID INTEGER PRIMARY KEY, Name TEXT(50))");
        record.IconFile = iconFile;
        auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = 0");
        return record.SaveToRecordset(*rs, true);
    }
    // A frontend row that cannot load: its source database is missing.
    int32_t AddBrokenFrontend(const std::string& name) {
        const int32_t id = AddFrontend(name);
        std::filesystem::remove(devFolder + name + "/" + name + ".mdb");
        return id;
    }
    struct VersionSpec {
        VersionSpec(std::string number_, bool released_ = true, bool revoked_ = false,
                    std::string commitDate_ = "2026-03-04 05:06:07", std::string notes_ = {})
            : number(std::move(number_)), released(released_), revoked(revoked_), commitDate(std::move(commitDate_)),
              notes(std::move(notes_)) {}
        std::string number;
        bool released;
        bool revoked;
        std::string commitDate;  // "" for none
        std::string notes;       // release notes (HTML)
    };
    int32_t AddVersion(int32_t frontendID, const VersionSpec& spec) {
        Globals::ExecuteSQL(
            "INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber, Released, Revoked, CommitDate, "
            "VersionDescription) VALUES (?, ?, ?, ?, ?, ?)",
            {int64_t{frontendID}, spec.number, spec.released, spec.revoked,
             spec.commitDate.empty() ? Jet::Value(Jet::Null{}) : Jet::Value(Jet::Date{spec.commitDate}),
             spec.notes.empty() ? Jet::Value(Jet::Null{}) : Jet::Value(spec.notes)});
        return static_cast<int32_t>(
            Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT max(FrontendVersionID) FROM FrontendVersions", 0)));
    }

    // Workstation 7 with user "DOM\alice" (helper 2) on computer "PC-7".
    void ConnectWorkstation() {
        m_service->Send("WORKSTATION_CONNECT", {"7", "70", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "PC-7", "DOM",
                                                "fixed:10.0.0.1"});
        m_service->Send("HELPER_CONNECT", {"7", "2", "0", "20", "DOM\\alice", "Alice"});
    }
    // The service reports an instance of a frontend (age in milliseconds).
    void StartInstance(int32_t frontendID, int32_t versionID, int32_t hWnd, int64_t ageMs = 0) {
        const int32_t before = m_window->GetOpenFrontendInstances(frontendID).Count();
        m_service->Send("FRONTEND_START", {"7", "2", std::to_string(frontendID), std::to_string(versionID),
                                           std::to_string(hWnd), std::to_string(ageMs), "11", "/f/app.mdb"});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return m_window->GetOpenFrontendInstances(frontendID).Count() == before + 1; }, 10000));
    }

    // The list's row of a frontend, 0 when it is not listed.
    int32_t RowOf(int32_t frontendID) const {
        GridControl* grid = m_window->grdFrontends;
        for (int32_t row = 1; row <= grid->RowCount(); ++row)
            if (grid->Value(row, 1).ToLong() == frontendID) return row;
        return 0;
    }
    void Select(int32_t frontendID) {
        const int32_t row = RowOf(frontendID);
        ASSERT_GT(row, 0) << "frontend " << frontendID << " is not listed";
        CurrentRow::Set(*m_window->grdFrontends, row);
    }
    std::string Cell(GridControl* grid, int32_t row, int32_t column) const {
        const Variant value = grid->Value(row, column);
        return value.IsNull() || value.IsEmpty() ? std::string() : value.ToString();
    }
    size_t Sent(const std::string& command) const { return m_service->Count(command); }

    std::string devFolder;
    std::deque<int32_t> answers;
    std::vector<Box> boxes;
    std::vector<std::string> errors;
};
