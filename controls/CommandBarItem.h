#pragma once
// One item of a CommandBar: a menu, a menu command, a button, a toggle, a
// label or status panel, a fixed or flexible gap, a separator or a holder of a
// pop-up menu. Items are owned by their bar (or by the item that holds them as
// sub-items) and stay at the same address for the bar's life.
//
// Changes made through these setters are the program's own: they update what
// the bar shows and never emit the bar's Click. Widths are twips (15 to a
// pixel); an item whose width was never written reads the width it takes on
// the screen.

#include <QColor>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CommandBar;

class CommandBarItem {
public:
    enum class Kind {
        Label,        // a caption without action (a panel of a status bar)
        Button,       // image and caption; a click emits Click
        Toggle,       // a button that stays pressed, or a menu command with a tick
        Spacer,       // empty room of the width written
        Gap,          // the same, between the items of a group
        FlexibleGap,  // empty room whose width the program keeps adjusting
        PopupHolder,  // never shown; its sub-items are a pop-up menu (CommandBar::ShowPopup)
        Separator     // a line between menu commands; an item without caption
    };

    CommandBarItem(CommandBar& bar, CommandBarItem* parent, Kind kind, std::string key, std::string caption);
    CommandBarItem(const CommandBarItem&) = delete;
    CommandBarItem& operator=(const CommandBarItem&) = delete;
    ~CommandBarItem();

    CommandBar& Bar() const { return m_bar; }
    // The item that holds this one; nullptr for an item of the bar itself.
    CommandBarItem* Parent() const { return m_parent; }
    Kind ItemKind() const { return m_kind; }
    const std::string& Key() const { return m_key; }

    // The caption as written; text after a tab character is shown in a
    // right-hand column (a shortcut such as "Alt+F4").
    const std::string& Caption() const { return m_caption; }
    void Caption(const std::string& caption);
    // The caption before the tab, and the text after it ("" without a tab).
    std::string Text() const;
    std::string ShortcutText() const;

    // Key of an image of the bar's image list; "" for none.
    const std::string& ImageKey() const { return m_imageKey; }
    void ImageKey(const std::string& imageKey);
    const std::string& ToolTip() const { return m_toolTip; }
    void ToolTip(const std::string& toolTip);

    int32_t Width() const;
    void Width(int32_t twips);
    // Whether a width was written (else the item takes what its content needs).
    bool HasWrittenWidth() const { return m_width >= 0; }

    bool Visible() const { return m_visible; }
    void Visible(bool visible);
    bool Enabled() const { return m_enabled; }
    void Enabled(bool enabled);
    // "1" pressed or ticked, "0" not; toggles only, others keep what is written.
    const std::string& Value() const { return m_value; }
    void Value(const std::string& value);
    bool Checked() const { return m_value == "1"; }

    // Text colour of a label (a status panel); invalid for the bar's default.
    QColor ForeColor() const { return m_foreColor; }
    void ForeColor(const QColor& color);

    // Sub-items, by 1-based position.
    CommandBarItem& AddItem(Kind kind, const std::string& key = {}, const std::string& caption = {});
    int32_t ItemCount() const { return static_cast<int32_t>(m_items.size()); }
    CommandBarItem& Item(int32_t position) const;
    const std::vector<std::unique_ptr<CommandBarItem>>& Items() const { return m_items; }
    // The first item in tree order (an item before its sub-items) with the key;
    // nullptr when none has it. Keys compare exactly.
    CommandBarItem* Find(const std::string& key);

    // A user's click: a toggle flips its value first; a disabled or hidden item
    // does nothing. True when the bar emitted Click.
    bool UserClick();

private:
    void Changed();

    CommandBar& m_bar;
    CommandBarItem* m_parent;
    Kind m_kind;
    std::string m_key;
    std::string m_caption;
    std::string m_imageKey;
    std::string m_toolTip;
    int32_t m_width = -1;
    bool m_visible = true;
    bool m_enabled = true;
    std::string m_value;
    QColor m_foreColor;
    std::vector<std::unique_ptr<CommandBarItem>> m_items;
};
