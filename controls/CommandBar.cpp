/*
 * Keeps a bar's items, images and settings and leaves all drawing to one face object chosen at
 * construction. Adding an item or an image makes the face rebuild its widgets, while a change to
 * one item goes through ItemChanged, which updates the face and the pop-up menu being tracked, if
 * any. Clicks travel the other way: CommandBarItem::UserClick ends in EmitClick, which sends the
 * item's key out as the Click signal.
 */
#include "CommandBar.h"

#include <QMenu>

#include <stdexcept>

#include "CommandBarLinkFace.h"
#include "CommandBarMenuFace.h"
#include "CommandBarMenus.h"
#include "CommandBarPaneFace.h"
#include "CommandBarStatusFace.h"
#include "Twips.h"
#include "UtilPaths.h"

namespace {
std::unique_ptr<CommandBarFace> MakeFace(CommandBar::Face face, CommandBar& bar) {
    switch (face) {
    case CommandBar::Face::MenuBar: return std::make_unique<CommandBarMenuFace>(bar);
    case CommandBar::Face::TaskPane: return std::make_unique<CommandBarPaneFace>(bar);
    case CommandBar::Face::StatusBar: return std::make_unique<CommandBarStatusFace>(bar);
    case CommandBar::Face::Hyperlink: return std::make_unique<CommandBarLinkFace>(bar);
    }
    return nullptr;
}
}  // namespace

CommandBar::CommandBar(Face face, QWidget* parent) : QWidget(parent), m_faceKind(face) {
    // Bars are never reached with Tab: their commands are for the mouse and the menu keys.
    setFocusPolicy(Qt::NoFocus);
    // Made in the body, once all members are initialised, because the face's constructor already
    // receives the bar.
    m_face = MakeFace(face, *this);
}

// Defined here, where the face and menu classes are complete types; the header only declares them,
// and the smart pointer to the face needs the full type to delete it.
CommandBar::~CommandBar() = default;

CommandBarItem& CommandBar::AddItem(CommandBarItem::Kind kind, const std::string& key, const std::string& caption) {
    // The null parent marks an item of the bar itself. The vector holds pointers, so the returned
    // reference stays good when later additions make it grow.
    m_items.push_back(std::make_unique<CommandBarItem>(*this, nullptr, kind, key, caption));
    ItemsAdded();
    return *m_items.back();
}

CommandBarItem& CommandBar::Item(int32_t position) const {
    if (position < 1 || position > ItemCount())
        throw std::out_of_range("CommandBar::Item: no item at position " + std::to_string(position));
    return *m_items[position - 1];
}

CommandBarItem* CommandBar::Find(const std::string& key) const {
    for (const auto& item : m_items) {
        // Each item searches its own sub-items before the next item is tried, which gives the tree
        // order.
        if (CommandBarItem* found = item->Find(key)) return found;
    }
    return nullptr;
}

CommandBarItem& CommandBar::Item(const std::string& key) const {
    CommandBarItem* found = Find(key);
    if (found == nullptr) throw std::out_of_range("CommandBar::Item: no item with key \"" + key + "\"");
    return *found;
}

void CommandBar::AddImage(const std::string& key, const QIcon& image) {
    m_images[key] = image;
    // A rebuild lets items that already name this key pick up the image, so images and items can
    // be added in either order.
    ItemsAdded();
}

const QIcon* CommandBar::Image(const std::string& key) const {
    // An empty key means no image, even if one was stored under it.
    if (key.empty()) return nullptr;
    const auto found = m_images.find(key);
    return found == m_images.end() ? nullptr : &found->second;
}

void CommandBar::BackColor(const QColor& color) {
    m_backColor = color;
    QPalette colours = palette();
    // An invalid colour restores the default palette's window colour, and the fill below is
    // switched off with it.
    colours.setColor(QPalette::Window, color.isValid() ? color : QPalette().color(QPalette::Window));
    setPalette(colours);
    setAutoFillBackground(color.isValid());
}

void CommandBar::Address(const std::string& address) {
    m_address = address;
    // With the other faces the cast gives null and the address is only stored.
    if (auto* link = dynamic_cast<CommandBarLinkFace*>(m_face.get())) link->ShowAddress(address);
}

void CommandBar::FollowLink() {
    if (m_address.empty()) return;
    if (m_linkHandler)
        m_linkHandler(m_address);
    else
        Util::ShellOpen(m_address);
}

QMenu* CommandBar::ShowPopup(const std::string& key, const QPoint& twips) {
    CommandBarItem* holder = Find(key);
    if (holder == nullptr || holder->ItemCount() == 0) return nullptr;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto menus = std::make_shared<CommandBarMenus>(*this);
    menus->Fill(*menu, *holder);
    // The menu keeps its own view of the items while it is open.
    m_popupMenus = menus;
    connect(menu, &QObject::destroyed, this, [this, weak = std::weak_ptr<CommandBarMenus>(menus)] {
        // A second pop-up may have replaced the record before the first menu is destroyed. The
        // first record is then gone, lock() gives null, and the newer record is kept.
        if (m_popupMenus == weak.lock()) m_popupMenus.reset();
    });
    // At 15 twips to a pixel, x = 300 becomes pixel 20.
    const QPoint pixels(Twips::Pixels(twips.x()), Twips::Pixels(twips.y()));
    QWidget* container = parentWidget();
    menu->popup(container != nullptr ? container->mapToGlobal(pixels) : pixels);
    return menu;
}

QWidget* CommandBar::ItemWidget(const CommandBarItem& item) const { return m_face->ItemWidget(item); }

int CommandBar::ItemPixels(const CommandBarItem& item) const { return m_face->ItemPixels(item); }

QSize CommandBar::sizeHint() const { return m_face->SizeHint(); }

int CommandBar::WholeWidth() const { return m_face->WholeWidth(); }

void CommandBar::ItemChanged(const CommandBarItem& item) {
    m_face->Update(item);
    if (m_popupMenus) m_popupMenus->Update(item);
}

// CommandBarItem::AddItem calls this too, so a sub-item added at any depth rebuilds the whole
// face.
void CommandBar::ItemsAdded() { m_face->Rebuild(); }

void CommandBar::EmitClick(const CommandBarItem& item) { emit Click(item.Key()); }
