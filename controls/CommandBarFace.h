#pragma once
// What a CommandBar shows its items as: a menu bar, a task pane, a status bar
// or a hyperlink. A face builds its widgets inside the bar from the bar's
// items, updates one item's widget in place when the program changes it, and
// hands a user's click on an item back to the item (CommandBarItem::UserClick).

#include <QSize>

class CommandBar;
class CommandBarItem;
class QIcon;
class QWidget;

class CommandBarFace {
public:
    explicit CommandBarFace(CommandBar& bar) : m_bar(bar) {}
    virtual ~CommandBarFace() = default;
    CommandBarFace(const CommandBarFace&) = delete;
    CommandBarFace& operator=(const CommandBarFace&) = delete;

    // Builds the widgets of every item again (items were added).
    virtual void Rebuild() = 0;
    // One item's caption, image, tool tip, width, visibility, enabled state or value changed.
    virtual void Update(const CommandBarItem& item) = 0;
    // The widget that shows an item; nullptr when it shows as none.
    virtual QWidget* ItemWidget(const CommandBarItem& item) const = 0;
    // The width in pixels an item takes; 0 when it shows nothing.
    virtual int ItemPixels(const CommandBarItem& item) const;
    virtual QSize SizeHint() const = 0;
    // The width at which every caption shows whole.
    virtual int WholeWidth() const { return SizeHint().width(); }

protected:
    CommandBar& Bar() const { return m_bar; }
    // The item's image from the bar's list; an empty icon without one.
    QIcon ImageOf(const CommandBarItem& item) const;
    // Takes a widget of the face out of keyboard navigation.
    static void NoTabStop(QWidget* widget);

private:
    CommandBar& m_bar;
};
