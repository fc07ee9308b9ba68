#pragma once
// The HTML fragment of an edited document, as the editor stores it and the
// viewer shows it again: paragraphs (<p>), headings (<h1> to <h6>) and list
// items (<ul>, <ol>) with their alignment, spacing and indentation, <br> for
// a line break inside one, and the character formats of HtmlRunElements.
// What the document gets from elsewhere (the body font, the body margins) is
// not written, so a stored text stays small and takes the viewer's font.
// Tables, pictures, rules and preformatted blocks are not kept: their text
// stays, as paragraphs. An empty block is written with a break that the
// engine reads as no text ("-qt-paragraph-type:empty"). An empty document is
// "".
//
// Written and read again, a fragment gives the same document: the editor
// shows only what it keeps (Canonical), and the viewer shows a stored text
// as the editor did.

#include <QString>

class QColor;
class QFont;
class QTextDocument;

namespace HtmlFragment {
// linkColour is the colour links take by themselves; it is not written.
QString Serialize(const QTextDocument& document, const QColor& linkColour);
// What the editor keeps of any HTML: the fragment of the document that the
// HTML makes under the given body font.
QString Canonical(const QString& html, const QFont& bodyFont, const QColor& linkColour);
// Whether two documents look the same: the same blocks with the same text,
// spacing, alignment, lists and frames, and the same runs in the same fonts
// and colours.
bool LooksAlike(const QTextDocument& a, const QTextDocument& b);
// The body margins the viewer and the editor show a fragment with: top 1,
// left 4, right 2 pixels; the bottom keeps the document's default.
void SetBodyMargins(QTextDocument& document);
}  // namespace HtmlFragment
