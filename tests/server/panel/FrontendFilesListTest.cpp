// The file list of the version dialog on real folders: order, checks and
// rights in both modes, what is never listed, and the keys it passes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GridControl.h"
#include "LongVectorList.h"
#include "ServerMainFrontendFiles.h"
#include "support/TempDir.h"

namespace {
namespace fs = std::filesystem;

StringVector Names(std::initializer_list<const char*> names) {
    StringVector list;
    for (const char* name : names) list.Add(name);
    return list;
}

std::vector<std::string> ToList(const StringVector& list) {
    std::vector<std::string> items;
    for (int32_t i = 0; i < list.Count(); ++i) items.push_back(list[i]);
    return items;
}

class FrontendFilesListTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"App.mdb", "readme.txt", "Data/Lookup.mdb"}) Touch(name);
    }
    // A stream creates no folders, so the parent has to exist first: "Data/Lookup.mdb" needs Data
    // before the file can be written.
    void Touch(const std::string& name) {
        fs::create_directories(fs::path(dir / name).parent_path());
        std::ofstream(dir / name) << name;
    }
    struct Row {
        std::string name;
        bool checked;
        bool modifiable;
        int32_t icon;
        // Compares field by field, so whole vectors of rows can be checked at once and a wrong
        // tick, right or icon fails the comparison.
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> Rows() const {
        std::vector<Row> rows;
        for (int32_t i = 0; i < list.lstList->ItemCount(); ++i) {
            std::string name;
            list.lstList->LookupName(i, i, name);
            // CanModify and LookupIcon answer through their last argument. Both start from a
            // default, true here and the list's own icon type below, which stands if the call
            // leaves it untouched.
            bool modifiable = true;
            list.lstList->CanModify(i, modifiable);
            int32_t icon = list.lstList->IconType();
            list.lstList->LookupIcon(i, i, icon);
            rows.push_back({name, list.lstList->ItemChecked(i), modifiable, icon});
        }
        return rows;
    }

    TempDir dir;
    ServerMainFrontendFiles list;
};

TEST_F(FrontendFilesListTest, EditModeListsFilesBeforeSubfoldersWithRequiredFixed) {
    // README.TXT ticks readme.txt, and app.mdb fixes App.mdb, which comes back ticked although the
    // selected names lack it. The rows show the spelling on disk.
    list.InitEdit(dir.Path(), Names({"README.TXT", "Gone.txt"}), Names({"app.mdb"}));
    EXPECT_FALSE(list.lstList->DisabledMode());
    // Matching ignores case; a selected name that vanished is not listed.
    EXPECT_EQ(Rows(), (std::vector<Row>{{"App.mdb", true, false, 5},
                                        {"readme.txt", true, true, 4},
                                        {"Data/Lookup.mdb", false, true, 4}}));
    // Both free rows change, so the result has to come from the current ticks and not from the
    // names given to InitEdit.
    list.lstList->ItemChecked(2, true);
    list.lstList->ItemChecked(1, false);
    EXPECT_EQ(ToList(list.SelectedFiles()), (std::vector<std::string>{"App.mdb", "Data/Lookup.mdb"}));
}

TEST_F(FrontendFilesListTest, EditModeSortsWithoutCaseAndSkipsAllButRegularFiles) {
    Touch("b.txt");
    Touch("C.txt");
    Touch("Data/a/deep.txt");
    Touch("Zeta/z.txt");
    fs::create_directories(dir / "Elsewhere");
    std::ofstream(dir / "Elsewhere/hidden.txt") << "x";
    // The target holds a file, so a walk that followed the link would list hidden.txt a second
    // time, under Data/LinkedFolder.
    fs::create_directory_symlink(dir / "Elsewhere", dir / "Data/LinkedFolder");
    fs::create_symlink(dir / "b.txt", dir / "link.txt");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    list.InitEdit(dir.Path(), {}, {});
    // Byte order would put C.txt before b.txt. In Data, the file Lookup.mdb precedes the subfolder
    // a, so files come before subfolders below the top folder too.
    EXPECT_EQ(ToList(list.Files()),
              (std::vector<std::string>{"App.mdb", "b.txt", "C.txt", "readme.txt", "Data/Lookup.mdb", "Data/a/deep.txt",
                                        "Elsewhere/hidden.txt", "Zeta/z.txt"}));
}

TEST_F(FrontendFilesListTest, MissingFolderListsNothing) {
    list.InitEdit(dir / "nowhere", Names({"App.mdb"}), Names({"App.mdb"}));
    EXPECT_EQ(list.lstList->ItemCount(), 0);
    EXPECT_EQ(list.SelectedFiles().Count(), 0);
}

TEST_F(FrontendFilesListTest, ReadOnlyModeListsEachNameOnceAllCheckedGreyAndFixed) {
    // No folder is passed: the rows come from the names alone. App.mdb stands in both lists and
    // must give one row, with icon 5 as in edit mode.
    list.InitReadOnly(Names({"readme.txt", "App.mdb", "Data/Lookup.mdb"}), Names({"App.mdb"}));
    EXPECT_TRUE(list.lstList->DisabledMode());
    EXPECT_EQ(Rows(), (std::vector<Row>{{"Data/Lookup.mdb", true, false, 4},
                                        {"App.mdb", true, false, 5},
                                        {"readme.txt", true, false, 4}}));
    EXPECT_EQ(list.SelectedFiles().Count(), 3);
    // A later call replaces the list entirely.
    list.InitEdit(dir.Path(), {}, Names({"App.mdb"}));
    EXPECT_FALSE(list.lstList->DisabledMode());
    EXPECT_EQ(Rows()[1], (Row{"readme.txt", false, true, 4}));
}

TEST_F(FrontendFilesListTest, TabAndShiftTabAskTheHostToMoveTheFocus) {
    QWidget form;
    // The list is a member of the fixture, not a heap object. A widget deletes its children when
    // it is destroyed, so the list has to leave the local form before the test ends.
    list.setParent(&form);
    list.InitEdit(dir.Path(), {}, {});
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTreeView* view = list.lstList->Grid().View();
    view->setFocus();
    std::vector<bool> moves;
    QObject::connect(&list, &ServerMainFrontendFiles::MoveFocus, [&](bool backwards) { moves.push_back(backwards); });
    QTest::keyClick(view, Qt::Key_Tab);
    // Qt reports Shift+Tab as a key of its own, Backtab. The signal's argument is true for this
    // backwards move.
    QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(moves, (std::vector<bool>{false, true}));
    list.setParent(nullptr);
}

}  // namespace
