/*
 * Edits rich text and takes it in and hands it out as HTML. SetHTMLText loads a text and keeps two
 * things: the text to answer and the document's serialization at that moment. HTMLText compares
 * the present serialization with the kept one and answers the kept text while they are equal.
 * Text, cursor, format and clipboard signals all lead to EventCheck, which finds out whether the
 * text changed and emits Change and UpdateUI. While m_loading is set EventCheck does nothing, so
 * loading a text emits neither.
 */
#include "HTMLEdit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextDocument>

#include <memory>

#include "GlobalsErrors.h"
#include "HtmlContentRules.h"
#include "HtmlFragment.h"
#include "PropertyBag.h"
#include "UtilText.h"

namespace {

bool IsEmptyParagraph(const std::string& html)
{
    return Util::LCase(html) == "<p>&nbsp;</p>";
}

}  // namespace

HTMLEdit::HTMLEdit(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(true);
    setMouseTracking(true);
    SetFont();
    SetBodyProperties();
    // Taken before the signals are connected, so that an editor nobody has typed in answers
    // m_writtenText and not the markup of an empty document.
    m_writtenSerialized = Serialized();
    connect(this, &QTextEdit::textChanged, this, &HTMLEdit::EventCheck);
    connect(this, &QTextEdit::cursorPositionChanged, this, &HTMLEdit::EventCheck);
    connect(this, &QTextEdit::selectionChanged, this, &HTMLEdit::EventCheck);
    connect(this, &QTextEdit::currentCharFormatChanged, this, &HTMLEdit::EventCheck);
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        connect(clipboard, &QClipboard::dataChanged, this, &HTMLEdit::EventCheck);
    }
}

void HTMLEdit::SetTahomaMode(bool tahoma)
{
    m_tahomaMode = tahoma;
    SetFont();
}

void HTMLEdit::SetFont()
{
    // The sizes are pixels, as the stored texts were laid out with.
    const double pixels = m_tahomaMode ? 11.5 : 12.0;
    QFont body(m_tahomaMode ? QStringLiteral("Tahoma") : QStringLiteral("Verdana"));
    // A point is 1/72 inch: at 96 dots per inch 12 pixels give 9 points and 11.5 give 8.625.
    // Points are used because QFont takes pixel sizes as whole numbers only.
    body.setPointSizeF(pixels * 72.0 / std::max(1, logicalDpiY()));
    setFont(body);
}

void HTMLEdit::SetBodyProperties() { HtmlFragment::SetBodyMargins(*document()); }

QColor HTMLEdit::LinkColour() const { return palette().color(QPalette::Link); }

QString HTMLEdit::Serialized() const { return HtmlFragment::Serialize(*document(), LinkColour()); }

std::string HTMLEdit::HTMLText() const
{
    try {
        const QString now = Serialized();
        const std::string text = now == m_writtenSerialized ? m_writtenText : now.toStdString();
        return IsEmptyParagraph(text) ? std::string() : text;
    } catch (...) {
        Globals::HandleError("HTMLEdit.HTMLText");
        return {};
    }
}

void HTMLEdit::SetHTMLText(const std::string& html)
{
    try {
        m_loading = true;
        // An empty paragraph is turned into an empty text as HTMLText does it, so EventCheck does
        // not take it for a change.
        m_lastKnownText = IsEmptyParagraph(html) ? std::string() : html;
        ShowKeptPartOf(QString::fromStdString(html));
        // A text the editor shows whole reads back as written until it is
        // edited; a text of which it keeps less reads as what it shows.
        m_writtenText = m_showsWholeText ? html : Serialized().toStdString();
        m_writtenSerialized = Serialized();
        m_loading = false;
    } catch (...) {
        // Cleared on failure too, or EventCheck would stay silent from then on.
        m_loading = false;
        Globals::HandleError("HTMLEdit.HTMLText");
    }
}

void HTMLEdit::ShowKeptPartOf(const QString& html)
{
    setHtml(html);
    // A clone made without a parent belongs to the caller. It holds the first reading of the text,
    // to be compared with the second, which has been through Serialize.
    std::unique_ptr<QTextDocument> whole(document()->clone());
    setHtml(Serialized());
    m_showsWholeText = HtmlFragment::LooksAlike(*whole, *document());
    // setHtml replaces the content and the margins with it, so they are set last, after the
    // comparison.
    SetBodyProperties();
}

bool HTMLEdit::PlainTextInClipboard() const
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard && !clipboard->text().isEmpty();
}

std::optional<QTextDocumentFragment> HTMLEdit::Selection() const
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) return std::nullopt;
    return cursor.selection();
}

void HTMLEdit::ExecCommand(Command command)
{
    switch (command) {
    case Command::Cut:
        cut();
        break;
    case Command::Copy:
        copy();
        break;
    case Command::Paste:
        paste();
        break;
    case Command::Bold:
        // A selection of mixed weights goes one way as a whole, decided by the format at the
        // cursor.
        setFontWeight(QueryCommandState(Command::Bold) ? QFont::Normal : QFont::Bold);
        break;
    case Command::Italic:
        setFontItalic(!QueryCommandState(Command::Italic));
        break;
    case Command::Underline:
        setFontUnderline(!QueryCommandState(Command::Underline));
        break;
    }
}

bool HTMLEdit::QueryCommandState(Command command) const
{
    const QTextCharFormat format = currentCharFormat();
    switch (command) {
    case Command::Bold:
        // Heavier weights such as Black count as bold too, and the Bold command then sets them to
        // Normal.
        return format.fontWeight() >= QFont::Bold;
    case Command::Italic:
        return format.fontItalic();
    case Command::Underline:
        return format.fontUnderline();
    default:
        return false;
    }
}

void HTMLEdit::EventCheck()
{
    if (m_loading) return;
    try {
        const std::string text = HTMLText();
        if (text != m_lastKnownText) {
            // Stored before emitting, so a check set off by a receiver of Change does not report
            // the same change again.
            m_lastKnownText = text;
            emit Change();
        }
        // Emitted without a text change too, as the cursor's format or the clipboard can change
        // while the text stays.
        emit UpdateUI();
    } catch (...) {
        Globals::HandleError("HTMLEdit.EventCheck");
    }
}

void HTMLEdit::keyPressEvent(QKeyEvent* event)
{
    // The format keys the toolbar's tips promise.
    if (event->modifiers() == Qt::ControlModifier) {
        const int key = event->key();
        if (key == Qt::Key_B || key == Qt::Key_I || key == Qt::Key_U) {
            ExecCommand(key == Qt::Key_B ? Command::Bold : key == Qt::Key_I ? Command::Italic : Command::Underline);
            event->accept();
            return;
        }
    }
    QTextEdit::keyPressEvent(event);
}

void HTMLEdit::mouseMoveEvent(QMouseEvent* event)
{
    QTextEdit::mouseMoveEvent(event);
    EventCheck();
}

void HTMLEdit::mousePressEvent(QMouseEvent* event)
{
    // Kept for mouseReleaseEvent, which opens a link only when press and release fall on the same
    // one; a press of another button clears it.
    m_pressedAnchor = event->button() == Qt::LeftButton ? anchorAt(event->position().toPoint()) : QString();
    QTextEdit::mousePressEvent(event);
}

void HTMLEdit::mouseReleaseEvent(QMouseEvent* event)
{
    QTextEdit::mouseReleaseEvent(event);
    // A click on a link (not the end of a selection drawn over it) opens the
    // link; the editor itself never leaves its text.
    const QString anchor = anchorAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && !anchor.isEmpty() && anchor == m_pressedAnchor &&
        !textCursor().hasSelection()) {
        HtmlContentRules::OpenLink(QUrl(anchor), "HTMLEdit");
    }
    // One press opens a link at most once: the second press of a double click arrives as a double
    // click event and records no anchor here.
    m_pressedAnchor.clear();
}

bool HTMLEdit::canInsertFromMimeData(const QMimeData* source) const
{
    return source && source->hasText() && !source->text().isEmpty();
}

void HTMLEdit::insertFromMimeData(const QMimeData* source)
{
    // Only text is taken: a clipboard that holds only a picture pastes
    // nothing. Formatted text comes in as what the editor keeps of it, so
    // that nothing shows that would not be saved.
    if (!canInsertFromMimeData(source)) return;
    if (!source->hasHtml()) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    const QString kept = HtmlFragment::Canonical(source->html(), document()->defaultFont(), LinkColour());
    textCursor().insertFragment(QTextDocumentFragment::fromHtml(kept, document()));
    ensureCursorVisible();
}

QVariant HTMLEdit::loadResource(int type, const QUrl& name)
{
    return HtmlContentRules::ResourceOrNothing(type, name);
}

void HTMLEdit::ReadProperties(const PropertyBag& bag)
{
    try {
        SetHTMLText(bag.ReadProperty("HtmlText", "").ToString());
        SetTahomaMode(bag.ReadProperty("TahomaMode", false).ToBool());
    } catch (...) {
        Globals::HandleError("HTMLEdit.UserControl_ReadProperties");
    }
}

void HTMLEdit::WriteProperties(PropertyBag& bag) const
{
    try {
        // A text that was shown whole and not edited is saved exactly as it was written, since
        // HTMLText answers the kept one.
        bag.WriteProperty("HtmlText", HTMLText(), "");
        bag.WriteProperty("TahomaMode", m_tahomaMode, false);
    } catch (...) {
        Globals::HandleError("HTMLEdit.UserControl_WriteProperties");
    }
}
