/*
 * Checks the form helpers on real widgets: paging through tabs, tab stops, focus, the wait cursor,
 * centring, the help window and the translation of keys. The tab tests build a fresh TabForm,
 * change its page or options, call a helper and read the result back from the widgets. Every test
 * that needs a window holds a WidgetsProviderScope for its duration. No test runs an event loop of
 * its own, so deferred work such as deleting a closed window has to be flushed by hand.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "HTMLHelpModule.h"
#include "ModalHelperProvider.h"
#include "HelpWindow.h"
#include "UtilForms.h"
#include "UtilKeys.h"
#include "UtilMinMax.h"
#include "Win32Display.h"

namespace {
// A form with a tab control of three pages: a text box on each page, a help
// button and two option buttons beside the tab control.
struct TabForm {
    // Declared first because the members below name it as their parent while they are constructed.
    // It owns them and deletes them with itself, so the raw pointers are valid only as long as the
    // TabForm.
    QWidget form;
    QTabWidget* tab = new QTabWidget(&form);
    std::vector<QLineEdit*> boxes;
    QPushButton* help = new QPushButton("Help", &form);
    QRadioButton* option0 = new QRadioButton("a", &form);
    QRadioButton* option1 = new QRadioButton("b", &form);
    TabForm() {
        auto* layout = new QVBoxLayout(&form);
        layout->addWidget(tab);
        layout->addWidget(help);
        layout->addWidget(option0);
        layout->addWidget(option1);
        help->setObjectName("cmdHelp");
        for (int i = 0; i < 3; ++i) {
            auto* page = new QWidget();
            auto* box = new QLineEdit(page);
            new QVBoxLayout(page);
            page->layout()->addWidget(box);
            // addTab takes the parentless page into the tab control, which brings it under the
            // form's ownership too.
            tab->addTab(page, QString::number(i));
            boxes.push_back(box);
        }
        option1->setChecked(true);
        // Shown at once, because a page counts as visible only on a visible form.
        form.show();
    }
};
}  // namespace

TEST(Forms, ControlTabPagesAndWraps) {
    WidgetsProviderScope provider;
    TabForm f;
    // Passed by reference: a handled key comes back as 0, so it is set to 9 again before each
    // call.
    int32_t key = 9;
    EXPECT_TRUE(SSTabKeyDown(f.tab, key, 2, false));
    EXPECT_EQ(key, 0);
    EXPECT_EQ(f.tab->currentIndex(), 1);
    f.tab->setCurrentIndex(2);
    key = 9;
    EXPECT_TRUE(SSTabKeyDown(f.tab, key, 2, true));
    EXPECT_EQ(f.tab->currentIndex(), 0);  // last page -> first
    key = 9;
    // Shift state 3 is Shift (1) plus Control (2), which pages backwards: from page 0 to page 2.
    EXPECT_TRUE(SSTabKeyDown(f.tab, key, 3, false));
    EXPECT_EQ(f.tab->currentIndex(), 2);  // first page backwards -> last
    key = 9;
    EXPECT_FALSE(SSTabKeyDown(f.tab, key, 0, false));  // Tab alone
    EXPECT_EQ(key, 9);
    key = 65;
    EXPECT_FALSE(SSTabKeyDown(f.tab, key, 2, false));  // Control + another key
    EXPECT_EQ(key, 65);
}

TEST(Forms, TabStopsFollowTheShownPage) {
    WidgetsProviderScope provider;
    TabForm f;
    Util::UpdateTabStops(&f.form);
    EXPECT_TRUE(f.boxes[0]->focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(f.boxes[1]->focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(f.help->focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(f.option0->focusPolicy() & Qt::TabFocus);  // not selected
    EXPECT_TRUE(f.option1->focusPolicy() & Qt::TabFocus);
    f.tab->setCurrentIndex(1);
    // The stops belong to the page shown at the time of the call, so they are worked out again
    // after the page changes.
    Util::UpdateTabStops(&f.form);
    EXPECT_FALSE(f.boxes[0]->focusPolicy() & Qt::TabFocus);
    EXPECT_TRUE(f.boxes[1]->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(Util::GetCheckedOption({f.option0, f.option1}), 1);
    // Qt does not let the checked button of an auto-exclusive group be unchecked, so the next line
    // would do nothing without this.
    f.option1->setAutoExclusive(false);
    f.option1->setChecked(false);
    // No checked option gives 0, the same answer as a checked first option; a caller cannot tell
    // the two apart.
    EXPECT_EQ(Util::GetCheckedOption({f.option0, f.option1}), 0);
}

TEST(Forms, FocusControlBringsItsPageToTheFront) {
    WidgetsProviderScope provider;
    TabForm f;
    f.form.activateWindow();
    // The box's direct parent is its page, so the tab control is found only by going further up
    // the parents.
    EXPECT_EQ(Util::GetTabContainer(f.boxes[2]), f.tab);
    EXPECT_EQ(Util::GetTabContainer(f.help), nullptr);
    EXPECT_FALSE(Util::IsControlOnShownTab(f.boxes[2]));
    Util::FocusControl(f.boxes[2]);
    EXPECT_EQ(f.tab->currentIndex(), 2);
    EXPECT_TRUE(Util::IsControlOnShownTab(f.boxes[2]));
    // Guards against painting being left off after the page change, which would freeze the tab
    // control on screen.
    EXPECT_TRUE(f.tab->updatesEnabled());
}

TEST(Forms, HourglassNests) {
    WidgetsProviderScope provider;
    Util::SetHourglass(true);
    Util::SetHourglass(true);
    // Two requests are open and one is given back, so the wait cursor must stay until the second
    // is given back as well.
    Util::SetHourglass(false);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    Util::SetHourglass(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(Forms, CentringStaysInsideTheWorkArea) {
    WidgetsProviderScope provider;
    const Win32::Rect area = Win32::DisplayWorkArea();
    ASSERT_GT(area.Right, area.Left);
    QWidget parent;
    parent.setGeometry(area.Right - 100, area.Top + 100, 400, 300);  // partly off the right edge
    QWidget dialog;
    dialog.resize(200, 100);
    // The parent's centre lies 100 beyond the right edge, so a dialog 200 wide would start exactly
    // at the edge and be invisible. It is moved left until it ends there.
    Util::CenterFormOnParent(&dialog, &parent);
    // QRect::right() is the last column inside the rectangle, while the area's Right is the first
    // one outside, hence the 1.
    EXPECT_EQ(dialog.frameGeometry().right() + 1, area.Right);
    Util::CenterFormOnScreen(&dialog);
    EXPECT_EQ(dialog.x(), (Win32::DisplayWidth() - dialog.frameGeometry().width()) / 2);
    EXPECT_EQ(Util::Min(3, 3), 3);
    EXPECT_EQ(Util::Max(2.5, 1.0), 2.5);
}

TEST(Forms, HelpPageInTheHelpWindow) {
    WidgetsProviderScope provider;
    HTMLHelpModule::ShowHelpContents("groups.html");
    HelpWindow* window = HelpWindow::Instance();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // No help pages beside the test program: the window says which page is missing.
    EXPECT_TRUE(window->toPlainText().contains("test_common_widgets-help/groups.html"));
    window->close();
}

TEST(Forms, EscapeClosesTheHelpWindow) {
    WidgetsProviderScope provider;
    HTMLHelpModule::ShowHelpContents("groups.html");
    // A QPointer turns null by itself if closing deletes the window, so the check after the key
    // press never touches freed memory.
    QPointer<HelpWindow> window = HelpWindow::Instance();
    ASSERT_FALSE(window.isNull());
    ASSERT_TRUE(window->isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(window->viewport(), &escape);
    EXPECT_TRUE(window.isNull() || !window->isVisible());
    // The next topic, asked for before the closed window is gone, shows.
    HTMLHelpModule::ShowHelpContents("users.html");
    // Carries out the pending deletion of the closed window. Its end must not clear or close the
    // window that the second topic is shown in.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(HelpWindow::Instance(), nullptr);
    EXPECT_TRUE(HelpWindow::Instance()->isVisible());
    HelpWindow::Instance()->close();
}

TEST(Forms, WindowsKeyCodesAndShiftBits) {
    // Tab and Backtab share code 9, as do Return and Enter 13: Windows tells the first pair apart
    // by the shift state. Letters and digits have their ASCII codes, and a key with no counterpart
    // gives 0.
    struct Case {
        int qtKey;
        int32_t code;
    } cases[] = {{Qt::Key_Tab, 9},     {Qt::Key_Backtab, 9}, {Qt::Key_Return, 13}, {Qt::Key_Enter, 13},
                 {Qt::Key_Escape, 27}, {Qt::Key_Space, 32},  {Qt::Key_Delete, 46}, {Qt::Key_A, 65},
                 {Qt::Key_7, 55},      {Qt::Key_F1, 112},    {Qt::Key_Down, 40},   {Qt::Key_unknown, 0}};
    for (const Case& c : cases) EXPECT_EQ(c.code, Util::VirtualKeyOf(c.qtKey)) << c.qtKey;
    EXPECT_EQ(0, Util::ShiftStateOf(Qt::NoModifier));
    EXPECT_EQ(3, Util::ShiftStateOf(Qt::ShiftModifier | Qt::ControlModifier));
    // The keypad flag has no bit of its own and must not disturb the 4 for Alt.
    EXPECT_EQ(4, Util::ShiftStateOf(Qt::AltModifier | Qt::KeypadModifier));
}
