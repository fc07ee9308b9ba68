#pragma once
// The hyperlink face of a CommandBar: the bar's address as an underlined
// link; a click opens it (CommandBar::Address).

#include "CommandBarFace.h"

class QLabel;

class CommandBarLinkFace : public CommandBarFace {
public:
    explicit CommandBarLinkFace(CommandBar& bar);

    void Rebuild() override {}
    void Update(const CommandBarItem&) override {}
    QWidget* ItemWidget(const CommandBarItem&) const override { return nullptr; }
    QSize SizeHint() const override;

    // The address changed.
    void ShowAddress(const std::string& address);
    QLabel* Link() const { return m_link; }

private:
    QLabel* m_link;
};
