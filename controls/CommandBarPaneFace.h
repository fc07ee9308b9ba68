#pragma once
// The task pane face of a CommandBar: one row of items, 22 pixels high, left
// to right: labels, buttons (image and caption), toggles (buttons that stay
// pressed while their value is "1") and empty gaps of the width written. A
// pop-up holder shows nothing; its sub-items open with CommandBar::ShowPopup.
// Captions keep their own blanks while the row has room for them; in a row
// too narrow the blanks and the spacers go first (a button pads its caption
// anyway), so that no caption is cut in its middle.

#include <map>

#include "CommandBarFace.h"

class QHBoxLayout;
class QObject;

class CommandBarPaneFace : public CommandBarFace {
public:
    explicit CommandBarPaneFace(CommandBar& bar);
    ~CommandBarPaneFace() override;

    void Rebuild() override;
    void Update(const CommandBarItem& item) override;
    QWidget* ItemWidget(const CommandBarItem& item) const override;
    QSize SizeHint() const override;
    int WholeWidth() const override { return m_wholeWidth; }

private:
    QWidget* MakeWidget(CommandBarItem& item);
    void Apply(QWidget& widget, const CommandBarItem& item) const;
    void FitCaptions();
    void ShowCaptions(bool trimmed);

    QHBoxLayout* m_row;
    QObject* m_resizeWatch;
    bool m_trimmed = false;
    bool m_fitting = false;
    int m_wholeWidth = 0;  // the row's width with every caption whole, as last measured
    std::map<const CommandBarItem*, QWidget*> m_widgets;
};
