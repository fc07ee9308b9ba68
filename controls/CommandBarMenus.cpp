/*
 * Turns a tree of items into menu actions and remembers the action of each item, so that a later
 * change can be applied in place. Fill and AddAction call each other to descend through submenus,
 * and Apply is where an item's properties are copied to its action.
 */
#include "CommandBarMenus.h"

#include <QAction>
#include <QMenu>

#include "CommandBar.h"

namespace {
// Tested before sub-items are looked at, so a holder without a caption becomes a line too. The
// choice is made when the action is built; a caption written later shows only after the menu is
// built again.
bool IsSeparator(const CommandBarItem& item) {
    return item.ItemKind() == CommandBarItem::Kind::Separator || item.Caption().empty();
}
}  // namespace

void CommandBarMenus::Fill(QMenu& menu, const CommandBarItem& holder) {
    for (const auto& item : holder.Items()) AddAction(menu, *item);
}

QAction* CommandBarMenus::AddAction(QMenu& menu, CommandBarItem& item) {
    QAction* action = nullptr;
    if (IsSeparator(item)) {
        action = menu.addSeparator();
    } else if (item.ItemCount() > 0) {
        QMenu* sub = menu.addMenu(QString());
        Fill(*sub, item);
        action = sub->menuAction();
    } else {
        action = menu.addAction(QString());
        QObject::connect(action, &QAction::triggered, &menu, [&item] { item.UserClick(); });
    }
    // Recorded by the item's address, not its key, because keys may repeat.
    m_actions[&item] = action;
    Apply(*action, item);
    return action;
}

void CommandBarMenus::Register(QAction& action, const CommandBarItem& item) {
    m_actions[&item] = &action;
    Apply(action, item);
}

QAction* CommandBarMenus::ActionOf(const CommandBarItem& item) const {
    const auto found = m_actions.find(&item);
    return found == m_actions.end() ? nullptr : found->second.data();
}

bool CommandBarMenus::Update(const CommandBarItem& item) {
    QAction* action = ActionOf(item);
    if (action == nullptr) return false;
    Apply(*action, item);
    return true;
}

// The caption goes to the action whole: a menu draws the text after a tab in
// its shortcut column, and such a text is display only (no key is bound).
void CommandBarMenus::Apply(QAction& action, const CommandBarItem& item) const {
    const bool holder = item.ItemKind() == CommandBarItem::Kind::PopupHolder;
    // A pop-up holder placed directly on the bar stays hidden whatever its Visible says; one
    // nested in another item shows as a submenu.
    action.setVisible(item.Visible() && !(holder && item.Parent() == nullptr));
    action.setEnabled(item.Enabled());
    if (action.isSeparator()) return;
    action.setText(QString::fromStdString(item.Caption()));
    const QIcon* image = m_bar.Image(item.ImageKey());
    action.setIcon(image != nullptr ? *image : QIcon());
    // Set explicitly, so an item's image shows even where the platform hides icons in menus.
    action.setIconVisibleInMenu(image != nullptr);
    action.setToolTip(QString::fromStdString(item.ToolTip()));
    const bool toggle = item.ItemKind() == CommandBarItem::Kind::Toggle;
    action.setCheckable(toggle);
    // setChecked does not fire triggered, so a value set by the program never comes back as a
    // user's click.
    if (toggle) action.setChecked(item.Checked());
}
