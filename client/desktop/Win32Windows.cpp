#include "Win32Windows.h"

#include <QFont>
#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include "DesktopWindows.h"

namespace Win32 {

Qt::WindowFlags NoticeWindowFlags(bool closeBox)
{
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowStaysOnTopHint;
    if (closeBox) flags |= Qt::WindowCloseButtonHint;
    return flags;
}

void MakeNotice(QWidget* window, const char* formName)
{
    window->setObjectName(formName);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    QFont tahoma("Tahoma");
    tahoma.setPixelSize(11);
    window->setFont(tahoma);
}

void ShowOnTopWithoutFocus(QWidget* window)
{
    if (!window) return;
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    // Changing the flags of a shown window hides it; it is shown again below.
    if (!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    window->show();
    if (QGuiApplication::platformName() != "offscreen") window->raise();
    OfferMoveOnly(window, window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

void OfferMoveOnly(QWidget* window, bool closable)
{
    if (!window || !window->isWindow() || QGuiApplication::platformName() != "xcb") return;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return;
    // Through Qt's own connection: Qt writes the same property from the
    // window's flags, and this must come after it.
    (void)Desktop::SetFixedWindowHints(static_cast<Desktop::WindowHandle>(window->winId()), closable, x11->connection());
}

}  // namespace Win32
