/*
 * Turns a rich-text document into compact HTML and compares two documents by their look. Serialize
 * walks the blocks in order, opens or closes a list element whenever the current block's list
 * changes, and writes each block as a tag plus what differs from the format the HTML engine gives
 * that tag. Those tag defaults are probed on first use and kept for later calls. Canonical parses
 * HTML into a scratch document and serializes that, while LooksAlike compares blocks and runs pair
 * by pair without going through HTML.
 */
#include "HtmlFragment.h"

#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextList>

#include <map>
#include <vector>

#include "HtmlRunElements.h"

namespace HtmlFragment {

namespace {

using HtmlRunElements::Element;

// What a block tag gives by itself, learnt from the HTML engine once, so
// that a block writes only what differs from its tag.
struct TagDefaults {
    QTextBlockFormat block;
    QTextCharFormat text;
};

// Parses a one-letter sample of the tag, so the defaults come from the engine in use. The returned
// reference stays valid when further tags are added, because a std::map does not move its entries;
// Block holds on to it while it writes.
const TagDefaults& DefaultsOf(const QString& tag)
{
    static std::map<QString, TagDefaults> known;
    auto found = known.find(tag);
    if (found != known.end()) return found->second;
    QTextDocument probe;
    // A list item is probed in a list without spacing of its own, as lists
    // are written (ListOpening).
    probe.setHtml(tag == "li" ? QStringLiteral("<ul style=\"margin-top:0px; margin-bottom:0px;\"><li>x</li></ul>")
                              : "<" + tag + ">x</" + tag + ">");
    // The sample's "x" gives the block a fragment to read the character format from; a block
    // without text has none.
    const QTextBlock block = probe.firstBlock();
    TagDefaults defaults{block.blockFormat(), block.begin().fragment().charFormat()};
    return known.emplace(tag, defaults).first->second;
}

// A plain block is a paragraph, or a division when it has no spacing (as a
// text without paragraphs has), so that either is written without a style.
QString TagOf(const QTextBlock& block)
{
    // List membership is tested first and wins over a heading level.
    if (block.textList()) return "li";
    const QTextBlockFormat format = block.blockFormat();
    const int level = format.headingLevel();
    if (level >= 1 && level <= 6) return "h" + QString::number(level);
    if (format.topMargin() == 0 && format.bottomMargin() == 0) return "div";
    return "p";
}

// Compares only the horizontal bits, so a vertical flag alone writes nothing. Left needs an
// attribute too when the tag's default is something else.
QString AlignmentAttribute(const QTextBlockFormat& format, const QTextBlockFormat& defaults)
{
    const Qt::Alignment horizontal = format.alignment() & Qt::AlignHorizontal_Mask;
    if (horizontal == (defaults.alignment() & Qt::AlignHorizontal_Mask)) return {};
    if (horizontal & Qt::AlignHCenter) return " align=\"center\"";
    if (horizontal & Qt::AlignJustify) return " align=\"justify\"";
    if (horizontal & Qt::AlignRight) return " align=\"right\"";
    return " align=\"left\"";
}

// Adds one declaration for each value that differs from the tag's. Where the tag gives a top
// margin of 12, a block with 6 adds "margin-top:6px; " and a block with 12 adds nothing.
QString StyleAttribute(const QTextBlock& block, const QTextBlockFormat& defaults)
{
    const QTextBlockFormat format = block.blockFormat();
    QString style;
    const auto pixels = [&](const char* name, qreal value, qreal given) {
        if (value != given) style += QStringLiteral("%1:%2px; ").arg(QLatin1String(name)).arg(value);
    };
    pixels("margin-top", format.topMargin(), defaults.topMargin());
    pixels("margin-bottom", format.bottomMargin(), defaults.bottomMargin());
    pixels("margin-left", format.leftMargin(), defaults.leftMargin());
    pixels("margin-right", format.rightMargin(), defaults.rightMargin());
    pixels("text-indent", format.textIndent(), defaults.textIndent());
    // A block's length counts its paragraph separator, so 1 means that it has no text.
    if (block.length() <= 1) style += "-qt-paragraph-type:empty; ";
    if (format.indent() != defaults.indent()) style += QStringLiteral("-qt-block-indent:%1; ").arg(format.indent());
    // Each declaration ends in a blank, and this removes the last one; on an empty string it does
    // nothing.
    style.chop(1);
    return style.isEmpty() ? QString() : " style=\"" + style + "\"";
}

// Text of one run; blanks that HTML would fold (at the start of a block,
// after another blank or a break) are written as &nbsp;.
QString RunText(const QString& text, int offsetInBlock, QChar& previous)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const int position = offsetInBlock + i;
        // Qt keeps a line break inside a block as this character, not as a new block.
        if (c == QChar::LineSeparator) {
            out += "<br>";
        } else if (c == QChar::Nbsp) {
            out += "&nbsp;";
        } else if (c == QChar::ObjectReplacementCharacter) {
            // The skip leaves previous as it was, so blanks on both sides of a picture count as
            // neighbours.
            continue;  // pictures are not kept
        } else if (c == ' ') {
            // Of three blanks between two words the first stays plain and the next two become
            // &nbsp;, because previous holds the source character and not what was written for it.
            const bool folds = position == 0 || previous == ' ' || previous == QChar::LineSeparator;
            out += folds ? QStringLiteral("&nbsp;") : QStringLiteral(" ");
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
        previous = c;
    }
    return out;
}

// Keeps a stack of open elements and, at each run, closes only those beyond the part shared with
// the wanted list, so that the elements nest properly. With bold and italic open, a run that is
// only bold closes the italic; a run that is only italic shares nothing at the front, so both are
// closed and the italic is opened again.
QString BlockContent(const QTextBlock& block, const QTextCharFormat& tagFormat, const QColor& linkColour)
{
    QString out;
    std::vector<Element> open;
    const int blockLength = block.length() - 1;  // without the paragraph separator
    // Carried from run to run, since a blank that ends one run folds with a blank that starts the
    // next.
    QChar previous;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid()) continue;
        const std::vector<Element> wanted = HtmlRunElements::Of(fragment.charFormat(), tagFormat, linkColour);
        size_t same = 0;
        while (same < open.size() && same < wanted.size() && open[same] == wanted[same]) ++same;
        while (open.size() > same) {
            out += open.back().close;
            open.pop_back();
        }
        for (size_t i = same; i < wanted.size(); ++i) {
            out += wanted[i].open;
            open.push_back(wanted[i]);
        }
        out += RunText(fragment.text(), fragment.position() - block.position(), previous);
    }
    while (!open.empty()) {
        out += open.back().close;
        open.pop_back();
    }
    // An empty block keeps its line, in the block's own format, and reads
    // back empty (no blank to type after).
    if (blockLength == 0) {
        // With no fragment to ask, the block's own character format supplies the elements around
        // the break.
        std::vector<Element> empty = HtmlRunElements::Of(block.charFormat(), tagFormat, linkColour);
        for (const Element& element : empty) out += element.open;
        out += "<br>";
        for (auto it = empty.rbegin(); it != empty.rend(); ++it) out += it->close;
    }
    return out;
}

// The tag has to be known first, as the attributes and the run elements are both written as
// differences from its defaults.
QString Block(const QTextBlock& block, const QColor& linkColour)
{
    const QString tag = TagOf(block);
    const TagDefaults& defaults = DefaultsOf(tag);
    const QTextBlockFormat format = block.blockFormat();
    return "<" + tag + AlignmentAttribute(format, defaults.block) + StyleAttribute(block, defaults.block) + ">" +
           BlockContent(block, defaults.text, linkColour) + "</" + tag + ">";
}

QString ListStyleName(QTextListFormat::Style style)
{
    switch (style) {
    case QTextListFormat::ListCircle: return "circle";
    case QTextListFormat::ListSquare: return "square";
    case QTextListFormat::ListDecimal: return "decimal";
    case QTextListFormat::ListLowerAlpha: return "lower-alpha";
    case QTextListFormat::ListUpperAlpha: return "upper-alpha";
    case QTextListFormat::ListLowerRoman: return "lower-roman";
    case QTextListFormat::ListUpperRoman: return "upper-roman";
    default: return "disc";
    }
}

// Letters and Roman numerals count as numbered too: whatever is not one of the three bullets
// becomes an ol.
bool IsNumbered(QTextListFormat::Style style)
{
    return style != QTextListFormat::ListDisc && style != QTextListFormat::ListCircle &&
           style != QTextListFormat::ListSquare;
}

// A list is written flat, one element per run of its items, with its level
// as an indent: its spacing lies on its items, as the document holds it.
QString ListOpening(const QTextList& list)
{
    const QTextListFormat format = list.format();
    const bool numbered = IsNumbered(format.style());
    // These zero margins match the sample list in DefaultsOf, so an item's spacing is measured
    // against the same kind of list that it is read back in.
    QString style = QStringLiteral("margin-top:0px; margin-bottom:0px; -qt-list-indent:%1;").arg(format.indent());
    const QString name = ListStyleName(format.style());
    // A ul gives discs and an ol gives decimals by itself, so only another style is named, such as
    // square or lower-alpha.
    if (name != (numbered ? "decimal" : "disc")) style += " list-style-type:" + name + ";";
    return QStringLiteral("<%1 style=\"%2\">").arg(numbered ? "ol" : "ul", style);
}

// Uses the same test as ListOpening, so that the closing tag fits the opening one.
QString ListClosing(const QTextList& list)
{
    return IsNumbered(list.format().style()) ? "</ol>" : "</ul>";
}

}  // namespace

void SetBodyMargins(QTextDocument& document)
{
    // This is a copy of the format; the margins take effect when it is set again, and properties
    // not touched here keep their values.
    QTextFrameFormat body = document.rootFrame()->frameFormat();
    body.setTopMargin(1);
    body.setLeftMargin(4);
    body.setRightMargin(2);
    document.rootFrame()->setFrameFormat(body);
}

QString Serialize(const QTextDocument& document, const QColor& linkColour)
{
    // A document has at least one block, so an empty one shows as a single block without text. Two
    // empty blocks are written out.
    if (document.blockCount() == 1 && document.firstBlock().length() <= 1) return {};
    QString out;
    const QTextList* openList = nullptr;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextList* list = block.textList();
        // Lists are told apart by identity, not by format, so two adjoining lists of the same
        // style stay two elements. A plain block between items closes the element, and the next
        // item opens a new one.
        if (list != openList) {
            if (openList) out += ListClosing(*openList);
            if (list) out += ListOpening(*list);
            openList = list;
        }
        out += Block(block, linkColour);
    }
    // A list that reaches the last block has no following block to close it.
    if (openList) out += ListClosing(*openList);
    return out;
}

namespace {

// What decides a block's look, beyond its text and its runs.
bool BlocksLookAlike(const QTextBlock& a, const QTextBlock& b)
{
    const QTextBlockFormat fa = a.blockFormat(), fb = b.blockFormat();
    // Two blocks outside lists match, and one inside never matches one outside. Two list items are
    // compared by style and indent, as their list objects belong to their own documents.
    const auto sameList = [&] {
        if (!a.textList() || !b.textList()) return a.textList() == nullptr && b.textList() == nullptr;
        const QTextListFormat la = a.textList()->format(), lb = b.textList()->format();
        return la.style() == lb.style() && la.indent() == lb.indent();
    };
    // For a ruler only its presence counts, and for the frame only whether the block lies directly
    // in the root frame, which tells table text from body text.
    return a.text() == b.text() && fa.alignment() == fb.alignment() && fa.topMargin() == fb.topMargin() &&
           fa.bottomMargin() == fb.bottomMargin() && fa.leftMargin() == fb.leftMargin() &&
           fa.rightMargin() == fb.rightMargin() && fa.textIndent() == fb.textIndent() &&
           fa.indent() == fb.indent() && fa.headingLevel() == fb.headingLevel() &&
           fa.nonBreakableLines() == fb.nonBreakableLines() &&
           fa.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth) ==
               fb.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth) &&
           fa.lineHeight() == fb.lineHeight() && fa.background() == fb.background() &&
           (a.document()->rootFrame() == QTextCursor(a).currentFrame()) ==
               (b.document()->rootFrame() == QTextCursor(b).currentFrame()) &&
           sameList();
}

// Compares chosen properties instead of whole formats, so a difference in a property not listed
// here does not count. Weight, slant and strike-out are covered by the font.
bool RunsLookAlike(const QTextCharFormat& a, const QTextCharFormat& b)
{
    return a.font() == b.font() && a.foreground() == b.foreground() && a.background() == b.background() &&
           a.verticalAlignment() == b.verticalAlignment() && a.isAnchor() == b.isAnchor() &&
           a.anchorHref() == b.anchorHref() && a.isImageFormat() == b.isImageFormat() &&
           a.underlineStyle() == b.underlineStyle() && a.fontOverline() == b.fontOverline();
}

std::vector<QTextFragment> FragmentsOf(const QTextBlock& block)
{
    std::vector<QTextFragment> fragments;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().isValid()) fragments.push_back(it.fragment());
    }
    return fragments;
}

}  // namespace

bool LooksAlike(const QTextDocument& a, const QTextDocument& b)
{
    // With equal counts the loop below reaches the end of both documents together.
    if (a.blockCount() != b.blockCount()) return false;
    for (QTextBlock x = a.begin(), y = b.begin(); x.isValid() && y.isValid(); x = x.next(), y = y.next()) {
        // The block's character format is checked besides the runs, because an empty block has no
        // runs to show a difference.
        if (!BlocksLookAlike(x, y) || !RunsLookAlike(x.charFormat(), y.charFormat())) return false;
        const std::vector<QTextFragment> fx = FragmentsOf(x), fy = FragmentsOf(y);
        // Runs are matched by index, so the same text split into a different number of runs counts
        // as different.
        if (fx.size() != fy.size()) return false;
        for (size_t i = 0; i < fx.size(); ++i) {
            if (fx[i].text() != fy[i].text() || !RunsLookAlike(fx[i].charFormat(), fy[i].charFormat())) return false;
        }
    }
    return true;
}

// Anything Serialize does not write is dropped on the way through the scratch document.
QString Canonical(const QString& html, const QFont& bodyFont, const QColor& linkColour)
{
    QTextDocument document;
    document.setDefaultFont(bodyFont);
    document.setHtml(html);
    return Serialize(document, linkColour);
}

}  // namespace HtmlFragment
