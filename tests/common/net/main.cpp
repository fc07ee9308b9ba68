// The networking tests run on a Qt event loop, as the programs do.
// TESSALY_EVENT_DISPATCHER=epoll runs them on the service roles' dispatcher
// (CTest runs the program both ways).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <cstring>

#include "NetDispatcher.h"

int main(int argc, char** argv) {
    const char* dispatcher = std::getenv("TESSALY_EVENT_DISPATCHER");
    if (dispatcher != nullptr && std::strcmp(dispatcher, "epoll") == 0 && !Net::InstallServiceEventDispatcher())
        return 2;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
