#include "NetDispatcher.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <cstdlib>
#include <cstring>

#include "EpollEventDispatcher.h"

namespace Net {
bool EpollDispatcherWanted() {
    const char* value = std::getenv("TESSALY_EVENT_DISPATCHER");
    return value == nullptr || std::strcmp(value, "qt") != 0;
}

bool InstallServiceEventDispatcher() {
    if (!EpollDispatcherWanted()) return false;
    // The application object creates its own dispatcher unless the main
    // thread has one already; afterwards it cannot be replaced.
    if (QCoreApplication::instance() != nullptr || QAbstractEventDispatcher::instance() != nullptr) return false;
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
    return true;
}
}  // namespace Net
