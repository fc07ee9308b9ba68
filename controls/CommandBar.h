#pragma once
// The bar control of the control panel, in one of four faces:
//  - MenuBar: items with sub-items are menus of a menu bar (mnemonics with
//    "&", ticks for toggles, separators, shortcut text in a right-hand column);
//  - TaskPane: one row of items 22 pixels high (labels, buttons, toggles and
//    gaps) above a list; pop-up holders never show;
//  - StatusBar: label panels, each with an image, a text colour and a width;
//  - Hyperlink: an address; a click opens it (Util::ShellOpen) or hands it to
//    the host's handler when one is set.
// Items are found by key or by 1-based position. A key may repeat (a pop-up
// repeats a pane button's key); a lookup answers the first in tree order.
//
// One signal, Click(key), for a user's click on an enabled item; a toggle
// already holds its new value when it fires. What the program changes never
// emits Click. No part of the bar is a tab stop.

#include <QIcon>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CommandBarItem.h"

class CommandBarFace;
class CommandBarMenus;
class QMenu;

class CommandBar : public QWidget {
    Q_OBJECT
public:
    enum class Face { MenuBar, TaskPane, StatusBar, Hyperlink };
    // Height of a task pane's row of items.
    static constexpr int PaneRowPixels = 22;

    explicit CommandBar(Face face, QWidget* parent = nullptr);
    ~CommandBar() override;

    Face BarFace() const { return m_faceKind; }

    // Items of the bar itself, by 1-based position.
    CommandBarItem& AddItem(CommandBarItem::Kind kind, const std::string& key = {}, const std::string& caption = {});
    int32_t ItemCount() const { return static_cast<int32_t>(m_items.size()); }
    CommandBarItem& Item(int32_t position) const;
    const std::vector<std::unique_ptr<CommandBarItem>>& Items() const { return m_items; }
    // The first item in tree order with the key; nullptr when none has it.
    CommandBarItem* Find(const std::string& key) const;
    // The same, raising std::out_of_range when no item has the key.
    CommandBarItem& Item(const std::string& key) const;

    // The bar's own list of 16 x 16 images, by key.
    void AddImage(const std::string& key, const QIcon& image);
    // nullptr when the list has no image of that key.
    const QIcon* Image(const std::string& key) const;

    // Background of a status bar or task pane; invalid for the palette's.
    void BackColor(const QColor& color);
    QColor BackColor() const { return m_backColor; }

    // Hyperlink face: the address shown and opened.
    void Address(const std::string& address);
    const std::string& Address() const { return m_address; }
    // Called with the address instead of opening it, when set.
    void LinkHandler(std::function<void(const std::string& address)> handler) { m_linkHandler = std::move(handler); }
    // What a click on the hyperlink does: the host's handler, else Util::ShellOpen.
    void FollowLink();

    // Opens the sub-items of the item with the key as a pop-up menu at a
    // point in twips of the bar's container (its parent widget; the screen
    // when it has none). Answers the menu, which deletes itself when it
    // closes; nullptr when no item has the key or it has no sub-items.
    QMenu* ShowPopup(const std::string& key, const QPoint& twips);

    // The face's widget of an item (a QAction's widget, a button or a label);
    // nullptr for items that show nothing. For tests and layout.
    QWidget* ItemWidget(const CommandBarItem& item) const;
    // Width in pixels that an item takes on the screen (0 when it shows nothing).
    int ItemPixels(const CommandBarItem& item) const;

    QSize sizeHint() const override;
    // The width in pixels at which every caption shows whole, with its own
    // blanks (a task pane narrower than that trims them, then cuts captions).
    int WholeWidth() const;

signals:
    void Click(const std::string& key);

private:
    friend class CommandBarItem;
    friend class CommandBarFace;
    // An item's own properties changed; the face updates it in place.
    void ItemChanged(const CommandBarItem& item);
    // Items were added; the face builds itself again.
    void ItemsAdded();
    // A user's click reached an item (after a toggle flipped).
    void EmitClick(const CommandBarItem& item);

    Face m_faceKind;
    std::unique_ptr<CommandBarFace> m_face;
    std::vector<std::unique_ptr<CommandBarItem>> m_items;
    std::map<std::string, QIcon> m_images;
    QColor m_backColor;
    std::string m_address;
    std::function<void(const std::string&)> m_linkHandler;
    std::shared_ptr<CommandBarMenus> m_popupMenus;  // of the pop-up menu open, if any
};
