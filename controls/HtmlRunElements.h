#pragma once
// The inline elements that carry a run of text's character formats in a
// stored fragment (HtmlFragment.h): links, colours, bold, italic, underline,
// strike-through, superscript and subscript, font size, font family and the
// background colour behind the text. Formats beyond these are not written,
// and what the enclosing block's own tag gives already (a heading's size and
// weight) is not written again.

#include <QString>

#include <vector>

class QColor;
class QTextCharFormat;

namespace HtmlRunElements {

// One element: its opening text and its closing text. Two elements are the
// same when they open alike, so a run that keeps an element keeps it open.
struct Element {
    QString open;
    QString close;
    bool operator==(const Element& other) const { return open == other.open; }
};

// The elements a run sits in, outermost first. tagFormat is what the block's
// tag gives its text by itself; linkColour the colour links take by
// themselves (neither is written).
std::vector<Element> Of(const QTextCharFormat& format, const QTextCharFormat& tagFormat, const QColor& linkColour);

// "#RRGGBB" in upper case.
QString ColourName(const QColor& colour);

}  // namespace HtmlRunElements
