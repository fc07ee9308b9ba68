/*
 * Translates the character format of one run into a list of HTML elements, outermost first. The
 * declaration helpers each return one piece of CSS, or an empty string when there is nothing to
 * write, and SpanStyle joins them so that one span carries them all. Formats with an element of
 * their own, such as bold or italic, are added separately in Of. The fixed order lets a caller
 * that compares neighbouring lists from the front keep shared elements open.
 */
#include "HtmlRunElements.h"

#include <QColor>
#include <QStringList>
#include <QTextCharFormat>

#include <algorithm>

namespace HtmlRunElements {

namespace {

// The font size as a style declaration, or "" when the run keeps the size
// its block gives it. A size from <font size>, <big> or <small> is relative
// to the body font and is written as <font size> elsewhere.
QString SizeDeclaration(const QTextCharFormat& format, const QTextCharFormat& tagFormat)
{
    // An unset property reads as 0, so a pixel size under a tag without one counts as different.
    // Pixels are tested before points, and at most one of the two is written.
    if (format.hasProperty(QTextFormat::FontPixelSize) &&
        format.intProperty(QTextFormat::FontPixelSize) != tagFormat.intProperty(QTextFormat::FontPixelSize)) {
        return QStringLiteral("font-size:%1px;").arg(format.intProperty(QTextFormat::FontPixelSize));
    }
    if (format.hasProperty(QTextFormat::FontPointSize) && format.fontPointSize() != tagFormat.fontPointSize()) {
        return QStringLiteral("font-size:%1pt;").arg(format.fontPointSize());
    }
    return {};
}

QString FamilyDeclaration(const QTextCharFormat& format)
{
    if (!format.hasProperty(QTextFormat::FontFamilies)) return {};
    const QStringList families = format.fontFamilies().toStringList();
    if (families.isEmpty()) return {};
    QStringList quoted;
    // A quote inside a name would end the quoted name early, so it is removed; the rest is escaped
    // because it lands in an attribute.
    for (const QString& family : families) quoted << "'" + QString(family).remove('\'').toHtmlEscaped() + "'";
    return "font-family:" + quoted.join(',') + ";";
}

QString BackgroundDeclaration(const QTextCharFormat& format)
{
    // A brush can be set and still paint nothing, so the property's presence is not enough.
    if (!format.hasProperty(QTextFormat::BackgroundBrush) || format.background().style() == Qt::NoBrush) return {};
    return "background-color:" + ColourName(format.background().color()) + ";";
}

QString WeightDeclaration(const QTextCharFormat& format, const QTextCharFormat& tagFormat)
{
    // A normal run in a bold heading needs the number, as the b element can only add weight.
    const int weight = format.fontWeight();
    if (weight == tagFormat.fontWeight() || (weight == QFont::Bold && tagFormat.fontWeight() == QFont::Normal)) {
        return {};  // kept by the tag, or written as <b>
    }
    return QStringLiteral("font-weight:%1;").arg(weight);
}

// Everything a <span style> carries, in a fixed order so that equal formats
// open equal elements.
QString SpanStyle(const QTextCharFormat& format, const QTextCharFormat& tagFormat)
{
    QString style = FamilyDeclaration(format) + SizeDeclaration(format, tagFormat) +
                    WeightDeclaration(format, tagFormat) + BackgroundDeclaration(format);
    if (!format.fontItalic() && tagFormat.fontItalic()) style += "font-style:normal;";
    return style;
}

// <font size="1"> to "7" is the body size shifted by -2 to +4 steps.
int RelativeSizeAttribute(int adjustment)
{
    // An adjustment of 0 gives 3, -2 gives 1 and 4 gives 7; 6 is clamped and gives 7 as well.
    return std::clamp(adjustment, -2, 4) + 3;
}

}  // namespace

QString ColourName(const QColor& colour)
{
    return colour.name().toUpper();
}

std::vector<Element> Of(const QTextCharFormat& format, const QTextCharFormat& tagFormat, const QColor& linkColour)
{
    std::vector<Element> elements;
    // An anchor without an address is not a link: it gets no a element and keeps its own colour
    // and underline.
    const bool link = format.isAnchor() && !format.anchorHref().isEmpty();
    if (link) elements.push_back({"<a href=\"" + format.anchorHref().toHtmlEscaped() + "\">", "</a>"});
    const int adjustment = format.intProperty(QTextFormat::FontSizeAdjustment);
    if (adjustment != tagFormat.intProperty(QTextFormat::FontSizeAdjustment)) {
        elements.push_back({QStringLiteral("<font size=\"%1\">").arg(RelativeSizeAttribute(adjustment)), "</font>"});
    }
    const QString style = SpanStyle(format, tagFormat);
    if (!style.isEmpty()) elements.push_back({"<span style=\"" + style + "\">", "</span>"});
    if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush) {
        const QColor colour = format.foreground().color();
        // A link in the standard colour is left bare; one in another colour keeps it through the
        // font element.
        if (!(link && colour == linkColour)) {
            elements.push_back({"<font color=\"" + ColourName(colour) + "\">", "</font>"});
        }
    }
    // This is the case WeightDeclaration leaves out. The two conditions must change together, or
    // bold is written twice or not at all.
    if (format.fontWeight() == QFont::Bold && tagFormat.fontWeight() == QFont::Normal) {
        elements.push_back({"<b>", "</b>"});
    }
    if (format.fontItalic() && !tagFormat.fontItalic()) elements.push_back({"<i>", "</i>"});
    if (format.fontUnderline() && !link && !tagFormat.fontUnderline()) elements.push_back({"<u>", "</u>"});
    if (format.fontStrikeOut()) elements.push_back({"<s>", "</s>"});
    if (format.verticalAlignment() == QTextCharFormat::AlignSuperScript) elements.push_back({"<sup>", "</sup>"});
    if (format.verticalAlignment() == QTextCharFormat::AlignSubScript) elements.push_back({"<sub>", "</sub>"});
    return elements;
}

}  // namespace HtmlRunElements
