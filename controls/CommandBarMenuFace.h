#pragma once
// The menu bar face of a CommandBar: each item of the bar is a menu title
// whose sub-items drop down (an item without sub-items is a command on the bar
// itself). Mnemonics ("&File") open the menus with Alt.

#include "CommandBarFace.h"
#include "CommandBarMenus.h"

class QMenuBar;

class CommandBarMenuFace : public CommandBarFace {
public:
    explicit CommandBarMenuFace(CommandBar& bar);
    ~CommandBarMenuFace() override;

    void Rebuild() override;
    void Update(const CommandBarItem& item) override;
    QWidget* ItemWidget(const CommandBarItem& item) const override;
    int ItemPixels(const CommandBarItem& item) const override;
    QSize SizeHint() const override;

    QMenuBar* MenuBar() const { return m_menuBar; }
    CommandBarMenus& Menus() { return m_menus; }

private:
    QMenuBar* m_menuBar;
    CommandBarMenus m_menus;
};
