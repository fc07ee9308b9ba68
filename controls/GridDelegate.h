#pragma once
// Draws the cells of a GridControl: Qt's own cell drawing, plus the preview
// text under a row (each cell draws its slice of the one text that runs across
// the row) and thin grid lines when the grid has them. The preview wraps to
// the width of the grid's list area, up to MaxPreviewLines lines.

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
    // With the grid's CutOffToolTips, a cell whose text is drawn cut off tips
    // its whole text.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Whether the cell's text is wider than the room the style gives it.
    bool IsCutOff(const QStyleOptionViewItem& option, const QModelIndex& index, const QWidget* view) const;

    // The lines a preview text takes at a width: its own lines, each wrapped
    // at word boundaries (inside a word that is wider than the width), and no
    // more than MaxPreviewLines of them.
    static QStringList PreviewLines(const QString& text, const QFont& font, int width);

private:
    QStringList PreviewOf(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    int PreviewHeight(const QStyleOptionViewItem& option, const QStringList& lines) const;
    void PaintPreview(QPainter* painter, const QStyleOptionViewItem& option, const QRect& area,
                      const QStringList& lines) const;

    GridControl& m_grid;
};
