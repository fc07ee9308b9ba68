#include "HtmlFragment.h"

#include <QColor>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>

#include <vector>

namespace HtmlFragment {

namespace {

// One open element: its opening text and its closing text.
struct Element {
    QString open;
    QString close;
    bool operator==(const Element& other) const { return open == other.open; }
};

QString Escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// The elements a run of text sits in, outermost first.
std::vector<Element> ElementsOf(const QTextCharFormat& format, const QColor& linkColour)
{
    std::vector<Element> elements;
    const bool link = format.isAnchor() && !format.anchorHref().isEmpty();
    if (link) elements.push_back({"<a href=\"" + Escaped(format.anchorHref()) + "\">", "</a>"});
    if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush) {
        const QColor colour = format.foreground().color();
        if (!(link && colour == linkColour)) {
            elements.push_back({"<font color=\"" + colour.name().toUpper() + "\">", "</font>"});
        }
    }
    if (format.fontWeight() >= QFont::Bold) elements.push_back({"<b>", "</b>"});
    if (format.fontItalic()) elements.push_back({"<i>", "</i>"});
    if (format.fontUnderline() && !link) elements.push_back({"<u>", "</u>"});
    return elements;
}

// Text of one run; blanks that HTML would fold (at the start or end of a
// paragraph, after another blank or a break) are written as &nbsp;.
QString RunText(const QString& text, int offsetInBlock, int blockLength, QChar& previous)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const int position = offsetInBlock + i;
        if (c == QChar::LineSeparator) {
            out += "<br>";
        } else if (c == QChar::Nbsp) {
            out += "&nbsp;";
        } else if (c == QChar::ObjectReplacementCharacter) {
            continue;  // pictures are not kept
        } else if (c == ' ') {
            const bool folds = position == 0 || position == blockLength - 1 || previous == ' ' ||
                               previous == QChar::LineSeparator;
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

QString Paragraph(const QTextBlock& block, const QColor& linkColour)
{
    QString out = "<p>";
    std::vector<Element> open;
    const int blockLength = block.length() - 1;  // without the paragraph separator
    QChar previous;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid()) continue;
        const std::vector<Element> wanted = ElementsOf(fragment.charFormat(), linkColour);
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
        out += RunText(fragment.text(), fragment.position() - block.position(), blockLength, previous);
    }
    while (!open.empty()) {
        out += open.back().close;
        open.pop_back();
    }
    if (blockLength == 0) out += "&nbsp;";
    return out + "</p>";
}

}  // namespace

void SetBodyMargins(QTextDocument& document)
{
    QTextFrameFormat body = document.rootFrame()->frameFormat();
    body.setTopMargin(1);
    body.setLeftMargin(4);
    body.setRightMargin(2);
    document.rootFrame()->setFrameFormat(body);
}

QString Serialize(const QTextDocument& document, const QColor& linkColour)
{
    if (document.blockCount() == 1 && document.firstBlock().length() <= 1) return {};
    QString out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        out += Paragraph(block, linkColour);
    }
    return out;
}

}  // namespace HtmlFragment
