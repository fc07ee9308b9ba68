/*
 * Sizes and paints grid cells with an optional block of preview text below the normal cell, and
 * decides which tool tip a cell shows. sizeHint and paint both get their wrapped lines from
 * PreviewOf and the height from PreviewHeight, so the room reserved for a row matches what is
 * later drawn in it. paint gives the upper part of the rectangle to Qt's own drawing and the rest
 * to PaintPreview. helpEvent uses IsCutOff to choose between the cell's own text and the row's
 * tip.
 */
#include "GridDelegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>
#include <QTreeView>

#include "GridControl.h"
#include "GridModel.h"

namespace {
constexpr int kPreviewIndent = 16;
const QColor kGridLineColor(220, 220, 220);
}  // namespace

GridDelegate::GridDelegate(GridControl& grid) : QStyledItemDelegate(&grid), m_grid(grid) {}

QStringList GridDelegate::PreviewLines(const QString& text, const QFont& font, int width) {
    QStringList lines;
    // Splitting an empty string would still give one blank paragraph, and so one line, hence the
    // early return.
    if (text.isEmpty()) return lines;
    QString plain = text;
    plain.remove(QLatin1Char('\r'));
    for (const QString& paragraph : plain.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption wrapping;
        wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(wrapping);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the line's length is read or the next line is created,
            // because it decides where this line ends. At least 1 is used, since a narrow view
            // less the indent can come to zero or below.
            line.setLineWidth(std::max(1, width));
            if (lines.size() == MaxPreviewLines) break;
            lines << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        // The inner break ends only the current paragraph; this one stops the remaining paragraphs
        // too.
        if (lines.size() == MaxPreviewLines) break;
    }
    return lines;
}

// The preview takes the width of the list area less its indent: a long
// release note is read by wrapping, not by scrolling sideways.
QStringList GridDelegate::PreviewOf(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QString text = index.data(GridModel::PreviewRole).toString();
    if (text.isEmpty()) return {};
    int width = option.rect.width();
    // In a tree view every cell of a row wraps to the same viewport width, whatever its own column
    // width, so all of them compute the same lines and height. A viewport of 400 leaves 384 for
    // text.
    if (const auto* view = qobject_cast<const QTreeView*>(option.widget)) width = view->viewport()->width();
    return PreviewLines(text, option.font, width - kPreviewIndent);
}

int GridDelegate::PreviewHeight(const QStyleOptionViewItem& option, const QStringList& lines) const {
    // Three lines at a spacing of 15 take 3 * 15 + 2 = 47 pixels; no lines take none, not even the
    // extra 2.
    return lines.isEmpty() ? 0 : static_cast<int>(lines.size()) * QFontMetrics(option.font).lineSpacing() + 2;
}

QSize GridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(size.height() + PreviewHeight(option, PreviewOf(option, index)));
    return size;
}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QStringList preview = PreviewOf(option, index);
    if (preview.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
    } else {
        const int previewHeight = PreviewHeight(option, preview);
        QStyleOptionViewItem cell(option);
        // With a row 67 high and a preview of 47, the cell proper keeps the top 20.
        // QRect::bottom() is the last pixel inside the rectangle, so the preview starts one below
        // it.
        cell.rect.setHeight(option.rect.height() - previewHeight);
        QStyledItemDelegate::paint(painter, cell, index);
        PaintPreview(painter, option,
                     QRect(option.rect.left(), cell.rect.bottom() + 1, option.rect.width(), previewHeight), preview);
    }
    // Only the bottom and right edges are drawn; the neighbouring cells supply the other two. The
    // full rectangle is used, so the line runs below the preview.
    if (m_grid.GridLines()) {
        painter->save();
        painter->setPen(kGridLineColor);
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->restore();
    }
}

// The text starts at the row's left edge (the first shown column), so each
// cell clips its own part out of it.
void GridDelegate::PaintPreview(QPainter* painter, const QStyleOptionViewItem& option, const QRect& area,
                                const QStringList& lines) const {
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(area, selected ? option.palette.brush(QPalette::Highlight) : option.palette.brush(QPalette::Base));
    painter->setClipRect(area);
    int rowLeft = area.left();
    int rowWidth = area.width();
    if (const auto* view = qobject_cast<const QTreeView*>(option.widget)) {
        // Scrolled right by 120, the row starts at -120, so the preview moves along with the
        // columns.
        rowLeft = -view->header()->offset();
        rowWidth = view->viewport()->width();
    }
    QColor color = m_grid.PreviewForeColor().isValid() ? m_grid.PreviewForeColor() : option.palette.color(QPalette::Text);
    // Selection overrides even a preview colour set on the grid, to stay readable on the highlight
    // fill.
    if (selected) color = option.palette.color(QPalette::HighlightedText);
    painter->setPen(color);
    painter->setFont(option.font);
    const int lineHeight = QFontMetrics(option.font).lineSpacing();
    for (int i = 0; i < lines.size(); ++i) {
        painter->drawText(QRect(rowLeft + kPreviewIndent, area.top() + i * lineHeight, rowWidth - kPreviewIndent,
                                lineHeight),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, lines[i]);
    }
    painter->restore();
}

// The room is the style's text rectangle less the margin it draws the text in.
bool GridDelegate::IsCutOff(const QStyleOptionViewItem& option, const QModelIndex& index, const QWidget* view) const {
    QStyleOptionViewItem cell = option;
    // Fills in the text and font the cell is really drawn with; the option passed in need not
    // carry them.
    initStyleOption(&cell, index);
    if (cell.text.isEmpty()) return false;
    const QStyle* style = view != nullptr ? view->style() : QApplication::style();
    const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, view);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const QString firstLine = cell.text.section(QLatin1Char('\n'), 0, 0);
    // A line break counts as cut off whatever the width. Otherwise a room of 100 with a margin of
    // 3 holds text up to 94 wide.
    return cell.text.contains(QLatin1Char('\n')) ||
           cell.fontMetrics.horizontalAdvance(firstLine) > room.width() - 2 * margin;
}

bool GridDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                             const QModelIndex& index) {
    if (event == nullptr || event->type() != QEvent::ToolTip || !m_grid.CutOffToolTips() || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    if (IsCutOff(option, index, view)) {
        // Passing the cell's rectangle makes Qt hide the tip once the mouse leaves the cell.
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view->viewport(), option.rect);
        return true;
    }
    // A cell shown whole tips only what the row itself tips (its preview).
    if (!index.data(Qt::ToolTipRole).isValid()) {
        // Removes a tip still showing from another cell.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
