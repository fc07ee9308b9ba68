// The frontend editor over a repository of the test's own, its file dialogs
// scripted and its boxes answered through the message-box hook: a new
// frontend from its source file, the shortcut names, the Access versions,
// enabling, OK's checks and questions, and what another panel changed or
// deleted while the editor was open.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QTreeView>

#include "AddRemoveList.h"
#include "BrowseForFile.h"
#include "BrowseForFolder.h"
#include "Dialogs.h"
#include "FrontendsPageFixture.h"
#include "LongVectorList.h"
#include "UtilForms.h"
#include "common/widgets/ModalHelper.h"
#include "GridControl.h"
#include "HTMLEdit.h"
#include "frmServerMainFrontend.h"

namespace {
// Runs the frontend editor dialog against real rows and checks what it shows, what it asks and
// what it stores. A test takes one of two ways. It may build the editor itself and call Prepare,
// which loads a record without a modal loop. Or it hands WithEditor an action and then opens the
// editor through m_window, which runs the action inside the modal call and returns the saved id,
// or 0 after a cancel. WithEditor therefore has to come before the opening call. Picked files,
// help requests, box answers and shown boxes pass through fixture members that a test sets
// beforehand or reads afterwards.
class FrontendEditorTest : public FrontendsPageFixture {
protected:
    // The base sets up first, because the hooks and the log-in build on it. OpenLoggedIn comes
    // last, so that both hooks are in place before the panel opens and no real file dialog or help
    // page can appear.
    void SetUp() override {
        FrontendsPageFixture::SetUp();
        // The request is recorded before the answer is chosen, so a cancelled dialog counts too.
        // An empty nextFile gives an empty list, which the editor takes as Cancel; otherwise the
        // list holds that one path.
        Dialogs::SetFileDialog([this](const Dialogs::FileRequest& request) {
            fileRequests.push_back(request);
            return nextFile.empty() ? std::vector<std::string>{} : std::vector<std::string>{nextFile};
        });
        // Only the file name of the page is kept, so the expected text does not depend on where
        // the help is installed: a page ".../frontends.html" with the anchor "general" becomes
        // "frontends.html#general".
        Globals::Gui().ShowHelpPage = [this](const std::string& page, const std::string& anchor) {
            help.push_back(std::filesystem::path(page).filename().string() + "#" + anchor);
            return true;
        };
        OpenLoggedIn();
    }
    // Both hooks capture this fixture and live outside it. They are cleared before the base goes
    // down, or a later call would reach into a fixture that no longer exists.
    void TearDown() override {
        Globals::Gui().ShowHelpPage = nullptr;
        Dialogs::SetFileDialog(nullptr);
        FrontendsPageFixture::TearDown();
    }
    // An Access 97 database in a folder of its own under the test's folder.
    std::string MakeSource(const std::string& name) {
        // Folder and file share the name, so MakeSource("Orders") gives Orders/Orders.mdb under
        // the test's folder. The tests use this to tell the source folder the editor derives from
        // one file from that of another.
        const std::string folder = m_root / name;
        std::filesystem::create_directories(folder);
        auto db = Jet::Database::Create(folder + "/" + name + ".mdb");
        db->ExecuteScript("CREATE TABLE T (ID INTEGER PRIMARY KEY)");
        // The editor takes the Access version of a source from the file itself. With this value
        // the first two entries of its version list are disabled.
        db->AppendProperty("AccessVersion", Jet::FieldType::Text, std::string("07.53"));
        // Closed before the path is handed out, so that the editor opens a finished file on which
        // the test holds nothing.
        db->Close();
        return folder + "/" + name + ".mdb";
    }
    // Only arms the action for the next modal window; the caller opens the editor afterwards. The
    // action is captured by value because it runs after this method has returned. What the action
    // itself captures by reference must live until the opening call is over, which holds for
    // locals of the same test.
    void WithEditor(std::function<void(frmServerMainFrontend&)> action) {
        OnNextModal([action](QWidget* modal) {
            auto* editor = qobject_cast<frmServerMainFrontend*>(modal);
            ASSERT_NE(editor, nullptr) << "not the frontend editor";
            action(*editor);
            // An editor still open here was refused by OK or never confirmed. Rejecting it ends
            // the modal call with 0, which would otherwise wait on. A failed ASSERT inside the
            // action returns only from the action, so this line closes the editor then as well.
            // After a successful OK the editor is hidden and its result stands.
            if (editor->isVisible()) editor->reject();
        });
    }
    // Gives the entries whose text begins with start, oldest first, each with its type. The start
    // may be short on purpose: Log("Frontend") matches added and modified entries alike, so an
    // empty result shows that neither was written.
    std::vector<std::pair<std::string, int64_t>> Log(const std::string& start) const {
        std::vector<std::pair<std::string, int64_t>> entries;
        auto rs = Globals::OpenRecordset(
            "SELECT LogText, LogEntryTypeID FROM ActivityLog WHERE LogText LIKE ? ORDER BY LogEntryID", {start + "%"});
        for (; !rs->IsEOF(); rs->MoveNext()) entries.emplace_back(Jet::ToText(rs->Field(0)), Jet::ToLong(rs->Field(1)));
        rs->Close();
        return entries;
    }
    // Reads the first value of any query, not just a count. The tests also fetch ids with it; the
    // zero is the fallback when no row matches, which is why such an id is checked to be above 0
    // before use.
    static int64_t CountOf(const std::string& sql) { return Jet::ToLong(Globals::GetSingleValueFromQuery(sql, int64_t{0})); }
    // One flag per entry in list order, so a single comparison covers the whole list and its
    // length.
    static std::vector<bool> Enabled(LongVectorList& list) {
        std::vector<bool> flags;
        for (int32_t i = 0; i < list.ItemCount(); ++i) flags.push_back(list.ItemEnabled(i));
        return flags;
    }
    // Kept apart from Enabled because the two are independent: a stored record can show an entry
    // that is disabled and still checked.
    static std::vector<bool> Checked(LongVectorList& list) {
        std::vector<bool> flags;
        for (int32_t i = 0; i < list.ItemCount(); ++i) flags.push_back(list.ItemChecked(i));
        return flags;
    }

    // Every request that reached the scripted dialog, in order, including those answered with
    // Cancel.
    std::vector<Dialogs::FileRequest> fileRequests;
    // The path the scripted dialog picks. It is not used up: each later dialog gets the same file
    // until a test changes it.
    std::string nextFile;
    std::vector<std::string> help;  // page#anchor
};

TEST_F(FrontendEditorTest, ACancelledSourceDialogOpensNoEditorAndSavesNothing) {
    frmServerMainFrontend editor(m_window);
    // No row has the id 0, so the recordset is empty and the true marks a new frontend. The source
    // file is asked for before the editor appears. With nextFile still empty the call returns at
    // once, so no action has to be armed.
    const int32_t result = editor.ShowModal(Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = 0"), true);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(fileRequests.size(), 1u);
    EXPECT_EQ(fileRequests[0].title, "Select Source Access Database Frontend File (*.mdb, *.mde, *.adp, *.ade)");
    EXPECT_EQ(fileRequests[0].owner, m_window);
    // Each "|" of the source box's filter separates: two entries, the databases first.
    EXPECT_EQ(fileRequests[0].nameFilters,
              (std::vector<std::string>{"Microsoft Access Databases (*.mdb;*.mde;*.adp;*.ade) (*.mdb *.mde *.adp *.ade)",
                                        "All Files (*.*) (*)"}));
    EXPECT_EQ(fileRequests[0].selectedFilter, 0);
    EXPECT_FALSE(editor.isVisible());
    EXPECT_EQ(CountOf("SELECT count(*) FROM Frontends"), 0);
    EXPECT_TRUE(Log("Frontend").empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FrontendEditorTest, ANewFrontendTakesItsNamesFromTheSourceAndIsOfferedForPublishing) {
    nextFile = MakeSource("Orders");
    answers = {Globals::MsgBoxAnswer::No};  // publish now?
    WithEditor([&](frmServerMainFrontend& editor) {
        EXPECT_EQ(editor.windowTitle(), "New Frontend");
        EXPECT_EQ(editor.txtSourcePath->Path(), (m_root / "Orders") + "/");
        for (QLineEdit* box : {editor.txtName, editor.txtDesktopIconName, editor.txtMenuIconName})
            EXPECT_EQ(box->text(), "Orders") << box->objectName().toStdString();
        EXPECT_TRUE(editor.chkDesktopIcon->isChecked());
        EXPECT_TRUE(editor.chkMenuIcon->isChecked());
        EXPECT_TRUE(editor.optDestinationLocation[1]->isChecked());
        EXPECT_EQ(editor.arlGroups->SelectedIDs().Count(), 1);
        EXPECT_EQ(editor.arlGroups->SelectedIDs().Item(0), GlobalsServer::EveryoneGroupID());
        // Made by Access 97: the two older versions are disabled and, just picked, unchecked.
        EXPECT_EQ(Enabled(*editor.lstAccessVersions), (std::vector<bool>{false, false, true, true, true, true}));
        EXPECT_EQ(Checked(*editor.lstAccessVersions), (std::vector<bool>{false, false, true, true, true, true}));
        // The current row is the first enabled entry: rows 0 and 1 are disabled, so it is 2.
        EXPECT_EQ(editor.lstAccessVersions->Row(), 2);
        editor.cmdOK->click();
    });
    m_window->NewFrontend();

    const auto id = static_cast<int32_t>(
        CountOf("SELECT FrontendID FROM Frontends WHERE FrontendName = 'Orders'"));
    // The id is 0 if nothing was saved. The first recorded error is then printed, as the cause
    // lies inside the modal call.
    ASSERT_GT(id, 0) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(Log("Frontend added: "), (std::vector<std::pair<std::string, int64_t>>{{"Frontend added: Orders", 6}}));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().prompt, "Do you want to publish the initial version of \"Orders\" now?");
    EXPECT_EQ(CurrentRow::Of(*m_window->grdFrontends), RowOf(id));
    // The notice travels to the service on its own time, so the test waits for it rather than
    // reading at once. Its only parameter is the id of the new frontend.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sent("FRONTEND_UPDATED") == 1; }, 10000));
    EXPECT_EQ(m_service->received.back().params, std::vector<std::string>{std::to_string(id)});
}

TEST_F(FrontendEditorTest, ShortcutNamesFollowTheNameUntilEditedAndAPickedFileKeepsTheFolder) {
    nextFile = MakeSource("Orders");
    const std::string other = MakeSource("Other");
    frmServerMainFrontend editor(m_window);
    // A new record asks for its source inside Prepare, so nextFile has to be set before this call.
    ASSERT_TRUE(editor.Prepare(Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = 0"), true));
    editor.txtName->setText("Sales Orders");
    EXPECT_EQ(editor.txtDesktopIconName->text(), "Sales Orders");
    EXPECT_EQ(editor.txtMenuIconName->text(), "Sales Orders");
    // Editing a shortcut name ends the following for that box alone. After the next change of the
    // name to "Orders 2" the desktop name goes along, while the menu name keeps "Sales\Orders".
    editor.txtMenuIconName->setText("Sales\\Orders");
    editor.txtName->setText("Orders 2");
    EXPECT_EQ(editor.txtDesktopIconName->text(), "Orders 2");
    EXPECT_EQ(editor.txtMenuIconName->text(), "Sales\\Orders");
    // The picked file lies in the folder Other, yet the source folder stays Orders and the name
    // stays as typed: only the first pick for a new frontend fills these in.
    editor.txtSourceFilename->SetFilename(other);
    EXPECT_EQ(editor.txtSourcePath->Path(), (m_root / "Orders") + "/");
    EXPECT_EQ(editor.txtName->text(), "Orders 2");
}

TEST_F(FrontendEditorTest, TipsBreakAtTheBar) {
    frmServerMainFrontend editor(m_window);
    nextFile = MakeSource("Orders");
    ASSERT_TRUE(editor.Prepare(Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = 0"), true));
    // One line break means a tip of two lines; the five below mean six.
    EXPECT_EQ(editor.txtMenuIconName->toolTip().count('\n'), 1);
    EXPECT_EQ(editor.chkOnDemandUpdate->toolTip().count('\n'), 5);
    EXPECT_FALSE(editor.chkOnDemandUpdate->toolTip().contains('|'));
    // This box hands its text back with the bar still in it, so here the bar is expected, not a
    // line break.
    EXPECT_EQ(editor.txtSourcePath->ToolTipText2(),
              "The directory where new releases are developed.|The source file must be inside this directory.");
}

TEST_F(FrontendEditorTest, AStoredRecordKeepsItsOlderVersionsCheckedAndAMissingSourceEnablesAll) {
    const int32_t id = AddFrontend("Stored");  // an Access 2000 source
    // The four stored ids are the first four entries of the list. The Access 2000 source disables
    // the first three, so entries 0 to 2 end up disabled but checked. A newly picked source would
    // have unchecked them; a stored choice must not change merely because the record was opened.
    Globals::ExecuteSQL("UPDATE Frontends SET AllowedAccessVersions = '2,7,8,9' WHERE FrontendID = ?", {int64_t{id}});
    frmServerMainFrontend editor(m_window);
    ASSERT_TRUE(editor.Prepare(Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{id}}), false));
    EXPECT_EQ(editor.windowTitle(), "Edit Frontend");
    EXPECT_EQ(Enabled(*editor.lstAccessVersions), (std::vector<bool>{false, false, false, true, true, true}));
    EXPECT_EQ(Checked(*editor.lstAccessVersions), (std::vector<bool>{true, true, true, true, false, false}));
    // A file that is no database enables every version.
    const std::string text = m_root / "notes.mdb";
    std::ofstream(text) << "not a database";
    editor.txtSourceFilename->SetFilename(text);
    EXPECT_EQ(Enabled(*editor.lstAccessVersions), std::vector<bool>(6, true));
}

TEST_F(FrontendEditorTest, EnablingFollowsTheOptionAndTheShortcutBoxes) {
    nextFile = MakeSource("Orders");
    frmServerMainFrontend editor(m_window);
    ASSERT_TRUE(editor.Prepare(Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = 0"), true));
    editor.txtCustomDestinationLocation->setText("/opt/orders");
    // The custom box is enabled with option 3 alone. The loop passes through 1 and 2 first, so the
    // text checked after it has survived being disabled, and it ends on 3, so the record read at
    // the end of the test uses the custom folder.
    for (int option : {1, 2, 3}) {
        editor.optDestinationLocation[option]->setChecked(true);
        EXPECT_EQ(editor.txtCustomDestinationLocation->isEnabled(), option == 3) << option;
        EXPECT_EQ(Util::GetCheckedOption(editor.optDestinationLocation), option);
    }
    EXPECT_EQ(editor.txtCustomDestinationLocation->text(), "/opt/orders");
    struct Case {
        bool desktop, menu;
    };
    // All four combinations: each name box follows its own check box, while icon file and preview
    // need either of them. With only the menu shortcut on, the desktop name is disabled but the
    // icon stays enabled. Disabling never clears the name.
    for (const Case& c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        editor.chkDesktopIcon->setChecked(c.desktop);
        editor.chkMenuIcon->setChecked(c.menu);
        EXPECT_EQ(editor.txtDesktopIconName->isEnabled(), c.desktop);
        EXPECT_EQ(editor.txtMenuIconName->isEnabled(), c.menu);
        EXPECT_EQ(editor.txtIconFile->Enabled(), c.desktop || c.menu);
        EXPECT_EQ(editor.picIconPreview->isEnabled(), c.desktop || c.menu);
        EXPECT_EQ(editor.txtDesktopIconName->text(), "Orders");
    }
    EXPECT_EQ(editor.Data().CustomDestinationLocation, "/opt/orders");
}

TEST_F(FrontendEditorTest, OKShowsTheFirstFailingCheckWithItsControlForward) {
    const int32_t id = AddFrontend("Checked");
    // One way to fail a single check: the field as the record names it, the change that spoils it,
    // and the index of the tab that has to come forward.
    struct Case {
        const char* field;
        std::function<void(frmServerMainFrontend&)> spoil;
        int tab;
    };
    const std::vector<Case> cases = {
        {"Name", [](frmServerMainFrontend& e) { e.txtName->clear(); }, 0},
        {"SourcePath", [](frmServerMainFrontend& e) { e.txtSourcePath->SetPath("/no/such/folder/"); }, 1},
        {"MDWPath", [](frmServerMainFrontend& e) { e.txtMDWFile->SetFilename("/no/such.mdw"); }, 1},
        {"CustomDestinationLocation",
         [](frmServerMainFrontend& e) {
             // The custom folder has to be chosen first; an empty location is an error only with
             // this option.
             e.optDestinationLocation[3]->setChecked(true);
             e.txtCustomDestinationLocation->clear();
         },
         1},
        {"DesktopIconName", [](frmServerMainFrontend& e) { e.txtDesktopIconName->setText("a/b"); }, 0},
        {"IconFile", [](frmServerMainFrontend& e) { e.txtIconFile->SetFilename("/no/icon.png"); }, 0},
    };
    for (const Case& c : cases) {
        // Each case opens the editor anew on the same stored record, so only its own field is
        // wrong. Clearing the boxes lets the count of one below hold for every case.
        boxes.clear();
        WithEditor([&](frmServerMainFrontend& editor) {
            c.spoil(editor);
            editor.cmdOK->click();
            ASSERT_EQ(boxes.size(), 1u) << c.field;
            EXPECT_EQ(boxes[0].buttons, Globals::MsgBoxStyle::Critical) << c.field;
            EXPECT_EQ(boxes[0].prompt, editor.Data().ErrorMessage(false)) << c.field;
            EXPECT_EQ(editor.tabMain->currentIndex(), c.tab) << c.field;
            QWidget* control = editor.ControlByFieldName(c.field);
            ASSERT_NE(control, nullptr) << c.field;
            QWidget* focus = editor.focusWidget();
            // Some of these controls are made of several widgets, and the focus then sits on a
            // child, so an ancestor of the focused widget counts as well.
            EXPECT_TRUE(focus == control || control->isAncestorOf(focus)) << c.field;
            EXPECT_TRUE(editor.isVisible());
        });
        EXPECT_EQ(m_window->OpenFrontendEditor(id), 0) << c.field;
    }
    EXPECT_TRUE(Log("Frontend").empty());
}

TEST_F(FrontendEditorTest, PermissionsChangedAsksOnlyWhenASetChanged) {
    const int32_t id = AddFrontend("Perms");
    Globals::ExecuteSQL("INSERT INTO Groups (GroupName) VALUES ('Sales')");
    const auto sales = static_cast<int32_t>(CountOf("SELECT GroupID FROM Groups WHERE GroupName = 'Sales'"));
    Globals::ExecuteSQL("INSERT INTO FrontendGroups (FrontendID, GroupID) VALUES (?, ?)", {int64_t{id}, int64_t{sales}});
    const std::string question =
        "Changes to permissions for for frontends takes effect immediately.\r\n\r\n"
        "Are you sure you want to apply these permission changes now?";
    // The same ids in another order: no question.
    WithEditor([&](frmServerMainFrontend& editor) {
        EXPECT_EQ(editor.arlGroups->SelectedIDs().Count(), 2);
        editor.cmdOK->click();
    });
    EXPECT_EQ(m_window->OpenFrontendEditor(id), id);
    EXPECT_TRUE(boxes.empty());
    // The workstations changed: asked; No keeps the dialog and the change.
    Globals::ExecuteSQL("INSERT INTO Workstations (ComputerName) VALUES ('PC07')");
    answers = {Globals::MsgBoxAnswer::No};
    WithEditor([&](frmServerMainFrontend& editor) {
        QApplication::processEvents();
        LongVector chosen;
        chosen.Add(static_cast<int32_t>(CountOf("SELECT max(WorkstationID) FROM Workstations")));
        // Replaces the picker: the chosen workstation is added both to the selected and to the
        // available ids. The list keeps this function, so it holds its own copy of chosen. Nothing
        // changes until Refresh calls it.
        editor.arlWorkstations->LookupIDs = [chosen](LongVector& selected, LongVector& all) {
            selected.Append(chosen), all.Append(chosen);
        };
        editor.arlWorkstations->Refresh();
        EXPECT_TRUE(editor.AnyPermissionsChanged());
        editor.cmdOK->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].prompt, question);
        EXPECT_EQ(boxes[0].buttons, Globals::MsgBoxStyle::YesNo | Globals::MsgBoxStyle::Exclamation);
        EXPECT_TRUE(editor.isVisible());
        EXPECT_EQ(editor.arlWorkstations->SelectedIDs().Count(), 1);
    });
    EXPECT_EQ(m_window->OpenFrontendEditor(id), 0);
    // No left the change in the dialog only; the cancel that followed dropped it, so no row was
    // written.
    EXPECT_EQ(CountOf("SELECT count(*) FROM FrontendWorkstations"), 0);
}

TEST_F(FrontendEditorTest, ADuplicateNameIsRefusedOnTheFirstTab) {
    AddFrontend("Taken");
    const int32_t id = AddFrontend("Mine");
    WithEditor([&](frmServerMainFrontend& editor) {
        // Starts away from the first tab; otherwise the switch back to it could not be seen.
        editor.tabMain->setCurrentIndex(3);
        editor.txtName->setText("Taken");
        editor.cmdOK->click();
        ASSERT_EQ(boxes.size(), 1u) << (errors.empty() ? "" : errors[0]);
        EXPECT_EQ(boxes[0].prompt,
                  "The frontend name \"Taken\" already exists.\r\n\r\nPlease enter a unique name for this frontend.");
        EXPECT_EQ(boxes[0].buttons, Globals::MsgBoxStyle::Critical);
        EXPECT_EQ(editor.tabMain->currentIndex(), 0);
        EXPECT_EQ(editor.focusWidget(), editor.txtName);
    });
    EXPECT_EQ(m_window->OpenFrontendEditor(id), 0);
    EXPECT_EQ(CountOf("SELECT count(*) FROM Frontends WHERE FrontendName = 'Taken'"), 1);
    EXPECT_TRUE(Log("Frontend").empty());
}

TEST_F(FrontendEditorTest, WhatAnotherPanelChangedMeanwhileStands) {
    const int32_t id = AddFrontend("Shared");
    const int32_t revoked = AddVersion(id, {"1.0"});
    const int32_t forced = AddVersion(id, {"1.1"});
    WithEditor([&](frmServerMainFrontend& editor) {
        // These three updates run after the editor has loaded its record, so its copy still holds
        // the old flags. OK must store the edited notes without writing those old flags back.
        Globals::ExecuteSQL("UPDATE FrontendVersions SET Revoked = ? WHERE FrontendVersionID = ?", {true, int64_t{revoked}});
        Globals::ExecuteSQL("UPDATE FrontendVersions SET RequiredUpdate = ? WHERE FrontendVersionID = ?", {true, int64_t{forced}});
        Globals::ExecuteSQL("UPDATE Frontends SET IsAvailable = ? WHERE FrontendID = ?", {false, int64_t{id}});
        editor.txtNotes->setPlainText("edited while another panel worked");
        editor.cmdOK->click();
    });
    EXPECT_EQ(m_window->OpenFrontendEditor(id), id);
    EXPECT_EQ(CountOf("SELECT count(*) FROM FrontendVersions WHERE Revoked <> 0 AND FrontendVersionID = " +
                      std::to_string(revoked)), 1);
    EXPECT_EQ(CountOf("SELECT count(*) FROM FrontendVersions WHERE RequiredUpdate <> 0 AND FrontendVersionID = " +
                      std::to_string(forced)), 1);
    EXPECT_EQ(CountOf("SELECT count(*) FROM Frontends WHERE IsAvailable = 0 AND FrontendID = " + std::to_string(id)), 1);
    EXPECT_EQ(Jet::ToText(Globals::GetSingleValueFromQuery("SELECT FrontendNotes FROM Frontends WHERE FrontendID = ?",
                                                           std::string(), {int64_t{id}})),
              "edited while another panel worked");
    ASSERT_EQ(boxes.size(), 1u);
    // The user is told, with an information box and no question, and the save still goes through
    // as a single modified entry.
    EXPECT_EQ(boxes[0].prompt, frmServerMainFrontend::ChangedElsewhereText);
    EXPECT_EQ(boxes[0].buttons, Globals::MsgBoxStyle::Information);
    EXPECT_EQ(Log("Frontend modified: "), (std::vector<std::pair<std::string, int64_t>>{{"Frontend modified: Shared", 6}}));
}

TEST_F(FrontendEditorTest, AFrontendDeletedMeanwhileIsAddedAgainWithoutVersions) {
    const int32_t id = AddFrontend("Gone");
    AddVersion(id, {"1.0"});
    WithEditor([&](frmServerMainFrontend& editor) {
        // Versions and groups go before the frontend itself, so that no step leaves rows pointing
        // at a missing frontend.
        Globals::ExecuteSQL("DELETE FROM FrontendVersions WHERE FrontendID = ?", {int64_t{id}});
        Globals::ExecuteSQL("DELETE FROM FrontendGroups WHERE FrontendID = ?", {int64_t{id}});
        Globals::ExecuteSQL("DELETE FROM Frontends WHERE FrontendID = ?", {int64_t{id}});
        editor.cmdOK->click();
    });
    const int32_t saved = m_window->OpenFrontendEditor(id);
    ASSERT_GT(saved, 0) << (errors.empty() ? "" : errors[0]);
    // The frontend comes back as a new row with an id of its own, not under the old one. Its
    // versions, still held by the open editor, must not be written again.
    EXPECT_NE(saved, id);
    EXPECT_EQ(CountOf("SELECT count(*) FROM Frontends WHERE FrontendName = 'Gone'"), 1);
    EXPECT_EQ(CountOf("SELECT count(*) FROM FrontendVersions"), 0);
    EXPECT_EQ(Log("Frontend added: "), (std::vector<std::pair<std::string, int64_t>>{{"Frontend added: Gone", 6}}));
}

TEST_F(FrontendEditorTest, HelpAsksTheTabsAnchorAndEscapeCancels) {
    const int32_t id = AddFrontend("Helped");
    WithEditor([&](frmServerMainFrontend& editor) {
        // F1 is pressed once on each of the five tabs, so the list compared below proves both the
        // anchor of each tab and that no request came twice.
        for (int tab = 0; tab < 5; ++tab) {
            editor.tabMain->setCurrentIndex(tab);
            QTest::keyClick(&editor, Qt::Key_F1);
        }
        QTest::keyClick(&editor, Qt::Key_Escape);
    });
    EXPECT_EQ(m_window->OpenFrontendEditor(id), 0);
    EXPECT_EQ(help, (std::vector<std::string>{"frontends.html#general", "frontends.html#paths",
                                                 "frontends.html#permissions", "frontends.html#display",
                                                 "frontends.html#advanced"}));
}

TEST_F(FrontendEditorTest, EnterInTheLockOutMessageStaysThereAndPressesOKOnceTheFocusLeaves) {
    const int32_t id = AddFrontend("Locked");
    // These outlive the action because they are checked after the editor has closed. Their start
    // values fail the test if the action leaves early: false is not true, and 0 is not 0 + 1.
    bool stayedOpen = false;
    int paragraphsBefore = 0, paragraphsAfter = 0;
    // Keyboard focus is given only in an active window, so the test waits for activation before it
    // sets the focus.
    WithEditor([&](frmServerMainFrontend& editor) {
        editor.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
        editor.tabMain->setCurrentIndex(4);
        editor.txtUnavailableMessage->setFocus();
        // The focus lands once the switch of tabs has settled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor.txtUnavailableMessage->hasFocus(); }, 5000));
        paragraphsBefore = editor.txtUnavailableMessage->document()->blockCount();
        QTest::keyClick(editor.txtUnavailableMessage, Qt::Key_Return);
        // Return adds one paragraph to the text. Had the key reached the OK button instead, the
        // count would be unchanged and the editor closed.
        paragraphsAfter = editor.txtUnavailableMessage->document()->blockCount();
        stayedOpen = editor.isVisible();
        // Out of the message, Enter is OK's again.
        editor.tabMain->setCurrentIndex(0);
        editor.txtName->setFocus();
        QTest::keyClick(editor.txtName, Qt::Key_Return);
    });
    EXPECT_EQ(m_window->OpenFrontendEditor(id), id) << (errors.empty() ? "" : errors[0]);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(paragraphsAfter, paragraphsBefore + 1) << "Enter went to the message";
}

TEST_F(FrontendEditorTest, ShiftTabLeavesEachPermissionListForTheOneBefore) {
    const int32_t id = AddFrontend("Focused");
    WithEditor([&](frmServerMainFrontend& editor) {
        editor.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
        editor.tabMain->setCurrentIndex(2);
        struct Case {
            AddRemoveList* from;
            QWidget* to;
        };
        // Walks the chain backwards: workstations lead to users, users to groups, and groups, the
        // first list, to the tab bar's widget.
        for (const Case& c : {Case{editor.arlGroups, editor.tabMain}, Case{editor.arlUsers, editor.arlGroups},
                              Case{editor.arlWorkstations, editor.arlUsers}}) {
            SCOPED_TRACE(c.from->objectName().toStdString());
            // The keys go to the view inside the list, as it holds the focus while a user works in
            // the grid. For the same reason the focus may afterwards rest on a child of the
            // expected widget.
            QWidget* view = c.from->Grid().View();
            view->setFocus();
            // The focus lands once the switch of tabs has settled.
            ASSERT_TRUE(QTest::qWaitFor([view] { return view->hasFocus(); }, 5000));
            QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            EXPECT_TRUE(focused == c.to || c.to->isAncestorOf(focused))
                << "focus on " << focused->metaObject()->className() << " " << focused->objectName().toStdString();
            // Leaving a list must not turn the page, even where the focus moves to the tab widget.
            EXPECT_EQ(editor.tabMain->currentIndex(), 2);
        }
    });
    EXPECT_EQ(m_window->OpenFrontendEditor(id), 0);
}

// The editor opens as tall as its tallest page needs: every page shows its
// controls whole, and no height is added that the fixed rows of General and
// Paths would only leave empty.
TEST_F(FrontendEditorTest, OpensAsTallAsItsTallestPageNeeds) {
    const int32_t id = AddFrontend("Sized");
    frmServerMainFrontend editor(m_window);
    ASSERT_TRUE(editor.Prepare(Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{id}}), false));
    editor.show();
    for (int tab = 0; tab < editor.tabMain->count(); ++tab) {
        // A page gets its final size only when it is current and its layout has run, so events are
        // processed before measuring.
        editor.tabMain->setCurrentIndex(tab);
        QApplication::processEvents();
        const QWidget* page = editor.tabMain->widget(tab);
        EXPECT_GE(page->height(), page->minimumSizeHint().height()) << editor.tabMain->tabText(tab).toStdString();
    }
    // The upper bound to the page checks above: those fail if the editor is too low for a page,
    // this one if it is taller than its own minimum.
    EXPECT_LE(editor.height(), editor.minimumSizeHint().height());
}

// The preview draws the icon over its whole inner area; disabled, every
// second diagonal in the button-face colour, so that the icon looks greyed.
TEST_F(FrontendEditorTest, TheIconPreviewIsHatchedOverItsWholeAreaWhileDisabled) {
    const std::string icon = m_root / "red.png";
    // One plain colour makes every pixel of the preview a yes or no: red is icon, anything else is
    // not.
    QImage red(32, 32, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(icon)));
    const int32_t id = AddFrontend("Iconic", icon);
    frmServerMainFrontend editor(m_window);
    ASSERT_TRUE(editor.Prepare(Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{id}}), false));
    struct Case {
        bool shortcuts;
        std::string iconFile;
        const char* expected;  // "icon", "hatched" or "empty"
    };
    // The last case repeats the first, so that the preview is also seen to return to the plain
    // icon after being hatched and empty.
    for (const Case& c : {Case{true, icon, "icon"}, Case{false, icon, "hatched"}, Case{false, "", "empty"},
                          Case{true, icon, "icon"}}) {
        SCOPED_TRACE(std::string(c.expected) + (c.shortcuts ? " with shortcuts" : " without shortcuts"));
        editor.txtIconFile->SetFilename(c.iconFile);
        editor.chkDesktopIcon->setChecked(c.shortcuts);
        // With the menu shortcut off, the desktop box alone decides whether the preview is
        // enabled.
        editor.chkMenuIcon->setChecked(false);
        const QImage shown = editor.picIconPreview->grab().toImage();
        const QRect inner = editor.picIconPreview->contentsRect();
        // Guards against an area so small that the loops below would compare next to nothing and
        // still pass.
        ASSERT_GE(inner.width(), 8);
        int wrong = 0;
        QPoint firstWrong;
        for (int y = inner.top(); y <= inner.bottom(); ++y) {
            for (int x = inner.left(); x <= inner.right(); ++x) {
                const bool isRed = shown.pixelColor(x, y) == QColor(Qt::red);
                const std::string expected = c.expected;
                // Hatched, a pixel stays red where x + y is odd: (3, 4) gives 7 and is red, (4, 4)
                // gives 8 and is covered. The coordinates count from the corner of the whole
                // widget, not of the inner area.
                const bool wanted = expected == "icon" || (expected == "hatched" && (x + y) % 2 == 1);
                // The counter rises only on a mismatch, and the position is stored only for the
                // first one. The message can thus name one pixel while the total covers the whole
                // area.
                if (isRed != wanted && wrong++ == 0) firstWrong = QPoint(x, y);
            }
        }
        EXPECT_EQ(wrong, 0) << "first at " << firstWrong.x() << "," << firstWrong.y() << " of " << inner.width()
                            << "x" << inner.height();
    }
}
}  // namespace
