// The new-version notice and the stock icon control, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "Icon.h"
#include "PropertyBag.h"
#include "Win32Display.h"
#include "frmClientNewVersion.h"

namespace {

// Notices are left open by most of these tests, and IsOpen looks for open ones, so each test has
// to begin without any from the test before.
class NewVersionTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The test's own local widgets are already gone here, so only heap-made windows such as
        // the notices are deleted. The loop walks a returned list, which the deletions do not
        // alter.
        for (QWidget* top : QApplication::topLevelWidgets()) delete top;
    }
    static QPointer<frmClientNewVersion> Open(int32_t frontendID, const std::string& name)
    {
        // The QPointer turns null when the notice is deleted, which lets a test watch for the
        // deletion without touching a dead object.
        QPointer<frmClientNewVersion> notice = new frmClientNewVersion;
        notice->ShowDialog(frontendID, name);
        return notice;
    }
};

TEST_F(NewVersionTest, TitleAndTextNameTheFrontend)
{
    auto notice = Open(3, "Sales");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ("frmClientNewVersion", notice->objectName().toStdString());
    EXPECT_EQ("New version of Sales", notice->windowTitle().toStdString());
    EXPECT_EQ("A new version of Sales has just been released.\r\n\r\nIt is recommend that you close and re-open Sales "
              "to begin using the new version of Sales.",
              notice->lblMessage->text().toStdString());
    // Plain text keeps Qt from guessing the format out of the content, which includes a name the
    // notice does not choose.
    EXPECT_EQ(Qt::PlainText, notice->lblMessage->textFormat());
    EXPECT_EQ("OK", notice->cmdClose->text().toStdString());
    EXPECT_EQ(Icon::kWarning, notice->Icon1->IconType());
    EXPECT_TRUE(notice->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(notice->testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST_F(NewVersionTest, NamesAreShownAsPlainText)
{
    auto notice = Open(3, "<b>Sales</b>");
    // The tags must come through as typed characters; read as rich text they would vanish and make
    // the name bold.
    EXPECT_NE(std::string::npos, notice->lblMessage->text().toStdString().find("<b>Sales</b> has just"));
    EXPECT_EQ(Qt::PlainText, notice->lblMessage->textFormat());
}

TEST_F(NewVersionTest, ButtonSitsBelowTheTextButNeverHigherThanTheIconRow)
{
    std::string veryLong;
    // 40 times 17 characters, a name of 680, forces the label to wrap over many lines.
    for (int i = 0; i < 40; ++i) veryLong += "Sales Department ";
    for (const std::string& name : {std::string("S"), std::string("Sales"), veryLong}) {
        auto notice = Open(1, name);
        const QRect label = notice->lblMessage->geometry(), button = notice->cmdClose->geometry();
        EXPECT_EQ(QPoint(48, 16), label.topLeft());
        EXPECT_EQ(344, label.width());
        EXPECT_EQ(QSize(85, 25), button.size());
        // QRect::bottom() is the last row inside, so the 1 gives the edge and 16 is the gap. A
        // label 13 high ends at 28, and 28 + 17 = 45 is raised to 48; one 40 high ends at 55 and
        // puts the button at 72.
        EXPECT_EQ(std::max(48, label.bottom() + 1 + 16), button.top()) << name.size();
        EXPECT_EQ((397 - 85) / 2, button.left());
        EXPECT_EQ(397, notice->width());
        // The height follows the button with 8 pixels below it: a button at 48 ends at 72, so the
        // notice is 81 high.
        EXPECT_EQ(button.bottom() + 1 + 8, notice->height());
        EXPECT_EQ((Win32::DisplayWidth() - notice->frameGeometry().width()) / 2, notice->frameGeometry().left());
        // A third of the free height lies above the notice and two thirds below, while the line
        // before centres it across. Both count the window frame.
        EXPECT_EQ((Win32::DisplayHeight() - notice->frameGeometry().height()) / 3, notice->frameGeometry().top());
        if (name == veryLong) {
            // Shows that the long name really pushed the button down; otherwise all three names
            // could pass on the minimum of 48 alone.
            EXPECT_GT(button.top(), 200);
        }
        notice->close();
    }
}

TEST_F(NewVersionTest, IsOpenFindsAnOpenNoticeByFrontendUntilOk)
{
    EXPECT_FALSE(frmClientNewVersion::IsOpen(3));
    auto sales = Open(3, "Sales");
    auto stock = Open(4, "Stock");
    EXPECT_TRUE(frmClientNewVersion::IsOpen(3));
    EXPECT_TRUE(frmClientNewVersion::IsOpen(4));
    EXPECT_FALSE(frmClientNewVersion::IsOpen(5));

    // Closing one notice must leave the other one open, so the search goes by frontend and not
    // just by the kind of window.
    QTest::mouseClick(sales->cmdClose, Qt::LeftButton);
    EXPECT_FALSE(frmClientNewVersion::IsOpen(3));  // at once, before the notice is deleted
    EXPECT_TRUE(frmClientNewVersion::IsOpen(4));
    // The deletion comes later, from the event loop, which this wait keeps running until the
    // pointer is null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sales.isNull(); }, 2000));

    // Another form of the same name that is no notice does not count.
    QWidget impostor;
    impostor.setObjectName("frmClientNewVersion");
    EXPECT_FALSE(frmClientNewVersion::IsOpen(0));
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        // False lets the event go on to the widget, so counting does not stop the painting.
        return false;
    }
};

TEST(IconControl, StaysThirtyTwoPixelsSquare)
{
    QWidget host;
    Icon icon(&host);
    EXPECT_EQ(QSize(32, 32), icon.size());
    icon.resize(100, 60);
    EXPECT_EQ(QSize(32, 32), icon.size());
    icon.setGeometry(5, 6, 200, 200);
    // The position is taken over while the size asked for is ignored, so a layout can move the
    // control but not stretch it.
    EXPECT_EQ(QRect(5, 6, 32, 32), icon.geometry());
}

TEST(IconControl, WritingTheCurrentTypeRepaintsNothing)
{
    QWidget host;
    host.resize(64, 64);
    Icon icon(&host);
    host.show();
    // Lets the first paint after show() pass before the counter is installed; it would otherwise
    // be counted against the setter.
    QApplication::processEvents();
    PaintCounter counter;
    icon.installEventFilter(&counter);

    icon.SetIconType(Icon::kApplication);  // the default it already has
    QApplication::processEvents();
    EXPECT_EQ(0, counter.paints);
    icon.SetIconType(Icon::kWarning);
    // The repaint is delivered through the event loop, so it has to be waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 2000));
    // The count so far is the baseline, as one change may bring more than one paint event.
    const int after = counter.paints;
    icon.SetIconType(Icon::kWarning);
    QApplication::processEvents();
    EXPECT_EQ(after, counter.paints);
}

TEST(IconControl, StockIconsByIdentifier)
{
    for (int32_t id : {Icon::kCritical, Icon::kQuestion, Icon::kWarning, Icon::kInformation}) {
        EXPECT_FALSE(Icon::StockIcon(id).isNull()) << id;
    }
    // An identifier without a stock icon gives a null icon, which a caller can test for.
    EXPECT_TRUE(Icon::StockIcon(32517).isNull());
    EXPECT_TRUE(Icon::StockIcon(0).isNull());
}

TEST(IconControl, PropertyBagKeepsIconTypeAlsoAtItsDefault)
{
    Icon icon;
    EXPECT_EQ(32512, icon.IconType());
    PropertyBag bag;
    icon.WriteProperties(bag);
    // The property is written even when it holds the default, so the saved bag names it every
    // time.
    EXPECT_EQ(std::vector<std::string>{"IconType"}, bag.Names());
    // The bag finds names whatever their case, here in capitals and below in small letters.
    EXPECT_EQ(32512, bag.ReadProperty("ICONTYPE").ToLong());

    PropertyBag saved;
    saved.WriteProperty("icontype", 32515);
    Icon loaded;
    loaded.ReadProperties(saved);
    EXPECT_EQ(32515, loaded.IconType());
    // An empty bag puts the default back and does not keep the 32515 loaded just before.
    loaded.ReadProperties(PropertyBag());
    EXPECT_EQ(32512, loaded.IconType());
}

}  // namespace
