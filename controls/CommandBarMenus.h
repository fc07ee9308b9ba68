#pragma once
// The menus of a CommandBar: fills a QMenu with the sub-items of an item (a
// menu of the menu bar or a pop-up holder's pop-up), keeps which action shows
// which item so that the program's changes reach an open menu, and hands the
// user's choice to the item. Sub-items without caption are separators, toggles
// are ticked while their value is "1", the text after a tab is the right-hand
// column, and items with sub-items open a sub-menu.

#include <QPointer>

#include <map>

class CommandBarItem;
class CommandBar;
class QAction;
class QMenu;
class QIcon;

class CommandBarMenus {
public:
    explicit CommandBarMenus(CommandBar& bar) : m_bar(bar) {}

    // Adds an action for each sub-item of holder to menu.
    void Fill(QMenu& menu, const CommandBarItem& holder);
    // The action that shows item; nullptr when no menu shows it.
    QAction* ActionOf(const CommandBarItem& item) const;
    // Brings item's action up to date; false when no menu shows the item.
    bool Update(const CommandBarItem& item);
    // An action made elsewhere (a menu title of the bar) that shows item.
    void Register(QAction& action, const CommandBarItem& item);
    void Clear() { m_actions.clear(); }

private:
    QAction* AddAction(QMenu& menu, CommandBarItem& item);
    void Apply(QAction& action, const CommandBarItem& item) const;

    CommandBar& m_bar;
    std::map<const CommandBarItem*, QPointer<QAction>> m_actions;
};
