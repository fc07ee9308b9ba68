#pragma once
// The view of a GridControl: a tree view of whole rows whose pointer is always
// the arrow. Keys go to the grid's key hook first (Tab and Shift+Tab too, before
// Qt moves the focus); clicks and double clicks anywhere in the list area are
// reported, but a double click on a check box only changes the box. Rows of
// their own heights (a wrapped preview) are measured again when the list
// area's width changes. A row that spans the first column (a group heading)
// is drawn across the shown columns, with its expand mark at their left, also
// when the first column is hidden.

#include <QTreeView>

#include <functional>

class GridView : public QTreeView {
    Q_OBJECT
public:
    explicit GridView(QWidget* parent = nullptr);

    // True when the key was dealt with.
    std::function<bool(QKeyEvent& event)> KeyHook;

    // The check box of a checkable cell (viewport pixels); empty for others.
    QRect CheckIndicatorRect(const QModelIndex& index) const;
    // Called after the list area's width changed.
    std::function<void()> WidthHook;

signals:
    void Click();
    void DblClick();

protected:
    bool event(QEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool SpansHiddenFirstColumn(const QModelIndex& index) const;
    // The left edge of the first shown column and the right edge of the last,
    // in the list area; false when no column is shown.
    bool ShownColumnEdges(int& left, int& right) const;
    QRect ExpandMarkRect(const QModelIndex& index) const;
};
