// The open, save and folder dialogs: what each call asks of the dialog
// provider, what it returns and logs; the filter conversion; the real Qt
// dialog once with the Access filter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <optional>
#include <string>
#include <vector>

#include "CommonDialogModule.h"
#include "Dialogs.h"
#include "ScriptedDialogs.h"
#include "mBrowseForFolder.h"
#include "support/FileText.h"

namespace {

const std::string kNul(1, '\0');
const std::string kAccessFilter =
    "Microsoft Access Databases (*.mdb;*.mde;*.adp;*.ade)|*.mdb;*.mde;*.adp;*.ade|All Files (*.*)|*.*";

std::string Nuls(std::string text)
{
    for (char& c : text) {
        if (c == '|') c = '\0';
    }
    return text;
}

using CommonDialogTest = ScriptedDialogs;

}  // namespace

TEST_F(CommonDialogTest, OpenAndSaveLogTheirCallAndResult)
{
    fileAnswer = {"/data/app.mdb"};
    EXPECT_EQ("/data/app.mdb", CommonDialogModule::dlgOpen(nullptr, "Pick", Nuls("Text|*.txt"), 1, "/data/", "x.txt"));
    fileAnswer.clear();
    EXPECT_EQ("", CommonDialogModule::dlgOpen(nullptr, "Pick", "", 1, "/data/"));
    EXPECT_EQ("", CommonDialogModule::dlgSave(nullptr, "Keep", Nuls("Text|*.txt|"), 1, "/data/", "y.txt"));
    const std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("[GUI] Common Dialog Open: Pick Text|*.txt /data/ x.txt\r\n"));
    EXPECT_NE(std::string::npos, log.find("[GUI] Common Dialog Open: /data/app.mdb\r\n"));
    EXPECT_NE(std::string::npos, log.find("[GUI] Common Dialog Open: <Cancelled>\r\n"));
    EXPECT_NE(std::string::npos, log.find("[GUI] Common Dialog Save: Keep Text|*.txt| /data/ y.txt\r\n"));
    EXPECT_NE(std::string::npos, log.find("[GUI] Common Dialog Save: <Cancelled>\r\n"));
    ASSERT_EQ(3u, fileRequests.size());
    EXPECT_EQ("x.txt", fileRequests[0].fileName);
    EXPECT_EQ("/data/", fileRequests[0].directory);
    EXPECT_FALSE(fileRequests[0].save);
    EXPECT_TRUE(fileRequests[2].save);
}

TEST_F(CommonDialogTest, FiltersBecomeQtNameFilters)
{
    struct Case {
        std::string filter;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {"All Files (*.*) (*)"}},
        {Nuls(kAccessFilter) + kNul,
         {"Microsoft Access Databases (*.mdb;*.mde;*.adp;*.ade) (*.mdb *.mde *.adp *.ade)", "All Files (*.*) (*)"}},
        {Nuls("Logs|*.log;*.txt|") + kNul, {"Logs (*.log *.txt)"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, CommonDialogModule::QtNameFilters(c.filter));
    CommonDialogModule::dlgOpen(nullptr, "", Nuls(kAccessFilter), 2, "");
    CommonDialogModule::dlgOpen(nullptr, "", "", 0, "");
    ASSERT_EQ(2u, fileRequests.size());
    EXPECT_EQ(1, fileRequests[0].selectedFilter);
    EXPECT_EQ(std::vector<std::string>{"All Files (*.*) (*)"}, fileRequests[1].nameFilters);
}

TEST_F(CommonDialogTest, SaveAsksBeforeOverwritingOnlyWhenAsked)
{
    CommonDialogModule::dlgSave(nullptr, "", kNul, 1, "", "", "", false);
    CommonDialogModule::dlgSave(nullptr, "", kNul, 1, "", "", "", true);
    ASSERT_EQ(2u, fileRequests.size());
    for (const auto& request : fileRequests) {
        QFileDialog dialog;
        Dialogs::ConfigureFileDialog(dialog, request);
        EXPECT_EQ(!request.confirmOverwrite, dialog.testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(QFileDialog::AcceptSave, dialog.acceptMode());
    }
    EXPECT_FALSE(fileRequests[0].confirmOverwrite);
    EXPECT_TRUE(fileRequests[1].confirmOverwrite);
}

TEST_F(CommonDialogTest, MultipleSelectionGivesRawOrConvertedLists)
{
    fileAnswer = {"/dir/a.txt", "/dir/b.txt"};
    EXPECT_EQ("/dir/a.txt" + kNul + "/dir/b.txt", CommonDialogModule::dlgOpen(nullptr, "", "", 1, "/dir/", "", "", true, true));
    EXPECT_EQ("/dir" + kNul + "a.txt" + kNul + "b.txt" + kNul + kNul,
              CommonDialogModule::dlgOpen(nullptr, "", "", 1, "/dir/", "", "", true, false));
    fileAnswer = {"/dir/a.txt"};
    EXPECT_EQ("/dir/a.txt", CommonDialogModule::dlgOpen(nullptr, "", "", 1, "/dir/", "", "", true, true));
    EXPECT_EQ("/dir/a.txt" + kNul + kNul, CommonDialogModule::dlgOpen(nullptr, "", "", 1, "/dir/", "", "", true, false));
    EXPECT_TRUE(fileRequests[0].multiSelect);
}

TEST(CommonDialogModule, FastParseAndGetToken)
{
    struct Case {
        std::string text;
        int16_t index;
        std::string expected;
    } cases[] = {{"a,b,c", 0, "a"}, {"a,b,c", 1, "b"}, {"a,b,c", 2, "c"}, {"a,b,c", 3, ""},
                 {"abc", 0, "abc"}, {"a,,c", 1, ""},   {"a,b", -1, ""}};
    for (const Case& c : cases) EXPECT_EQ(c.expected, CommonDialogModule::FastParse(c.text, c.index, ",")) << c.index;

    std::string text = "a|b";
    EXPECT_EQ("a", CommonDialogModule::GetToken(text, "|"));
    EXPECT_EQ("b", text);
    EXPECT_EQ("b", CommonDialogModule::GetToken(text, "|"));
    EXPECT_EQ("", text);
}

TEST_F(CommonDialogTest, FolderResultsEndWithASlash)
{
    struct Case {
        std::optional<std::string> chosen;
        std::string expected;
    } cases[] = {{"/srv/data", "/srv/data/"}, {"/srv/data/", "/srv/data/"}, {"/", "/"}, {std::nullopt, ""}};
    for (const Case& c : cases) {
        folderAnswer = c.chosen;
        EXPECT_EQ(c.expected, mBrowseForFolder::dlgFolder(nullptr, "Where", "Pick", "/srv/", 0, 1, true));
    }
    ASSERT_EQ(4u, folderRequests.size());
    EXPECT_EQ(0x41, folderRequests[0].flags);
    EXPECT_EQ("/srv/", folderRequests[0].startFolder);
    const std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("[GUI] Browse For Folder: Where Pick /srv/\r\n"));
    EXPECT_NE(std::string::npos, log.find("[GUI] Browse For Folder: /srv/data/\r\n"));
    EXPECT_NE(std::string::npos, log.find("[GUI] Browse For Folder: <cancelled>\r\n"));
}

TEST_F(CommonDialogTest, FolderWithoutStartOpensInTheRootSpecialFolder)
{
    folderAnswer = std::nullopt;
    mBrowseForFolder::dlgFolder(nullptr, "", "", "", 0x23, 1, false);  // application data of all users
    ASSERT_EQ(1u, folderRequests.size());
    EXPECT_NE("", folderRequests[0].startFolder);
    EXPECT_EQ(1, folderRequests[0].flags);
    mBrowseForFolder::dlgFolder(nullptr, "", "", "", 0x7777, 1, false);  // no such folder: no dialog
    EXPECT_EQ(1u, folderRequests.size());
}

// The real dialog: the Access filter with index 2 opens on "All Files (*.*)",
// which lists a file without an extension.
TEST_F(CommonDialogTest, RealDialogOpensOnAllFilesAndListsNamesWithoutDot)
{
    Dialogs::SetFileDialog({});
    WriteFileText(m_dir / "README", "x");
    WriteFileText(m_dir / "app.mdb", "x");
    QString selectedFilter;
    QStringList listed;
    // Looks at the dialog once it is shown, then chooses the file.
    QElapsedTimer deadline;
    deadline.start();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog* dialog = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && qobject_cast<QFileDialog*>(top)) dialog = qobject_cast<QFileDialog*>(top);
        }
        if (!dialog) return;
        poll.stop();
        selectedFilter = dialog->selectedNameFilter();
        if (auto* model = dialog->findChild<QFileSystemModel*>()) {
            const QModelIndex folder = model->index(QString::fromStdString(m_dir.Path()));
            const auto names = [&] {
                QStringList shown;
                for (int row = 0; row < model->rowCount(folder); ++row) {
                    shown << model->index(row, 0, folder).data().toString();
                }
                shown.sort();
                return shown;
            };
            // The model fills in the background: wait for the two files the
            // test is about (on a loaded machine names come one by one).
            (void)QTest::qWaitFor([&] { return names().contains("README") && names().contains("app.mdb"); }, 5000);
            listed = names();
        }
        // Typed as the user would: selectFile() leaves the name box alone
        // while it has the focus, which it may get late on a loaded machine.
        auto* nameEdit = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (nameEdit == nullptr) {
            ADD_FAILURE() << "the dialog has no name box";
            dialog->reject();
            return;
        }
        nameEdit->setText("README");
        static_cast<QDialog*>(dialog)->accept();
        if (!dialog->isVisible()) return;
        // The dialog refuses a name its model has not taken in yet (a loaded
        // machine): try again on the next tick; past the deadline a refused
        // choice fails the test instead of hanging it.
        if (deadline.hasExpired(30000)) {
            dialog->reject();
        } else {
            poll.start();
        }
    });
    poll.start();
    const std::string chosen =
        CommonDialogModule::dlgOpen(nullptr, "Select", Nuls(kAccessFilter), 2, m_dir.Path() + "/", "", "");
    EXPECT_EQ("All Files (*.*)", selectedFilter.toStdString());  // as the user reads it
    // Under "All Files" a name without a dot is listed beside the database
    // (other files of the folder, such as the test's log, may come and go).
    EXPECT_TRUE(listed.contains("README")) << listed.join(",").toStdString();
    EXPECT_TRUE(listed.contains("app.mdb")) << listed.join(",").toStdString();
    EXPECT_EQ(m_dir / "README", chosen);
}
