#pragma once
// The task pane face of a CommandBar: one row of items, 22 pixels high, left
// to right: labels, buttons (image and caption), toggles (buttons that stay
// pressed while their value is "1") and empty gaps of the width written. A
// pop-up holder shows nothing; its sub-items open with CommandBar::ShowPopup.

#include <map>

#include "CommandBarFace.h"

class QHBoxLayout;

class CommandBarPaneFace : public CommandBarFace {
public:
    explicit CommandBarPaneFace(CommandBar& bar);
    ~CommandBarPaneFace() override;

    void Rebuild() override;
    void Update(const CommandBarItem& item) override;
    QWidget* ItemWidget(const CommandBarItem& item) const override;
    QSize SizeHint() const override;

private:
    QWidget* MakeWidget(CommandBarItem& item);
    void Apply(QWidget& widget, const CommandBarItem& item) const;

    QHBoxLayout* m_row;
    std::map<const CommandBarItem*, QWidget*> m_widgets;
};
