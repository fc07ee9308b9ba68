/*
 * Builds a menu bar from the bar's items, with drop-down menus for those that have sub-items and
 * plain commands for the rest. m_menus records which action shows which item, and updates and
 * measurements go through that record.
 */
#include "CommandBarMenuFace.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include "CommandBar.h"

CommandBarMenuFace::CommandBarMenuFace(CommandBar& bar) : CommandBarFace(bar), m_menuBar(new QMenuBar(&bar)), m_menus(bar) {
    auto* layout = new QVBoxLayout(&bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_menuBar);
    // A menu bar inside a window, not the platform's global one.
    m_menuBar->setNativeMenuBar(false);
    NoTabStop(m_menuBar);
}

CommandBarMenuFace::~CommandBarMenuFace() = default;

void CommandBarMenuFace::Rebuild() {
    // The items outlive a rebuild, so their old actions are forgotten before new ones are
    // recorded.
    m_menus.Clear();
    m_menuBar->clear();
    for (const auto& item : Bar().Items()) {
        if (item->ItemCount() > 0) {
            QMenu* menu = m_menuBar->addMenu(QString());
            m_menus.Fill(*menu, *item);
            // Fill records only the sub-items; the title's own action is recorded here, which also
            // gives the still empty menu its caption.
            m_menus.Register(*menu->menuAction(), *item);
        } else {
            QAction* action = m_menuBar->addAction(QString());
            CommandBarItem* command = item.get();
            QObject::connect(action, &QAction::triggered, m_menuBar, [command] { command->UserClick(); });
            m_menus.Register(*action, *item);
        }
    }
}

void CommandBarMenuFace::Update(const CommandBarItem& item) { m_menus.Update(item); }

QWidget* CommandBarMenuFace::ItemWidget(const CommandBarItem& item) const {
    QAction* action = m_menus.ActionOf(item);
    if (action == nullptr) return nullptr;
    // A nested submenu answers its own menu, a top-level item the menu bar it shares with the
    // others, and a plain command inside a menu nullptr.
    if (action->menu() != nullptr && item.Parent() != nullptr) return action->menu();
    return item.Parent() == nullptr ? m_menuBar : nullptr;
}

int CommandBarMenuFace::ItemPixels(const CommandBarItem& item) const {
    QAction* action = m_menus.ActionOf(item);
    if (action == nullptr || !action->isVisible()) return 0;
    // Measured from the title's own rectangle, since ItemWidget would give the width of the whole
    // menu bar.
    if (item.Parent() == nullptr) return m_menuBar->actionGeometry(action).width();
    return 0;
}

QSize CommandBarMenuFace::SizeHint() const { return m_menuBar->sizeHint(); }
