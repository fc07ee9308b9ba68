/*
 * Stores groups, members and grants straight in the repository, then opens the window on them and
 * reads back its list, the activity log and the notices sent to the service. Rows stored before
 * OpenOnGroups are listed when it returns, while those added later need another UpdateGroups.
 * Editor steps must be handed to WithEditor before the call that opens the editor, because that
 * call blocks until it closes. Notices are counted from the start of the test, so a test that
 * awaits several passes a running total.
 */
#pragma once
// The main window on its Groups page, logged in to a scripted service end:
// helpers that store groups with members and grants, find a group's row, and
// drive the group editor while it is open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "FrontendsPageFixture.h"
#include "GlobalsServerRules.h"
#include "frmServerMainGroup.h"
#include "common/widgets/ModalHelper.h"

class GroupsPageFixture : public FrontendsPageFixture {
protected:
    // Grid columns count from 1, and column 1 holds the group's id, which the row helpers below
    // read.
    static constexpr int32_t NameColumn = 2, DetailsColumn = 4, IsBoldColumn = 5;

    int32_t AddGroup(const std::string& name, const std::string& windowsGroup = {}) {
        // A group without a system group gets null in WindowsGroupName, which sets it apart from a
        // bound one.
        Globals::ExecuteSQL("INSERT INTO Groups (GroupName, WindowsGroupName) VALUES (?, ?)",
                            {name, windowsGroup.empty() ? Jet::Value(Jet::Null{}) : Jet::Value(windowsGroup)});
        // The id is looked up by name, so a test must give each group a name of its own.
        return IdOf("SELECT GroupID FROM Groups WHERE GroupName = ?", name);
    }
    int32_t AddUser(const std::string& username, const std::string& fullName = {}) {
        Globals::ExecuteSQL("INSERT INTO Users (WindowsUsername, FullName) VALUES (?, ?)",
                            {username, fullName.empty() ? Jet::Value(Jet::Null{}) : Jet::Value(fullName)});
        return IdOf("SELECT UserID FROM Users WHERE WindowsUsername = ?", username);
    }
    int32_t AddWorkstation(const std::string& computer, const std::string& domain = {}, const std::string& ip = {}) {
        const auto orNull = [](const std::string& text) { return text.empty() ? Jet::Value(Jet::Null{}) : Jet::Value(text); };
        Globals::ExecuteSQL("INSERT INTO Workstations (ComputerName, DomainName, ClientIP) VALUES (?, ?, ?)",
                            {computer, orNull(domain), orNull(ip)});
        // Takes the highest id, so the computer's name need not be unique. This holds while new
        // rows get higher ids than older ones.
        return IdOf("SELECT max(WorkstationID) FROM Workstations", {});
    }
    void AddMembers(int32_t group, const std::vector<int32_t>& users, const std::vector<int32_t>& workstations) {
        for (int32_t user : users)
            Globals::ExecuteSQL("INSERT INTO GroupUsers (GroupID, UserID) VALUES (?, ?)", {int64_t{group}, int64_t{user}});
        for (int32_t ws : workstations)
            Globals::ExecuteSQL("INSERT INTO GroupWorkstations (GroupID, WorkstationID) VALUES (?, ?)",
                                {int64_t{group}, int64_t{ws}});
    }
    void Grant(int32_t frontend, int32_t group) {
        Globals::ExecuteSQL("INSERT INTO FrontendGroups (FrontendID, GroupID) VALUES (?, ?)",
                            {int64_t{frontend}, int64_t{group}});
    }
    static int32_t IdOf(const std::string& sql, const Jet::Value& param) {
        // A null param stands for a query without a placeholder, such as the max query in
        // AddWorkstation. To search for null itself, the condition has to be in the SQL.
        const Jet::Params params = Jet::IsNull(param) ? Jet::Params{} : Jet::Params{param};
        return static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery(sql, int64_t{0}, params)));
    }
    static int64_t CountOf(const std::string& sql) {
        return Jet::ToLong(Globals::GetSingleValueFromQuery(sql, int64_t{0}));
    }

    void OpenOnGroups() {
        OpenLoggedIn();
        m_window->tabMain->setCurrentIndex(frmServerMain::TabGroups);
        // The 0 asks for no particular group, so after this no row is current until a test selects
        // one.
        m_window->UpdateGroups(0);
    }
    GridControl* Groups() const { return m_window->grdGroups; }
    int32_t GroupRow(int32_t groupID) const {
        // Rows count from 1, which leaves 0 free to mean that the group is not listed.
        for (int32_t row = 1; row <= Groups()->RowCount(); ++row)
            if (Groups()->Value(row, 1).ToLong() == groupID) return row;
        return 0;
    }
    void SelectGroup(int32_t groupID) {
        const int32_t row = GroupRow(groupID);
        ASSERT_GT(row, 0) << "group " << groupID << " is not listed";
        CurrentRow::Set(*Groups(), row);
        m_window->UpdateEnabled();
    }
    int32_t CurrentGroup() const {
        const int32_t row = CurrentRow::Of(*Groups());
        // Gives 0 when no row is current, so a test should know that its expected id is above 0
        // before comparing.
        return row > 0 ? static_cast<int32_t>(Groups()->Value(row, 1).ToLong()) : 0;
    }
    // The activity log's entries that start with the text: (text, type).
    std::vector<std::pair<std::string, int64_t>> LogEntries(const std::string& start) const {
        std::vector<std::pair<std::string, int64_t>> entries;
        // The percent sign makes this a prefix search: "Group" finds added, modified and deleted
        // entries alike. The order by id puts the oldest entry first.
        auto rs = Globals::OpenRecordset(
            "SELECT LogText, LogEntryTypeID FROM ActivityLog WHERE LogText LIKE ? ORDER BY LogEntryID", {start + "%"});
        for (; !rs->IsEOF(); rs->MoveNext())
            entries.emplace_back(Jet::ToText(rs->Field(0)), Jet::ToLong(rs->Field(1)));
        rs->Close();
        return entries;
    }
    // Runs action on the group editor once it shows (from its own loop).
    void WithEditor(std::function<void(frmServerMainGroup&)> action) {
        // The action is captured by copy, since the parameter is gone by the time the editor
        // shows.
        OnNextModal([action](QWidget* modal) {
            auto* editor = qobject_cast<frmServerMainGroup*>(modal);
            ASSERT_NE(editor, nullptr) << "not the group editor";
            action(*editor);
        });
    }
    // The last FRONTEND_UPDATED's parameters once count of them were sent.
    std::vector<std::string> AwaitNotice(size_t count) {
        // The count must match exactly, so one notice too many fails as surely as one too few.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Sent("FRONTEND_UPDATED") == count; }, 10000));
        // Searched from the end, as other commands may have been received after the notice.
        for (auto it = m_service->received.rbegin(); it != m_service->received.rend(); ++it)
            if (it->command == "FRONTEND_UPDATED") return it->params;
        return {};
    }
};
