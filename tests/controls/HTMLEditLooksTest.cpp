// What the HTML editor shows is what it saves: a text written to the editor,
// typed into or pasted, and its saved form shown in the viewer are drawn to
// pictures, and the pictures are compared.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

#include <memory>
#include <string>
#include <vector>

#include "HTMLEdit.h"
#include "HTMLView.h"

namespace {

// A text goes into the editor, is read back as saved HTML and is set into a fresh HTMLView; the
// two documents are then compared by height and pixel by pixel. Both are measured and drawn from
// clones laid out at one width, so the comparison leaves the widgets' own layout alone. One test
// loads each text and then types a character, another pastes it behind existing text. The last
// test looks at the saved string itself instead of the picture.
constexpr int kWidth = 360;

struct FormattedText {
    // Names the case in failure messages, with the way the text came in added, as in "lists,
    // pasted".
    const char* what;
    const char* html;
};

// Texts an administrator writes or pastes: every format the editor keeps,
// and some it does not (their text stays, as paragraphs).
const std::vector<FormattedText> kTexts = {
    {"bare text", "Hello <B>bold</B> world"},
    {"centred and right", "<p align=\"center\">Centred</p><p align=\"right\">right</p><p>left</p>"},
    {"font sizes", "<p><span style=\"font-size:16pt\">big</span> <font size=\"5\">bigger</font> "
                   "<small>small</small> <span style=\"font-size:20px\">px</span> normal</p>"},
    {"lists", "<ul><li>one</li><li>two<ul><li>nested</li></ul></li></ul><ol><li>first</li><li>second</li></ol>"
              "<ol type=\"a\"><li>alpha</li></ol><p>after</p>"},
    {"headings", "<h1>Title</h1><p>body</p><h2>Two</h2><h3>Sub <i>it</i></h3><h5>Five</h5><h6>Six</h6>"},
    {"character formats", "<p>a <s>struck</s> x<sup>2</sup> H<sub>2</sub>O <span style=\"background-color:#ffff00\">"
                          "marked</span> <font face=\"Courier\">mono</font> <u>under</u> "
                          "<font color=\"#ff0000\">red</font> <a href=\"http://example.org\">link</a></p>"},
    {"spacing", "<p style=\"margin-top:0px; margin-bottom:0px\">tight</p><p>loose</p>"
                "<p style=\"margin-left:30px; text-indent:10px\">indented paragraph text</p>"},
    {"quote", "<blockquote>quoted text</blockquote><p>after</p>"},
    {"empty paragraphs", "<p>a</p><p></p><p>&nbsp;</p><h2></h2><p>b</p>"},
    {"table", "<table border=\"1\"><tr><td>cell</td><td><b>two</b></td></tr><tr><td>three</td></tr></table>"},
    {"preformatted and rule", "<pre>pre   formatted</pre><hr><p>after</p>"},
    {"picture", "<p>before <img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8"
                "BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==\" width=\"20\" height=\"20\"> after</p>"},
    {"styled spans from a word processor",
     "<p class=MsoNormal style='margin:0cm;font-family:\"Calibri\"'><span style='font-size:11.0pt;color:#1F497D'>"
     "Dear all,</span></p><p class=MsoNormal><o:p>&nbsp;</o:p></p><p><span style='letter-spacing:2px'>wide</span>"
     "</p>"},
};

// Both documents of a comparison must be drawn with the same height, because QImage's == is false
// for images of different size, whatever they show. Content below that height is cut off.
QImage Drawn(const QTextDocument& shown, int height)
{
    std::unique_ptr<QTextDocument> document(shown.clone());
    document->setTextWidth(kWidth);
    QImage picture(kWidth, height, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, and the text covers only part of it.
    picture.fill(Qt::white);
    QPainter painter(&picture);
    document->drawContents(&painter);
    return picture;
}

int HeightOf(const QTextDocument& shown)
{
    std::unique_ptr<QTextDocument> document(shown.clone());
    document->setTextWidth(kWidth);
    return static_cast<int>(document->size().height()) + 1;
}

// The editor's document against the viewer's document of the saved text.
void ExpectViewerShowsWhatTheEditorShowed(const HTMLEdit& edit, const std::string& what)
{
    HTMLView view;
    // The viewer's body takes the control's background colour, so that is made white like the
    // canvas in Drawn. Another colour would tint the viewer's picture and not the editor's.
    QPalette white = view.palette();
    white.setColor(view.backgroundRole(), Qt::white);
    view.setPalette(white);
    const std::string saved = edit.HTMLText();
    view.SetHTMLText(saved);
    const QTextDocument& editor = *edit.document();
    const QTextDocument& viewer = *view.Browser()->document();
    // With the larger height, surplus content at the foot of either document is drawn too and
    // counts as a difference.
    const int height = std::max(HeightOf(editor), HeightOf(viewer));
    EXPECT_EQ(HeightOf(editor), HeightOf(viewer)) << what << "\nsaved: " << saved;
    EXPECT_TRUE(Drawn(editor, height) == Drawn(viewer, height)) << what << "\nsaved: " << saved;
}

// The caret is not at the end after SetHTMLText, hence Ctrl+End: a key typed right after loading
// lands before the first character.
void TypeAtTheEnd(HTMLEdit& edit)
{
    edit.setFocus();
    QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_X);
}

}  // namespace

TEST(HTMLEditLooks, AWrittenTextLooksInTheViewerAsInTheEditor)
{
    for (const FormattedText& text : kTexts) {
        // A new editor for each text, so that no format or caret position carries over from the
        // one before.
        HTMLEdit edit;
        edit.resize(kWidth, 200);
        edit.show();
        edit.SetHTMLText(text.html);
        ExpectViewerShowsWhatTheEditorShowed(edit, std::string(text.what) + ", as loaded");
        // An unedited text may be saved just as it was written. After the x the saved form is
        // written from the document, so the second comparison tests that writing.
        TypeAtTheEnd(edit);
        ExpectViewerShowsWhatTheEditorShowed(edit, std::string(text.what) + ", typed into");
    }
}

TEST(HTMLEditLooks, APastedTextLooksInTheViewerAsInTheEditor)
{
    for (const FormattedText& text : kTexts) {
        HTMLEdit edit;
        edit.resize(kWidth, 200);
        edit.show();
        // The paste then has to join a paragraph that already has text, instead of filling an
        // empty document.
        edit.SetHTMLText("<p>before </p>");
        auto* data = new QMimeData;
        data->setHtml(text.html);
        data->setText(QTextDocumentFragment::fromHtml(text.html).toPlainText());
        // The clipboard takes ownership of the data, so it is not deleted here.
        QApplication::clipboard()->setMimeData(data);
        edit.setFocus();
        QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
        edit.paste();
        ExpectViewerShowsWhatTheEditorShowed(edit, std::string(text.what) + ", pasted");
    }
}

TEST(HTMLEditLooks, ATextShownWholeReadsBackAsWrittenAndOneShownInPartAsShown)
{
    HTMLEdit edit;
    // The editor can show all of this, so the very same characters must come back, not an
    // equivalent rewritten form.
    const std::string kept = "<h1>Title</h1><p align=\"center\"><span style=\"font-size:16pt\">big</span></p>"
                             "<ul><li>one</li></ul>";
    edit.SetHTMLText(kept);
    EXPECT_EQ(kept, edit.HTMLText());
    // The editor does not keep tables: the tag goes and the cell's words stay, already on reading
    // back and without an edit.
    edit.SetHTMLText("<table><tr><td>cell</td></tr></table>");
    EXPECT_EQ(std::string::npos, edit.HTMLText().find("table"));
    EXPECT_NE(std::string::npos, edit.HTMLText().find("cell"));
}
