#pragma once
// Draws the cells of a GridControl: Qt's own cell drawing, plus the preview
// text under a row (each cell draws its slice of the one text that runs across
// the row) and thin grid lines when the grid has them.

#include <QStyledItemDelegate>

class GridControl;

class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // A preview shows at most this many lines.
    static constexpr int MaxPreviewLines = 1000;

    explicit GridDelegate(GridControl& grid);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    static int PreviewLines(const QString& text);
    void PaintPreview(QPainter* painter, const QStyleOptionViewItem& option, const QRect& area,
                      const QString& text) const;

    GridControl& m_grid;
};
