/*
 * Asks the X server, over Qt's own connection, where a widget's window lies. It climbs from that
 * window to its outermost ancestor below the root; a different window found there is taken as the
 * frame and measured in the same screen coordinates. Every request waits for its reply.
 */
#include "WindowManagerFrame.h"

#include <QGuiApplication>
#include <QWidget>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {
// xcb allocates replies with malloc and leaves them to the caller, hence free as the deleter.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> Take(T* reply) {
    return Reply<T>(reply, &std::free);
}

xcb_connection_t* Connection() {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The window's outermost ancestor below the root: the window manager's frame,
// or the window itself while it has none.
std::optional<xcb_window_t> Outermost(xcb_connection_t* connection, xcb_window_t window) {
    // With root > frame > holder > window, two steps up return the frame.
    for (;;) {
        auto tree = Take(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
        if (!tree) return std::nullopt;
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) return window;
        window = tree->parent;
    }
}

// The window's area on the screen, its border included.
std::optional<QRect> ScreenRect(xcb_connection_t* connection, xcb_window_t window) {
    auto geometry = Take(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!geometry) return std::nullopt;
    // The geometry's own position is relative to the parent, so a window inside a frame needs its
    // origin translated to the root.
    auto origin = Take(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, geometry->root, 0, 0), nullptr));
    if (!origin) return std::nullopt;
    const int border = geometry->border_width;
    // The origin lies inside the border: at (101, 51) with border 1 and size 200x100, this gives
    // (100, 50) and 202x102.
    return QRect(origin->dst_x - border, origin->dst_y - border, geometry->width + 2 * border,
                 geometry->height + 2 * border);
}
}  // namespace

std::optional<WindowOnScreen> WindowManagerFrame(const QWidget* window) {
    xcb_connection_t* connection = Connection();
    // Checked before winId(), which would otherwise create a native window.
    if (connection == nullptr || !window->windowHandle()) return std::nullopt;
    const auto own = static_cast<xcb_window_t>(window->winId());
    const std::optional<QRect> client = ScreenRect(connection, own);
    const std::optional<xcb_window_t> outermost = Outermost(connection, own);
    if (!client || !outermost) return std::nullopt;
    WindowOnScreen found{*client, std::nullopt};
    if (*outermost != own) found.frame = ScreenRect(connection, *outermost);
    return found;
}
