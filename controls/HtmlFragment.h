#pragma once
// The HTML fragment of an edited document, as the editor stores it: one
// <p> per paragraph, <br> for a line break inside one, and the character
// formats the editor offers (links, colour, bold, italic, underline). Nothing
// else of the document (fonts, sizes, margins, the document's own head and
// body) is written, so a stored text stays small and the viewer's rules apply
// to it alike. An empty document is "".

#include <QString>

class QColor;
class QTextDocument;

namespace HtmlFragment {
// linkColour is the colour links take by themselves; it is not written.
QString Serialize(const QTextDocument& document, const QColor& linkColour);
// The body margins the viewer and the editor show a fragment with: top 1,
// left 4, right 2 pixels; the bottom keeps the document's default.
void SetBodyMargins(QTextDocument& document);
}  // namespace HtmlFragment
