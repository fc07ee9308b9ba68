#include "GridDelegate.h"

#include <QHeaderView>
#include <QPainter>
#include <QTreeView>

#include "GridControl.h"
#include "GridModel.h"

namespace {
constexpr int kPreviewIndent = 16;
const QColor kGridLineColor(220, 220, 220);
}  // namespace

GridDelegate::GridDelegate(GridControl& grid) : QStyledItemDelegate(&grid), m_grid(grid) {}

int GridDelegate::PreviewLines(const QString& text) {
    if (text.isEmpty()) return 0;
    return std::min<int>(static_cast<int>(text.count(QLatin1Char('\n'))) + 1, MaxPreviewLines);
}

QSize GridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const int lines = PreviewLines(index.data(GridModel::PreviewRole).toString());
    if (lines > 0) size.setHeight(size.height() + lines * option.fontMetrics.lineSpacing() + 2);
    return size;
}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QString preview = index.data(GridModel::PreviewRole).toString();
    const int lines = PreviewLines(preview);
    if (lines == 0) {
        QStyledItemDelegate::paint(painter, option, index);
    } else {
        const int previewHeight = lines * option.fontMetrics.lineSpacing() + 2;
        QStyleOptionViewItem cell(option);
        cell.rect.setHeight(option.rect.height() - previewHeight);
        QStyledItemDelegate::paint(painter, cell, index);
        PaintPreview(painter, option,
                     QRect(option.rect.left(), cell.rect.bottom() + 1, option.rect.width(), previewHeight), preview);
    }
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
                                const QString& text) const {
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(area, selected ? option.palette.brush(QPalette::Highlight) : option.palette.brush(QPalette::Base));
    painter->setClipRect(area);
    int rowLeft = area.left();
    int rowWidth = area.width();
    if (const auto* view = qobject_cast<const QTreeView*>(option.widget)) {
        const QHeaderView* header = view->header();
        rowLeft = -header->offset();
        rowWidth = header->length();
    }
    QColor color = m_grid.PreviewForeColor().isValid() ? m_grid.PreviewForeColor() : option.palette.color(QPalette::Text);
    if (selected) color = option.palette.color(QPalette::HighlightedText);
    painter->setPen(color);
    painter->setFont(option.font);
    const QStringList all = text.split(QLatin1Char('\n'));
    const QString shown = all.mid(0, PreviewLines(text)).join(QLatin1Char('\n'));
    painter->drawText(QRect(rowLeft + kPreviewIndent, area.top(), rowWidth - kPreviewIndent, area.height()),
                      Qt::AlignLeft | Qt::AlignTop, shown);
    painter->restore();
}
