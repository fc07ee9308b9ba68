// The HTML editor and its toolbar, offscreen: texts read back as written,
// Change and UpdateUI, paste rules, links, the toolbar's states and refreshes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <string>
#include <vector>

#include "HTMLEdit.h"
#include "HTMLEditToolbar.h"
#include "HtmlContentRules.h"
#include "PropertyBag.h"
#include "support/TempDir.h"

namespace {

// The tests drive an HTMLEdit and its toolbar with keys, mouse and commands, read the text back
// through HTMLText and count signals with spies. Until something edits the text, it is expected
// back character for character and without Change; after an edit the expected string is the form
// the editor writes itself. The toolbar follows a change in the editor with a delay, so those
// tests wait for Refreshed before they read the buttons. The clipboard and the link opener are
// shared by the whole process, so a test that depends on one of them sets it first.
void PutPictureOnClipboard()
{
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    auto* data = new QMimeData;
    // No text is set beside the picture, so PlainTextInClipboard has to answer false.
    data->setImageData(picture);
    QApplication::clipboard()->setMimeData(data);
}

}  // namespace

TEST(HTMLEdit, TextWrittenBeforeShowingReadsBackWithoutChange)
{
    const std::vector<std::string> texts = {
        "Hello <B>bold</B> world",
        "<P>Two</P><P>paragraphs &amp; an <A href=\"http://example.org\">link</A></P>",
        " ",
        "  <p>  spaced   out </p>  ",
        "<P>&NBSP;</P>",
    };
    for (const std::string& text : texts) {
        HTMLEdit edit;
        // The spy is there before the text is written, so that a Change caused by loading would be
        // counted too.
        QSignalSpy changes(&edit, &HTMLEdit::Change);
        edit.SetHTMLText(text);
        edit.resize(300, 120);
        edit.show();
        // Moving the mouse over the shown text must neither count as an edit nor have the text
        // rewritten.
        QTest::mouseMove(edit.viewport(), QPoint(20, 20));
        QTest::mouseMove(edit.viewport(), QPoint(40, 30));
        // Only the text that is nothing but an empty paragraph reads as empty, here in upper case.
        // The single blank in the list is no such paragraph and comes back as it is.
        const std::string expected = text == "<P>&NBSP;</P>" ? "" : text;
        EXPECT_EQ(expected, edit.HTMLText()) << text;
        EXPECT_EQ(0, changes.count()) << text;
        PropertyBag bag;
        edit.WriteProperties(bag);
        EXPECT_EQ(expected, bag.ReadProperty("HtmlText").ToString()) << text;
    }
}

TEST(HTMLEdit, EmptyParagraphInAnyCaseReadsEmpty)
{
    HTMLEdit edit;
    for (const char* text : {"<p>&nbsp;</p>", "<P>&nbsp;</p>", ""}) {
        edit.SetHTMLText(text);
        EXPECT_EQ("", edit.HTMLText()) << text;
    }
    // Here the emptiness comes from an edit. The document still holds one block without text, and
    // that must read as "", not as an empty paragraph.
    edit.SetHTMLText("<p>x</p>");
    edit.selectAll();
    edit.textCursor().removeSelectedText();
    EXPECT_EQ("", edit.HTMLText());  // an emptied document
}

TEST(HTMLEdit, OneTypedCharacterGivesOneChange)
{
    HTMLEdit edit;
    edit.SetHTMLText("<p>ab</p>");
    edit.show();
    edit.setFocus();
    // The spies start after loading and focusing, so they count only what the key causes.
    QSignalSpy changes(&edit, &HTMLEdit::Change);
    QSignalSpy updates(&edit, &HTMLEdit::UpdateUI);
    // The caret stands at the start after loading, so the x comes before "ab".
    QTest::keyClick(&edit, Qt::Key_X);
    EXPECT_EQ(1, changes.count());
    EXPECT_GE(updates.count(), 1);
    EXPECT_NE(std::string::npos, edit.HTMLText().find('x'));
    // The edited text is the editor's own fragment.
    EXPECT_EQ("<p>xab</p>", edit.HTMLText());
}

TEST(HTMLEdit, SerializesFormatsLinksAndBreaks)
{
    HTMLEdit edit;
    edit.SetHTMLText("<p>a <b>b <i>c</i></b> <u>d</u><br><font color=\"#ff0000\">e</font> "
                     "<a href=\"mailto:x@y.z\">f</a></p><p></p>");
    // Without an edit HTMLText would give back the string as it was set. The g typed into the
    // last, empty paragraph makes the editor write the text from its document, which shows in the
    // colour: #ff0000 went in and #FF0000 comes out.
    edit.setFocus();
    QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_G);
    // The engine takes an empty <p> as a block without spacing, and so it is
    // written once it has text.
    EXPECT_EQ("<p>a <b>b <i>c</i></b> <u>d</u><br><font color=\"#FF0000\">e</font> "
              "<a href=\"mailto:x@y.z\">f</a></p><div>g</div>",
              edit.HTMLText());
}

TEST(HTMLEdit, PasteTakesTextOnly)
{
    HTMLEdit edit;
    edit.SetHTMLText("<p>ab</p>");
    PutPictureOnClipboard();
    EXPECT_FALSE(edit.PlainTextInClipboard());
    edit.paste();
    EXPECT_EQ("<p>ab</p>", edit.HTMLText());
    QApplication::clipboard()->setText("cd");
    EXPECT_TRUE(edit.PlainTextInClipboard());
    // The caret is still at the start; without this move the paste would give "cdab".
    edit.moveCursor(QTextCursor::End);
    edit.paste();
    EXPECT_EQ("<p>abcd</p>", edit.HTMLText());
}

TEST(HTMLEdit, TahomaModeKeepsTheText)
{
    HTMLEdit edit;
    edit.SetHTMLText("<p>keep <b>me</b></p>");
    edit.show();
    QSignalSpy changes(&edit, &HTMLEdit::Change);
    // The mode changes the widget's font only. A font put into the document would show as a tag in
    // HTMLText or as a Change.
    edit.SetTahomaMode(true);
    EXPECT_EQ("Tahoma", edit.font().family());
    EXPECT_EQ("<p>keep <b>me</b></p>", edit.HTMLText());
    EXPECT_EQ(0, changes.count());
}

TEST(HTMLEdit, SelectionIsNothingWhenNothingIsSelected)
{
    HTMLEdit edit;
    edit.SetHTMLText("<p>abc</p>");
    // No selection is an empty optional, not a fragment without text, so callers must test it
    // before they use it.
    EXPECT_FALSE(edit.Selection().has_value());
    QTextCursor cursor = edit.textCursor();
    // Positions lie between characters, counted from 0: anchor 1 and caret 2 enclose just the "b".
    cursor.setPosition(1);
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    // textCursor() gave a copy, so the editor selects nothing until the cursor is set back.
    edit.setTextCursor(cursor);
    ASSERT_TRUE(edit.Selection().has_value());
    EXPECT_EQ("b", edit.Selection()->toPlainText().toStdString());
}

TEST(HTMLEdit, LinkClickCallsTheOpenerAndLeavesTheText)
{
    std::vector<std::string> opened;
    // The recorder takes the place of whatever would open the link, and its true reports the link
    // as opened.
    HtmlContentRules::SetOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    HTMLEdit edit;
    const std::string text = "<p><a href=\"https://example.org/a\">a long link text here</a> and "
                             "<a href=\"file:///etc/passwd\">a file link text here</a></p>";
    edit.SetHTMLText(text);
    edit.resize(400, 100);
    edit.show();
    QSignalSpy changes(&edit, &HTMLEdit::Change);
    const QRect first = edit.cursorRect(QTextCursor(edit.document()->findBlockByNumber(0)));
    // Twenty pixels into the long link text, at mid-height of its line. The ASSERT on anchorAt
    // proves that the point is on the link before it is clicked.
    const QPoint onFirst(first.left() + 20, first.center().y());
    ASSERT_EQ("https://example.org/a", edit.anchorAt(onFirst).toStdString());
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, onFirst);
    QTextCursor atSecond(edit.document());
    // The first link has 21 characters and " and " has 5, so the second link starts at 26 and
    // position 30 is inside its word "file".
    atSecond.setPosition(30);
    const QPoint onSecond = edit.cursorRect(atSecond).center();
    // This check carries the test for the second link: a click beside it would open nothing either
    // and look like a refusal.
    ASSERT_EQ("file:///etc/passwd", edit.anchorAt(onSecond).toStdString());
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, onSecond);
    // Both links were clicked, but only the https one reached the opener.
    EXPECT_EQ(std::vector<std::string>{"https://example.org/a"}, opened);
    EXPECT_EQ(text, edit.HTMLText());
    EXPECT_EQ(0, changes.count());
    // The recorder refers to a local vector, so it must be taken out before that vector is gone.
    HtmlContentRules::SetOpener({});
}

TEST(HTMLEdit, NoResourceLoadsFromFilesOrTheNetwork)
{
    TempDir dir;
    QImage picture(5, 5, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The file has to exist, or a failed load would prove nothing.
    ASSERT_TRUE(picture.save(QString::fromStdString(dir / "p.png")));
    const QString url = QString::fromStdString("file://" + (dir / "p.png"));
    HTMLEdit edit;
    edit.SetHTMLText("<p><img src=\"" + url.toStdString() + "\">x</p>");
    const QImage shown = edit.document()->resource(QTextDocument::ImageResource, QUrl(url)).value<QImage>();
    // Only a picture of 5 by 5 would mean that the file was read. An empty image, or a substitute
    // of another size, passes.
    EXPECT_NE(QSize(5, 5), shown.size());
}

TEST(HTMLEdit, FormatKeysAndCommands)
{
    HTMLEdit edit;
    edit.SetHTMLText("<p>abc</p>");
    edit.show();
    edit.setFocus();
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(edit.QueryCommandState(HTMLEdit::Command::Bold));
    // The formats come by key and by command in turn, and both ways must act on the same
    // selection. The tags are expected in the order b, i, u.
    edit.ExecCommand(HTMLEdit::Command::Italic);
    QTest::keyClick(&edit, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ("<p><b><i><u>abc</u></i></b></p>", edit.HTMLText());
    // The selection is still the whole text, so the same key takes bold off again and leaves the
    // other two.
    QTest::keyClick(&edit, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ("<p><i><u>abc</u></i></p>", edit.HTMLText());
}

TEST(HTMLEditToolbar, ToolTipsAndUnboundState)
{
    HTMLEditToolbar toolbar;
    const std::vector<std::pair<const char*, const char*>> items = {
        {"KEY_CUT", "Cut (Ctrl+X)"},   {"KEY_COPY", "Copy (Ctrl+C)"},     {"KEY_PASTE", "Paste (Ctrl+V)"},
        {"KEY_BOLD", "Bold (Ctrl+B)"}, {"KEY_ITALIC", "Italic (Ctrl+I)"}, {"KEY_UNDERLINE", "Underline (Ctrl+U)"},
    };
    for (const auto& [key, tip] : items) {
        QAction* item = toolbar.Item(key);
        // The next lines use the action, so an unknown key must end the test here.
        ASSERT_NE(nullptr, item) << key;
        EXPECT_EQ(tip, item->toolTip().toStdString());
        // No editor is bound yet, so there is nothing that any of these could act on.
        EXPECT_FALSE(item->isEnabled()) << key;
    }
    const QList<QAction*> all = toolbar.actions();
    EXPECT_EQ(1, std::count_if(all.begin(), all.end(), [](QAction* a) { return a->isSeparator(); }));
}

TEST(HTMLEditToolbar, FollowsSelectionClipboardAndFormat)
{
    HTMLEdit edit;
    edit.SetHTMLText("<p>plain <b>bold</b></p>");
    HTMLEditToolbar toolbar;
    // The text must be there before the editor is bound, because the states are checked right
    // after binding, without waiting for a refresh.
    QApplication::clipboard()->setText("text");
    toolbar.SetHTMLEditControl(&edit);
    EXPECT_FALSE(toolbar.Item("KEY_CUT")->isEnabled());
    EXPECT_TRUE(toolbar.Item("KEY_PASTE")->isEnabled());
    EXPECT_TRUE(toolbar.Item("KEY_BOLD")->isEnabled());

    QSignalSpy refreshed(&toolbar, &HTMLEditToolbar::Refreshed);
    QTextCursor cursor = edit.textCursor();
    cursor.setPosition(0);
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    edit.setTextCursor(cursor);
    // Selection and clipboard both change before events run again, and the buttons must show both
    // after one wait.
    PutPictureOnClipboard();
    ASSERT_TRUE(refreshed.wait(2000));
    EXPECT_TRUE(toolbar.Item("KEY_CUT")->isEnabled());
    EXPECT_TRUE(toolbar.Item("KEY_COPY")->isEnabled());
    EXPECT_FALSE(toolbar.Item("KEY_PASTE")->isEnabled());

    // "bold" starts at position 6, so 9 is before its last letter. setPosition without KeepAnchor
    // also drops the selection, and with it Cut goes off again.
    cursor.setPosition(9);  // inside "bold"
    edit.setTextCursor(cursor);
    ASSERT_TRUE(refreshed.wait(2000));
    EXPECT_TRUE(toolbar.Item("KEY_BOLD")->isChecked());
    EXPECT_FALSE(toolbar.Item("KEY_CUT")->isEnabled());
    cursor.setPosition(2);
    edit.setTextCursor(cursor);
    ASSERT_TRUE(refreshed.wait(2000));
    EXPECT_FALSE(toolbar.Item("KEY_BOLD")->isChecked());

    toolbar.Item("KEY_ITALIC")->trigger();
    // Nothing is selected here, so the query has to answer for the format at the caret.
    EXPECT_TRUE(edit.QueryCommandState(HTMLEdit::Command::Italic));
}

TEST(HTMLEditToolbar, OneKeystrokeGivesOneRefresh)
{
    HTMLEdit edit;
    edit.SetHTMLText("<p>ab</p>");
    edit.show();
    edit.setFocus();
    HTMLEditToolbar toolbar;
    toolbar.SetHTMLEditControl(&edit);
    QSignalSpy updates(&edit, &HTMLEdit::UpdateUI);
    QSignalSpy refreshed(&toolbar, &HTMLEditToolbar::Refreshed);
    QTest::keyClick(&edit, Qt::Key_Z);
    EXPECT_GE(updates.count(), 2);  // text, caret and format notifications
    // No refresh happens during the keystroke itself: the updates are gathered, and the toolbar
    // refreshes once when events run.
    EXPECT_EQ(0, refreshed.count());
    ASSERT_TRUE(refreshed.wait(2000));
    // Time for a second refresh to turn up, in case the updates were not merged into one.
    QTest::qWait(50);
    EXPECT_EQ(1, refreshed.count());
}

TEST(HTMLEditToolbar, StaysOneRowHigh)
{
    HTMLEditToolbar toolbar;
    toolbar.show();
    const int row = toolbar.height();
    EXPECT_GE(row, 22);
    // Too high, too low, and the right height with another width: each time the height must come
    // back to one row.
    for (const QSize& size : {QSize(400, 200), QSize(80, 5), QSize(600, row)}) {
        toolbar.resize(size);
        EXPECT_EQ(row, toolbar.height());
    }
}
