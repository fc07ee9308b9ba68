#pragma once
// The status bar face of a CommandBar: its label items are panels side by
// side, each an image and a text in the item's colour, as wide as written
// (the last panel without a written width takes the rest of the bar).

#include <map>

#include "CommandBarFace.h"

class QHBoxLayout;
class QLabel;

class CommandBarStatusFace : public CommandBarFace {
public:
    explicit CommandBarStatusFace(CommandBar& bar);
    ~CommandBarStatusFace() override;

    void Rebuild() override;
    void Update(const CommandBarItem& item) override;
    QWidget* ItemWidget(const CommandBarItem& item) const override;
    QSize SizeHint() const override;

private:
    struct Panel {
        QWidget* frame = nullptr;
        QLabel* image = nullptr;
        QLabel* text = nullptr;
    };
    Panel MakePanel();
    void Apply(const Panel& panel, const CommandBarItem& item) const;

    QHBoxLayout* m_row;
    std::map<const CommandBarItem*, Panel> m_panels;
};
