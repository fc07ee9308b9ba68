// The HTML viewer: colours, sizing, scroll bars, links, context menu, saved
// properties and what it refuses to load.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextFrame>

#include <cmath>
#include <string>
#include <vector>

#include "HTMLView.h"
#include "HtmlContentRules.h"
#include "PropertyBag.h"
#include "support/TempDir.h"

namespace {

// The tests set up an HTMLView and read the outcome from the text browser inside it, its document
// and scroll bars, or from the control's own height. For auto-size, ContentHeight is the
// yardstick: the control must be as high as the laid-out document, plus 4 while the border shows.
// The height also tells whether an image was loaded, since a loaded picture makes an auto-sized
// control grow. The link test puts a recorder in place of the opener, which the whole process
// shares, and takes it out at the end.
int ContentHeight(const HTMLView& view)
{
    // Rounded up, so that a part of a pixel still gets a whole one: 82.3 gives 83. The heights are
    // compared exactly, so the control has to round the same way.
    return static_cast<int>(std::ceil(view.Browser()->document()->size().height()));
}

std::string Lines(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i) text += "Line " + std::to_string(i) + "<br>";
    return text;
}

// A context menu is a window of its own, so it is looked for among the top-level widgets. A menu
// that is closed but not yet deleted is passed over as invisible. Null means that none is open.
QMenu* OpenMenu()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(top); menu && menu->isVisible()) return menu;
    }
    return nullptr;
}

TEST(HTMLView, HtmlColorWritesTwoUpperCaseDigitsPerComponent)
{
    // Red is the lowest byte, then green, then blue: 658181 splits into 5, 11 and 10 and is
    // written red first as 05, 0B, 0A, with the leading zeros kept.
    EXPECT_EQ("#050B0A", HTMLView::HTMLColor(5 + 11 * 256 + 10 * 65536));
    EXPECT_EQ("#FFFFFF", HTMLView::HTMLColor(0xFFFFFF));
    EXPECT_EQ("#000000", HTMLView::HTMLColor(0));
    EXPECT_EQ(5 + 11 * 256 + 10 * 65536, HTMLView::TranslateColor(QColor(5, 11, 10)));
    // An invalid colour gives -1, which no real colour has; 0 would be taken for black.
    EXPECT_EQ(-1, HTMLView::TranslateColor(QColor()));
}

TEST(HTMLView, NewControlDefaultsAndBodyFormat)
{
    HTMLView view;
    EXPECT_EQ("", view.HTMLText());
    EXPECT_TRUE(view.ScrollBars());
    EXPECT_TRUE(view.BorderVisible());
    EXPECT_FALSE(view.AutoSize());
    EXPECT_FALSE(view.TahomaMode());
    // Two pixels at the top and two at the bottom are the 4 that auto-size adds to the content
    // height.
    EXPECT_EQ(2, view.frameWidth());
    // With openLinks on, QTextBrowser would load a clicked link as its new source and lose the
    // text.
    EXPECT_FALSE(view.Browser()->openLinks());

    const QTextFrameFormat body = view.Browser()->document()->rootFrame()->frameFormat();
    EXPECT_EQ(1, body.topMargin());
    EXPECT_EQ(4, body.leftMargin());
    EXPECT_EQ(2, body.rightMargin());
    EXPECT_EQ("Verdana", view.Browser()->document()->defaultFont().family());
    EXPECT_EQ(12, view.Browser()->document()->defaultFont().pixelSize());
    // The body takes the control's background colour.
    const QColor background = view.palette().color(view.backgroundRole());
    EXPECT_EQ(background, body.background().color());

    // The mode changes the size along with the family, from 12 to 11 pixels.
    view.SetTahomaMode(true);
    EXPECT_EQ("Tahoma", view.Browser()->document()->defaultFont().family());
    EXPECT_EQ(11, view.Browser()->document()->defaultFont().pixelSize());
}

TEST(HTMLView, AutoSizeTakesTheContentHeightPlusTheBorder)
{
    HTMLView view;
    // The width decides where lines wrap. The height is less than five lines need, so auto-size
    // has to make the control grow.
    view.setGeometry(0, 0, 300, 20);
    int resizes = 0;
    QObject::connect(&view, &HTMLView::Resize, [&] { ++resizes; });
    view.SetHTMLText("<p>" + Lines(5) + "</p>");
    view.SetBorderVisible(false);
    view.SetAutoSize(true);  // hidden control: sized at once all the same
    EXPECT_EQ(ContentHeight(view), view.height());
    EXPECT_GT(view.height(), 40);
    EXPECT_GT(resizes, 0);

    // The text is set again with the border on, and the height must now leave room for the frame.
    view.SetBorderVisible(true);
    view.SetHTMLText("<p>" + Lines(5) + "</p>");
    EXPECT_EQ(ContentHeight(view) + 4, view.height());

    view.show();
    const int shown = view.height();
    view.SetHTMLText("<p>" + Lines(10) + "</p>");
    EXPECT_GT(view.height(), shown);
    EXPECT_EQ(ContentHeight(view) + 4, view.height());
}

TEST(HTMLView, SettingTheSameHeightOrTheBorderDoesNotRefill)
{
    HTMLView view;
    view.setGeometry(0, 0, 300, 20);
    view.SetAutoSize(true);
    view.SetHTMLText(Lines(3));
    view.show();
    // Whatever showing the control still has to do is done before the counter is connected.
    QApplication::processEvents();
    int fills = 0;
    // Filling the document anew changes its contents, so a refill shows up here.
    QObject::connect(view.Browser()->document(), &QTextDocument::contentsChanged, [&] { ++fills; });
    view.resize(view.width(), view.height());
    view.SetBorderVisible(false);
    view.SetBorderVisible(true);
    QApplication::processEvents();
    EXPECT_EQ(0, fills);
    view.resize(200, view.height());  // a new width wraps anew
    // This also proves that the counter works, without which the 0 above would mean nothing.
    EXPECT_GT(fills, 0);
}

TEST(HTMLView, WithoutScrollBarsLongContentIsClipped)
{
    HTMLView view;
    view.resize(200, 60);
    view.SetScrollBars(false);
    view.SetHTMLText(Lines(40));
    view.show();
    QApplication::processEvents();
    // Auto-size is off, so forty lines leave the height as it was set.
    EXPECT_EQ(60, view.height());
    EXPECT_GT(ContentHeight(view), 60);
    EXPECT_FALSE(view.Browser()->verticalScrollBar()->isVisible());
    EXPECT_EQ(Qt::ScrollBarAlwaysOff, view.Browser()->verticalScrollBarPolicy());

    view.SetScrollBars(true);
    QApplication::processEvents();
    // The content is the same and still too long, so the bar appears as soon as it is allowed.
    EXPECT_TRUE(view.Browser()->verticalScrollBar()->isVisible());
}

TEST(HTMLView, LinkClickKeepsTheTextAndOpensOnlyWebAndMailLinks)
{
    std::vector<std::string> opened;
    HtmlContentRules::SetOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    HTMLView view;
    view.resize(400, 100);
    view.SetHTMLText("<a href=\"http://example.org/news\">news</a> and <a href=\"file:///etc/passwd\">file</a>");
    view.show();
    QApplication::processEvents();
    // Used to find the second link, and at the end to show that neither click changed the text.
    const std::string before = view.Browser()->toPlainText().toStdString();

    auto clickAt = [&](int position) {
        QTextCursor cursor(view.Browser()->document());
        cursor.setPosition(position);
        // The rectangle is that of the caret, on the edge before the character. Two pixels to the
        // right the point lies on the character itself, in the viewport coordinates that
        // mouseClick needs.
        const QPoint point = view.Browser()->cursorRect(cursor).center() + QPoint(2, 0);
        QTest::mouseClick(view.Browser()->viewport(), Qt::LeftButton, {}, point);
    };
    clickAt(1);  // inside "news"
    EXPECT_EQ(std::vector<std::string>{"http://example.org/news"}, opened);
    // In "news and file" the word "file" starts at 9, so the click goes to 10. Offsets in the
    // plain text are document positions here, because the text is one paragraph of plain
    // characters.
    clickAt(static_cast<int>(before.find("file")) + 1);
    EXPECT_EQ(1u, opened.size());
    EXPECT_EQ(before, view.Browser()->toPlainText().toStdString());
    // An empty source means that the browser did not go to either link.
    EXPECT_EQ("", view.Browser()->source().toString().toStdString());
    HtmlContentRules::SetOpener({});
}

TEST(HTMLView, ContextMenuOnlyOverASelection)
{
    HTMLView view;
    view.resize(300, 80);
    view.SetHTMLText("Some text to copy");
    view.show();
    QApplication::processEvents();
    QWidget* viewport = view.Browser()->viewport();
    QContextMenuEvent noSelection(QContextMenuEvent::Mouse, QPoint(10, 8), viewport->mapToGlobal(QPoint(10, 8)));
    QApplication::sendEvent(viewport, &noSelection);
    EXPECT_EQ(nullptr, OpenMenu());

    QTextCursor cursor(view.Browser()->document());
    cursor.setPosition(0);
    // Positions 0 to 4 select "Some".
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    view.Browser()->setTextCursor(cursor);
    QContextMenuEvent withSelection(QContextMenuEvent::Mouse, QPoint(10, 8), viewport->mapToGlobal(QPoint(10, 8)));
    // sendEvent returns only after the event is handled, so the menu must open without blocking or
    // the test would never get to look at it.
    QApplication::sendEvent(viewport, &withSelection);
    QMenu* menu = OpenMenu();
    ASSERT_NE(nullptr, menu);
    menu->close();
}

TEST(HTMLView, ResourcesComeOnlyFromDataUrls)
{
    TempDir dir;
    // With a height of 120 this picture would push the view over the limit of 100 that the checks
    // below use.
    QImage picture(80, 120, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const std::string file = dir / "big.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(file)));
    QByteArray png;
    {
        QImage small(10, 90, QImage::Format_RGB32);
        small.fill(Qt::blue);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(small.save(&buffer, "PNG"));
    }

    HTMLView view;
    view.setGeometry(0, 0, 300, 10);
    // Without the border the height is that of the content alone.
    view.SetBorderVisible(false);
    view.SetAutoSize(true);
    view.SetHTMLText("<img src=\"file://" + file + "\">");
    EXPECT_LT(view.height(), 100);  // the file was not read
    view.SetHTMLText("<img src=\"" + file + "\">");
    EXPECT_LT(view.height(), 100);
    // A read of /dev/zero never comes to an end, so opening it would do worse than make the view
    // grow.
    view.SetHTMLText("<img src=\"/dev/zero\"><img src=\"http://example.org/x.png\">");
    EXPECT_LT(view.height(), 100);
    // The counterpart: an image that may load does raise the height, so the low values above come
    // from refusal.
    view.SetHTMLText("<img src=\"data:image/png;base64," + png.toBase64().toStdString() + "\">");
    EXPECT_GE(view.height(), 90);
}

TEST(HTMLView, PropertyBagOrderAndDefaults)
{
    HTMLView view;
    view.SetHTMLText("<b>x</b>");
    view.SetAutoSize(true);
    PropertyBag bag;
    view.WriteProperties(bag);
    // The order counts as well as the names: the bag lists them as they were written.
    EXPECT_EQ((std::vector<std::string>{"HtmlText", "ScrollBars", "BorderVisible", "AutoSize", "TahomaMode"}),
              bag.Names());
    // Written as "HtmlText" and found as "htmltext": names are looked up without regard to case.
    EXPECT_EQ("<b>x</b>", bag.ReadProperty("htmltext").ToString());

    PropertyBag saved;
    // The names come in other cases, and HtmlText and AutoSize are left out. Those two must fall
    // back to an empty text and false.
    saved.WriteProperty("scrollbars", false);
    saved.WriteProperty("TAHOMAMODE", true);
    saved.WriteProperty("BorderVisible", false);
    HTMLView loaded;
    loaded.ReadProperties(saved);
    EXPECT_EQ("", loaded.HTMLText());
    EXPECT_FALSE(loaded.ScrollBars());
    EXPECT_FALSE(loaded.BorderVisible());
    EXPECT_FALSE(loaded.AutoSize());
    EXPECT_TRUE(loaded.TahomaMode());
    // The loaded value has to reach the frame too, not just the property.
    EXPECT_EQ(0, loaded.frameWidth());
}

}  // namespace
