// The file and folder pickers: their size rules, where their dialogs open,
// what a choice or a cancel does, their tips and their enabled look.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <optional>
#include <string>
#include <vector>

#include "BrowseForFile.h"
#include "BrowseForFolder.h"
#include "Dialogs.h"
#include "ScriptedDialogs.h"
#include "PropertyBag.h"
#include "clsToolTip.h"

namespace {

using PickerTest = ScriptedDialogs;

}  // namespace

TEST_F(PickerTest, OneRowHighAndNeverNarrowerThanTall)
{
    BrowseForFile file;
    BrowseForFolder folder;
    for (PathPicker* picker : std::vector<PathPicker*>{&file, &folder}) {
        // Shown before it is resized, because Qt holds back the resize event of a hidden widget
        // until it is shown, and the layout checked here would not have run.
        picker->show();
        // The sizes cover too high, too narrow, too low and exactly right. At width 300 the box
        // gets 300 - 65 - 8 = 227 and the button starts at 235.
        for (const QSize& size : {QSize(300, 80), QSize(5, 5), QSize(40, 10), QSize(400, 21)}) {
            picker->resize(size);
            EXPECT_EQ(21, picker->height());
            EXPECT_GE(picker->width(), picker->height());
            // Narrower than the button and its gap: a text box of width 0.
            EXPECT_EQ(std::max(0, picker->width() - 65 - 8), picker->txtPath()->width());
            // The button keeps its 65 pixels at the right edge even if the picker is narrower than
            // that: at width 40 it starts at -25, so its left part is cut off.
            EXPECT_EQ(picker->width() - 65, picker->cmdBrowse()->x());
        }
    }
}

TEST_F(PickerTest, FileDialogOpensInTheTextsFolderElseTheDefaultLocation)
{
    BrowseForFile picker;
    // Descriptions and patterns alternate between the bars, so these four parts make the two name
    // filters counted below.
    picker.SetFilter("Microsoft Access Databases (*.mdb;*.mde;*.adp;*.ade)|*.mdb;*.mde;*.adp;*.ade|All Files (*.*)|*.*");
    // FilterIndex counts from 1 while the request's selectedFilter counts from 0, so 2 arrives as
    // 1.
    picker.SetFilterIndex(2);
    picker.DefaultBrowseLocation = "/srv/default/";
    picker.SetFilename("/data/app.mdb");
    // The script gives this same answer to every request until it is changed, so it serves all
    // three dialogs of this test.
    fileAnswer = {"/data/new.mdb"};
    picker.OpenBrowseDialog();
    EXPECT_EQ("/data/new.mdb", picker.Filename());
    // With no text there is no folder to take from it, so the second dialog has to fall back on
    // DefaultBrowseLocation.
    picker.SetFilename("");
    picker.OpenBrowseDialog();
    // An ASSERT, since the lines below index the requests and would read past the end if one were
    // absent.
    ASSERT_EQ(2u, fileRequests.size());
    // The text is split after its last slash: "/data/app.mdb" gives the folder "/data/" and the
    // name "app.mdb".
    EXPECT_EQ("/data/", fileRequests[0].directory);
    EXPECT_EQ("app.mdb", fileRequests[0].fileName);
    EXPECT_EQ(2u, fileRequests[0].nameFilters.size());
    EXPECT_EQ(1, fileRequests[0].selectedFilter);
    EXPECT_EQ(&picker, fileRequests[0].owner);
    EXPECT_EQ("/srv/default/", fileRequests[1].directory);
    EXPECT_EQ("", fileRequests[1].fileName);

    // The same picker turns from opening to saving; the request then also asks for a question
    // before overwriting, which the test never set itself.
    picker.SetSaveDialog(true);
    picker.OpenBrowseDialog();
    ASSERT_EQ(3u, fileRequests.size());
    EXPECT_TRUE(fileRequests[2].save);
    EXPECT_TRUE(fileRequests[2].confirmOverwrite);
}

TEST_F(PickerTest, CancelLeavesTheTextAndRaisesNoChange)
{
    BrowseForFile file;
    BrowseForFolder folder;
    file.SetFilename("/data/app.mdb");
    folder.SetPath("/data/");
    // The spies are attached after the first texts are written, so those writes cannot be counted
    // as changes.
    QSignalSpy fileChanges(&file, &PathPicker::Change);
    QSignalSpy folderChanges(&folder, &PathPicker::Change);
    // Neither answer has been set yet: the empty list and the empty optional both mean that the
    // user cancelled.
    file.OpenBrowseDialog();
    folder.OpenBrowseDialog();
    EXPECT_EQ("/data/app.mdb", file.Filename());
    EXPECT_EQ("/data/", folder.Path());
    EXPECT_EQ(0, fileChanges.count());
    EXPECT_EQ(0, folderChanges.count());

    folderAnswer = "/srv/repository";
    // This goes through the button instead of OpenBrowseDialog, so it also proves that the click
    // is connected to the dialog.
    folder.cmdBrowse()->click();
    // The dialog answered without a slash at the end; the picker adds it, and the addition must
    // not raise a second Change.
    EXPECT_EQ("/srv/repository/", folder.Path());
    EXPECT_EQ(1, folderChanges.count());
    // The cancelled dialog was recorded too, so the request made by the click is the second one,
    // at index 1.
    ASSERT_EQ(2u, folderRequests.size());
    EXPECT_EQ("/data/", folderRequests[1].startFolder);  // reopens where the box says
}

TEST_F(PickerTest, TipWithABarShowsTwoLinesAndReadsBack)
{
    // The tip can come from the property or from a stored bag, and both ways have to end in the
    // same registered text.
    for (bool fromBag : {false, true}) {
        BrowseForFolder picker;
        if (fromBag) {
            PropertyBag bag;
            bag.WriteProperty("ToolTipText2", "a|b");
            picker.ReadProperties(bag);
        } else {
            picker.SetToolTipText2("a|b");
        }
        EXPECT_EQ("a|b", picker.ToolTipText2());
        // Three forms of one text: the property keeps the bar as written, the tool holds CR LF in
        // its place, and the label shown below has a bare line feed.
        EXPECT_EQ("a\r\nb", picker.ToolTip()->ToolText(picker.txtPath()));
        ASSERT_TRUE(picker.ToolTip()->ShowTipFor(picker.txtPath(), QPoint(10, 10)));
        EXPECT_EQ("a\nb", static_cast<QLabel*>(picker.ToolTip()->hWnd())->text());
    }
}

// A bag without a tip drops the tool; a tip written later registers it again.
TEST_F(PickerTest, TipWrittenAfterAnEmptyBagShows)
{
    BrowseForFile picker;
    picker.ReadProperties(PropertyBag());
    EXPECT_FALSE(picker.ToolTip()->HasToolTip(picker.txtPath()));
    picker.SetToolTipText2("later");
    // The setter has to register the box anew here. Changing the text alone would not do, as
    // clsToolTip ignores SetToolText for a control it does not hold.
    EXPECT_EQ("later", picker.ToolTip()->ToolText(picker.txtPath()));
}

TEST_F(PickerTest, DisabledFilePickerGreysItsBox)
{
    BrowseForFile file;
    // Both colours are read before anything is disabled; they are the expected values for the
    // Disabled group further down.
    const QColor button = file.txtPath()->palette().color(QPalette::Active, QPalette::Button);
    const QColor base = file.txtPath()->palette().color(QPalette::Active, QPalette::Base);
    file.SetEnabled(false);
    EXPECT_FALSE(file.Enabled());
    EXPECT_FALSE(file.cmdBrowse()->isEnabled());
    EXPECT_EQ(button, file.txtPath()->palette().color(QPalette::Disabled, QPalette::Base));
    file.SetEnabled(true);
    // Enabling has to undo the change to the palette: the Disabled group gets the normal base
    // colour again, not the button grey.
    EXPECT_EQ(base, file.txtPath()->palette().color(QPalette::Disabled, QPalette::Base));

    BrowseForFolder folder;
    // The folder picker takes another way: it disables the text box itself and leaves the palette
    // as it was, so the whole palette is compared.
    const QPalette before = folder.txtPath()->palette();
    folder.SetEnabled(false);
    EXPECT_FALSE(folder.Enabled());
    EXPECT_FALSE(folder.txtPath()->isEnabled());
    EXPECT_EQ(before, folder.txtPath()->palette());
}

TEST_F(PickerTest, NewControlsStoreTheirDefaults)
{
    BrowseForFile file;
    PropertyBag bag;
    file.WriteProperties(bag);
    // The vectors are compared element by element, so the order in which the properties are
    // written is checked along with their names.
    EXPECT_EQ((std::vector<std::string>{"Path", "Filter", "FilterIndex", "DialogTitle", "SaveDialog",
                                        "DefaultBrowseLocation", "ToolTipText2", "Enabled"}),
              bag.Names());
    EXPECT_TRUE(bag.ReadProperty("Enabled").ToBool());
    EXPECT_EQ(0, bag.ReadProperty("FilterIndex").ToLong());
    EXPECT_FALSE(bag.ReadProperty("SaveDialog").ToBool());

    // Two values are replaced in the bag just written, both different from what a new picker
    // holds, so the loaded picker can only have them from the bag.
    bag.WriteProperty("Path", "/x/y.mdb");
    bag.WriteProperty("Enabled", false);
    BrowseForFile loaded;
    loaded.ReadProperties(bag);
    EXPECT_EQ("/x/y.mdb", loaded.Filename());
    EXPECT_FALSE(loaded.Enabled());
}
