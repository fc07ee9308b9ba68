/*
 * Stores one item's properties and sub-items and reports changes to the bar. The setters ignore a
 * value equal to the stored one; otherwise they store it and call Changed, which has the bar
 * update what it shows. UserClick is the separate path for the user's clicks and the only one here
 * that leads to the Click signal.
 */
#include "CommandBarItem.h"

#include <stdexcept>

#include "CommandBar.h"
#include "Twips.h"

// Nothing is reported to the bar from here: AddItem does that once the item is stored. A toggle
// starts at "0", so its value reads as not pressed instead of empty.
CommandBarItem::CommandBarItem(CommandBar& bar, CommandBarItem* parent, Kind kind, std::string key,
                               std::string caption)
    : m_bar(bar), m_parent(parent), m_kind(kind), m_key(std::move(key)), m_caption(std::move(caption)),
      m_value(kind == Kind::Toggle ? "0" : "") {}

CommandBarItem::~CommandBarItem() = default;

void CommandBarItem::Caption(const std::string& caption) {
    if (caption == m_caption) return;
    m_caption = caption;
    Changed();
}

// Without a tab, find gives npos and substr returns the whole caption. "E&xit", a tab and "Alt+F4"
// give "E&xit" here and "Alt+F4" from ShortcutText.
std::string CommandBarItem::Text() const { return m_caption.substr(0, m_caption.find('\t')); }

std::string CommandBarItem::ShortcutText() const {
    const size_t tab = m_caption.find('\t');
    return tab == std::string::npos ? std::string() : m_caption.substr(tab + 1);
}

void CommandBarItem::ImageKey(const std::string& imageKey) {
    if (imageKey == m_imageKey) return;
    m_imageKey = imageKey;
    Changed();
}

void CommandBarItem::ToolTip(const std::string& toolTip) {
    if (toolTip == m_toolTip) return;
    m_toolTip = toolTip;
    Changed();
}

// A width never written is the one the item takes on the screen, so that the
// program can lay items out by their real widths.
int32_t CommandBarItem::Width() const {
    if (m_width >= 0) return m_width;
    return Twips::FromPixels(m_bar.ItemPixels(*this));
}

void CommandBarItem::Width(int32_t twips) {
    // Negative widths become 0, because a negative m_width is the mark for never written. Writing
    // -5 therefore stores 0, and the item no longer reads its measured width.
    const int32_t width = twips < 0 ? 0 : twips;
    if (width == m_width) return;
    m_width = width;
    Changed();
}

void CommandBarItem::Visible(bool visible) {
    if (visible == m_visible) return;
    m_visible = visible;
    Changed();
}

void CommandBarItem::Enabled(bool enabled) {
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    Changed();
}

void CommandBarItem::Value(const std::string& value) {
    if (value == m_value) return;
    m_value = value;
    Changed();
}

void CommandBarItem::ForeColor(const QColor& color) {
    if (color == m_foreColor) return;
    m_foreColor = color;
    Changed();
}

CommandBarItem& CommandBarItem::AddItem(Kind kind, const std::string& key, const std::string& caption) {
    // Passing this as parent is what tells a sub-item from an item of the bar itself.
    m_items.push_back(std::make_unique<CommandBarItem>(m_bar, this, kind, key, caption));
    m_bar.ItemsAdded();
    return *m_items.back();
}

CommandBarItem& CommandBarItem::Item(int32_t position) const {
    if (position < 1 || position > ItemCount())
        throw std::out_of_range("CommandBarItem::Item: no sub-item at position " + std::to_string(position));
    return *m_items[position - 1];
}

CommandBarItem* CommandBarItem::Find(const std::string& key) {
    // An empty key is compared like any other, so it finds the first item that was given no key.
    if (m_key == key) return this;
    for (auto& item : m_items) {
        if (CommandBarItem* found = item->Find(key)) return found;
    }
    return nullptr;
}

bool CommandBarItem::UserClick() {
    if (!m_enabled || !m_visible) return false;
    if (m_kind == Kind::Toggle) {
        // Any value other than "1" counts as not pressed, so a click turns "0" or an empty value
        // into "1".
        m_value = Checked() ? "0" : "1";
        Changed();
    }
    // Emitted last, so that a listener reading the item finds the new value already stored and
    // shown.
    m_bar.EmitClick(*this);
    return true;
}

void CommandBarItem::Changed() { m_bar.ItemChanged(*this); }
