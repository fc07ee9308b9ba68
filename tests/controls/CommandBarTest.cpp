// The command bar: items by key and position, its four faces, clicks by the
// user against changes by the program, pop-up menus and the hyperlink.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>
#include <QStyleOptionMenuItem>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

#include <cstdlib>

#include "CommandBar.h"
#include "CommandBarStatusFace.h"
#include "Twips.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace {
using Kind = CommandBarItem::Kind;

// Drives CommandBar from two sides: QTest mouse and key events play the user, while calls on
// CommandBarItem play the program. Pane builds one task pane with repeated and empty keys, and
// Clicks listens to the bar's Click signal, so a test can compare what was emitted with what
// changed. The menu bar, status bar and hyperlink tests build their own bar inside a plain window.
// Tests that look at visibility, sizes or input show the window first, because Qt reports a child
// of an unshown window as not visible.
QIcon Square(Qt::GlobalColor colour) {
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// The keys of every Click, in order.
struct Clicks {
    std::vector<std::string> keys;
    std::vector<std::string> valuesSeen;  // the clicked item's value as Click arrived
    explicit Clicks(CommandBar& bar) {
        // The lambda holds this, so a Clicks object must stay where it was built and no Click may
        // arrive once it is gone; each test declares it after the bar.
        QObject::connect(&bar, &CommandBar::Click, &bar, [this, &bar](const std::string& key) {
            keys.push_back(key);
            // Read while the signal is being delivered, so it shows whether the value had already
            // changed when Click went out. With a repeated key this is the first item in tree
            // order, which need not be the one clicked.
            valuesSeen.push_back(bar.Item(key).Value());
        });
    }
};

// A task pane like the frontends page's, inside a container window.
struct Pane {
    QWidget window;
    // Declared after window, its parent, so it is destroyed first and leaves the window's list of
    // children. In the other order the window would try to delete a member that never came from
    // the heap.
    CommandBar bar{CommandBar::Face::TaskPane, &window};
    Pane() {
        bar.AddImage("IMG_EDIT", Square(Qt::blue));
        // No item starts with this image; a test assigns it later as a change by the program.
        bar.AddImage("IMG_LOCKED", Square(Qt::red));
        // Positions count from 1 in the order of these calls: label 1, Edit 2, spacer 3, lock 4,
        // flexible gap 5, pop-up holder 6, later twin 7. Tests use these numbers, so an item put
        // in between shifts them.
        bar.AddItem(Kind::Label, "", "Frontends:");
        bar.AddItem(Kind::Button, "KEY_EDIT", " Edit ").ImageKey("IMG_EDIT");
        bar.AddItem(Kind::Spacer).Width(90);
        CommandBarItem& lock = bar.AddItem(Kind::Toggle, "KEY_LOCK", " Lock Out ");
        lock.ToolTip("Prevent new connections to this frontend");
        bar.AddItem(Kind::FlexibleGap, "KEY_SEPARATOR");
        CommandBarItem& menu = bar.AddItem(Kind::PopupHolder, "KEY_CONTEXT_MENU");
        menu.AddItem(Kind::Button, "KEY_EDIT", "&Edit...");  // repeats the pane button's key
        menu.AddItem(Kind::Separator);
        menu.AddItem(Kind::Toggle, "KEY_LOCK2", "&Lock Out...").Value("1");
        menu.AddItem(Kind::Button, "KEY_HIDDEN", "Hidden").Visible(false);
        bar.AddItem(Kind::Button, "KEY_LOCK2", "Later twin");  // after the holder's own KEY_LOCK2
        window.resize(600, 60);
        bar.setGeometry(0, 10, 600, CommandBar::PaneRowPixels);
    }
    // Gives null for an item whose widget is not a tool button, and callers use the result
    // unchecked, so pass the key of a pane button or toggle. For KEY_EDIT this is the pane's
    // button, as it comes before the pop-up's entry.
    QToolButton* Button(const std::string& key) { return qobject_cast<QToolButton*>(bar.ItemWidget(bar.Item(key))); }
};

// The style option a menu draws an action with.
QStyleOptionMenuItem MenuOption(QMenu& menu, QAction* action) {
    // initStyleOption is protected in QMenu. The using declaration makes its name public in Probe,
    // yet the member pointer still has QMenu's type, so it can be called on an ordinary QMenu
    // without casting the object.
    struct Probe : QMenu {
        using QMenu::initStyleOption;
    };
    QStyleOptionMenuItem option;
    (menu.*(&Probe::initStyleOption))(&option, action);
    return option;
}

}  // namespace

TEST(CommandBar, ItemsAreFoundByKeyInTreeOrderAndByPosition) {
    Pane pane;
    CommandBar& bar = pane.bar;
    struct Case {
        std::string key;
        const CommandBarItem* expected;
    };
    // Sub-items have their own numbering from 1: Edit 1, separator 2, lock 3, hidden 4.
    const CommandBarItem& holder = bar.Item(6);
    const std::vector<Case> cases = {
        {"KEY_EDIT", &bar.Item(2)},         // the pane button, before the pop-up's twin
        {"KEY_LOCK2", &holder.Item(3)},     // the pop-up's item comes before the later top-level one
        {"KEY_CONTEXT_MENU", &holder},      // an item before its sub-items
        {"KEY_HIDDEN", &holder.Item(4)},
        {"KEY_NONE", nullptr},
        {"", &bar.Item(1)},                 // keys may be empty; the first such item answers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Addresses are compared, since twins share a key and comparing keys could not tell them
        // apart.
        EXPECT_EQ(c.expected, bar.Find(c.key));
    }
    // Only top-level items count; the holder's four sub-items are left out.
    EXPECT_EQ(7, bar.ItemCount());
    EXPECT_EQ("KEY_LOCK", bar.Item(4).Key());
    EXPECT_EQ(&holder, holder.Item(1).Parent());
    // Find answers an unknown key with null, but Item throws. Valid positions here are 1 to 7, so
    // 0 and 8 test both ends.
    EXPECT_THROW(bar.Item(0), std::out_of_range);
    EXPECT_THROW(bar.Item(8), std::out_of_range);
    EXPECT_THROW(bar.Item("KEY_NONE"), std::out_of_range);
    EXPECT_THROW(holder.Item(5), std::out_of_range);
}

TEST(CommandBar, UserClicksOnEnabledItemsOnlyAndAToggleHoldsItsNewValue) {
    Pane pane;
    pane.window.show();
    Clicks clicks(pane.bar);
    QTest::mouseClick(pane.Button("KEY_LOCK"), Qt::LeftButton);
    EXPECT_EQ("1", pane.bar.Item("KEY_LOCK").Value());
    QTest::mouseClick(pane.Button("KEY_LOCK"), Qt::LeftButton);
    EXPECT_EQ("0", pane.bar.Item("KEY_LOCK").Value());
    QTest::mouseClick(pane.Button("KEY_EDIT"), Qt::LeftButton);
    EXPECT_EQ((std::vector<std::string>{"KEY_LOCK", "KEY_LOCK", "KEY_EDIT"}), clicks.keys);
    // The toggle flips before Click goes out, so the listener sees 1 and then 0; the plain button
    // has an empty value.
    EXPECT_EQ((std::vector<std::string>{"1", "0", ""}), clicks.valuesSeen);

    pane.bar.Item("KEY_EDIT").Enabled(false);
    pane.bar.Item("KEY_LOCK").Enabled(false);
    QTest::mouseClick(pane.Button("KEY_EDIT"), Qt::LeftButton);
    QTest::mouseClick(pane.Button("KEY_LOCK"), Qt::LeftButton);
    // Still the three clicks from before the items were disabled.
    EXPECT_EQ(3u, clicks.keys.size());
    EXPECT_EQ("0", pane.bar.Item("KEY_LOCK").Value());
    // Called on the item itself, past the widget, so the refusal cannot come from Qt ignoring a
    // disabled button.
    EXPECT_FALSE(pane.bar.Item("KEY_EDIT").UserClick());  // the same rule for every face
}

TEST(CommandBar, TheProgramsChangesShowButEmitNothing) {
    Pane pane;
    pane.window.show();
    Clicks clicks(pane.bar);
    CommandBarItem& lock = pane.bar.Item("KEY_LOCK");
    lock.Value("1");
    lock.ImageKey("IMG_LOCKED");
    lock.Caption(" Locked ");
    lock.Visible(false);
    lock.Visible(true);
    lock.Enabled(false);
    lock.Enabled(true);
    // This reaches the pop-up's toggle, which starts at 1, and not the later top-level button with
    // the same key.
    pane.bar.Item("KEY_LOCK2").Value("0");
    EXPECT_TRUE(clicks.keys.empty());
    QToolButton* button = pane.Button("KEY_LOCK");
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(" Locked ", button->text().toStdString());
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_EQ("Prevent new connections to this frontend", button->toolTip().toStdString());
}

TEST(CommandBar, HiddenItemsAndPopupHoldersNeverShowAndNothingIsATabStop) {
    Pane pane;
    pane.bar.Item("KEY_EDIT").Visible(false);
    pane.window.show();
    EXPECT_FALSE(pane.Button("KEY_EDIT")->isVisible());
    EXPECT_TRUE(pane.Button("KEY_LOCK")->isVisible());
    // A pop-up holder has no widget in the row at all, unlike a hidden button, which keeps one
    // that is not visible.
    EXPECT_EQ(nullptr, pane.bar.ItemWidget(pane.bar.Item("KEY_CONTEXT_MENU")));
    EXPECT_EQ(0, pane.bar.Item("KEY_EDIT").Width());  // a hidden item takes no room
    // findChildren goes through all descendants but leaves out the bar itself, hence the separate
    // check after the loop.
    for (QWidget* widget : pane.bar.findChildren<QWidget*>()) EXPECT_EQ(Qt::NoFocus, widget->focusPolicy());
    EXPECT_EQ(Qt::NoFocus, pane.bar.focusPolicy());
    EXPECT_EQ(CommandBar::PaneRowPixels, pane.bar.height());
}

TEST(CommandBar, WidthsInTwipsBecomePixelsAndAFlexibleGapTakesTheWidthWritten) {
    Pane pane;
    pane.window.show();
    QWidget* spacer = pane.bar.ItemWidget(pane.bar.Item(3));
    QWidget* gap = pane.bar.ItemWidget(pane.bar.Item("KEY_SEPARATOR"));
    struct Case {
        int32_t twips;
        int pixels;
    };
    // At 15 twips to the pixel 90 gives 6 and 3000 gives 200. The fraction is dropped: 1507 is
    // 100.47 and becomes 100, 14 is 0.93 and becomes 0.
    for (const Case& c : std::vector<Case>{{90, 6}, {1507, 100}, {14, 0}, {3000, 200}}) {
        SCOPED_TRACE(c.twips);
        pane.bar.Item("KEY_SEPARATOR").Width(c.twips);
        pane.bar.Item(3).Width(c.twips);
        EXPECT_EQ(Twips::Pixels(c.twips), c.pixels);
        QApplication::processEvents();  // the row lays itself out again
        EXPECT_EQ(c.pixels, gap->width());
        EXPECT_EQ(c.pixels, spacer->width());
        EXPECT_EQ(c.twips, pane.bar.Item("KEY_SEPARATOR").Width());  // reads back as written
    }
    // A button's width is what it takes on the screen until one is written.
    QApplication::processEvents();
    // No width was written for this button, so the item converts the laid-out pixels back to
    // twips. The check against 0 below keeps two empty widths from passing as equal.
    EXPECT_EQ(Twips::FromPixels(pane.Button("KEY_EDIT")->width()), pane.bar.Item("KEY_EDIT").Width());
    EXPECT_GT(pane.bar.Item("KEY_EDIT").Width(), 0);
}

TEST(CommandBar, APopupOpensTheHoldersItemsAtTheTwipsGivenWithTheirTicks) {
    Pane pane;
    pane.window.show();
    Clicks clicks(pane.bar);
    QMenu* menu = pane.bar.ShowPopup("KEY_CONTEXT_MENU", QPoint(1500, 750));
    ASSERT_NE(nullptr, menu);
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
    // 1500 and 750 twips are 100 and 50 pixels, counted from the window's corner and not from the
    // bar's, which lies 10 pixels lower.
    EXPECT_EQ(pane.window.mapToGlobal(QPoint(100, 50)), menu->pos());
    const QList<QAction*> actions = menu->actions();
    // The hidden sub-item keeps its action, so the actions match the sub-items one for one,
    // counted from 0 here.
    ASSERT_EQ(4, actions.size());
    EXPECT_EQ("&Edit...", actions[0]->text().toStdString());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_TRUE(actions[2]->isCheckable());
    EXPECT_TRUE(actions[2]->isChecked());
    EXPECT_FALSE(actions[3]->isVisible());
    // The program's change reaches the open menu; the user's choice flips the tick first.
    pane.bar.Item("KEY_LOCK2").Value("0");
    EXPECT_FALSE(actions[2]->isChecked());
    // The value began at 1, the program set it to 0 without a Click, and this choice turns it back
    // to 1 before the single Click goes out.
    actions[2]->trigger();
    EXPECT_EQ((std::vector<std::string>{"KEY_LOCK2"}), clicks.keys);
    EXPECT_EQ((std::vector<std::string>{"1"}), clicks.valuesSeen);
    menu->close();
    EXPECT_EQ(nullptr, pane.bar.ShowPopup("KEY_EDIT", QPoint()));  // no sub-items
    EXPECT_EQ(nullptr, pane.bar.ShowPopup("KEY_NONE", QPoint()));
}

TEST(CommandBar, MenuBarShowsShortcutTextsTicksAndOpensWithItsMnemonic) {
    QWidget window;
    CommandBar bar(CommandBar::Face::MenuBar, &window);
    CommandBarItem& file = bar.AddItem(Kind::Button, "KEY_FILE", "&File");
    file.AddItem(Kind::Button, "KEY_NEW", "&New Frontend...\tCtrl+N");
    file.AddItem(Kind::Separator);
    CommandBarItem& exitItem = file.AddItem(Kind::Button, "KEY_FILE_EXIT", "E&xit");
    CommandBarItem& view = bar.AddItem(Kind::Button, "KEY_VIEW", "&View");
    view.AddItem(Kind::Toggle, "KEY_LIMIT", "&Limit").Value("1");
    view.AddItem(Kind::Button, "KEY_GONE", "Gone").Visible(false);
    // The tab splits a caption in two: Text gives the part before it and ShortcutText the part
    // after it.
    exitItem.Caption(exitItem.Caption() + "\tAlt+F4");  // added at start-up
    bar.setGeometry(0, 0, 400, bar.sizeHint().height());
    window.resize(400, 200);
    window.show();
    window.activateWindow();
    // The Alt key below needs an active window, so the test stops here if the desktop never
    // activates it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    auto* menuBar = bar.findChild<QMenuBar*>();
    ASSERT_NE(nullptr, menuBar);
    QMenu* fileMenu = menuBar->actions()[0]->menu();
    ASSERT_NE(nullptr, fileMenu);
    QAction* exitAction = fileMenu->actions()[2];
    EXPECT_EQ("Alt+F4", exitItem.ShortcutText());
    EXPECT_EQ("E&xit", exitItem.Text());
    EXPECT_TRUE(exitAction->shortcut().isEmpty());  // display only: no key is bound
    QMenu* viewMenu = menuBar->actions()[1]->menu();
    EXPECT_TRUE(viewMenu->actions()[0]->isChecked());
    EXPECT_FALSE(viewMenu->actions()[1]->isVisible());

    QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fileMenu->isVisible(); }, 5000));
    // The open menu keeps a right-hand column for the text after the tab.
    const QStyleOptionMenuItem option = MenuOption(*fileMenu, exitAction);
    EXPECT_EQ("E&xit\tAlt+F4", option.text.toStdString());
    // The width is measured in the option's own font, the one the menu draws with; a narrower
    // column would not hold the text.
    EXPECT_GE(option.reservedShortcutWidth, option.fontMetrics.horizontalAdvance(QStringLiteral("Alt+F4")));
    Clicks clicks(bar);
    // Sent to the open menu, where the letter alone picks the entry without Alt.
    QTest::keyClick(fileMenu, Qt::Key_X);  // E&xit's own mnemonic
    EXPECT_EQ((std::vector<std::string>{"KEY_FILE_EXIT"}), clicks.keys);
}

TEST(CommandBar, StatusBarPanelsShowImageTextColourAndWidth) {
    QWidget window;
    CommandBar bar(CommandBar::Face::StatusBar, &window);
    bar.AddImage("KEY_GOOD", Square(Qt::green));
    CommandBarItem& message = bar.AddItem(Kind::Label, "KEY_MESSAGE");
    CommandBarItem& status = bar.AddItem(Kind::Label, "KEY_STATUS");
    message.Width(3000);
    message.Caption("Connected to the service");
    message.ImageKey("KEY_GOOD");
    status.ForeColor(QColor(128, 128, 128));
    status.Caption("3 users");
    bar.setGeometry(0, 0, 500, 21);
    window.show();
    QApplication::processEvents();
    // 3000 twips at 15 to the pixel.
    EXPECT_EQ(200, bar.ItemWidget(message)->width());
    QList<QLabel*> labels = bar.ItemWidget(message)->findChildren<QLabel*>();
    // A panel is made of two labels, the image first and the text second; the indexes below rely
    // on that order.
    ASSERT_EQ(2, labels.size());
    EXPECT_FALSE(labels[0]->pixmap().isNull());
    EXPECT_EQ("Connected to the service", labels[1]->text().toStdString());
    QList<QLabel*> statusLabels = bar.ItemWidget(status)->findChildren<QLabel*>();
    // The window is showing by now, so this label is hidden in its own right.
    EXPECT_FALSE(statusLabels[0]->isVisible());  // no image, no room for one
    EXPECT_EQ(QColor(128, 128, 128), statusLabels[1]->palette().color(QPalette::WindowText));
}

TEST(CommandBar, AHyperlinkClickOpensItsAddressOrHandsItToTheHost) {
    TempDir dir;
    // The script writes to a .tmp name and then renames it, so once this file exists its content
    // is complete.
    const std::string record = dir / "opened";
    // A stand-in for the desktop's handler, found on PATH like the real one.
    WriteFileText(dir / "xdg-open",
                  "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record + ".tmp\"\nmv \"" + record + ".tmp\" \"" + record + "\"\n");
    ::chmod((dir / "xdg-open").c_str(), 0755);
    // Copied before setenv, which may invalidate the pointer getenv returned; an unset PATH
    // becomes an empty string.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.Path() + ":" + oldPath).c_str(), 1);

    QWidget window;
    CommandBar bar(CommandBar::Face::Hyperlink, &window);
    bar.Address("https://www.example.com/support");
    bar.setGeometry(0, 0, 300, 20);
    window.show();
    auto* link = bar.findChild<QLabel*>();
    ASSERT_NE(nullptr, link);
    EXPECT_TRUE(link->text().contains("https://www.example.com/support"));
    // A label follows a link only when the click lands on its text, so the point is near the left
    // edge at half height.
    QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(4, link->height() / 2));
    // The handler is a separate process, so its record is polled for. The result is kept and
    // asserted only after PATH is restored, because a failed ASSERT leaves the test at once.
    const bool opened = QTest::qWaitFor([&] { return QFile::exists(QString::fromStdString(record)); }, 10000);
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(opened);
    EXPECT_EQ("https://www.example.com/support", ReadFileText(record));

    std::vector<std::string> handled;
    bar.LinkHandler([&](const std::string& address) { handled.push_back(address); });
    QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(4, link->height() / 2));
    // The host's handler runs during the click itself, so no wait is needed.
    EXPECT_EQ((std::vector<std::string>{"https://www.example.com/support"}), handled);
}
