#include "SocketLife.h"

#include <QCoreApplication>
#include <QMetaObject>

bool SocketLife::Post(const char* source, std::function<void()> call) const {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    // Sent with the posted events at the start of the loop's next turn.
    QMetaObject::invokeMethod(
        app, [later = Later(*this, source), call = std::move(call)] { later(call); }, Qt::QueuedConnection);
    return true;
}
