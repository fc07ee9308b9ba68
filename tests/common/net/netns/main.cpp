// The broadcast test starts this same program inside a network namespace as
// the answering endpoint (TESSALY_NETNS_RESPONDER=<port>); otherwise it runs
// the tests.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BroadcastUDP.h"

namespace {
int RunResponder(int port) {
    BroadcastUDP endpoint;
    endpoint.MessageReceived = [&](const std::string& ip, int32_t senderPort, const std::string& data) {
        // Context "", command "LOCATE": answer the requester through the interface facing it.
        if (data.rfind(std::string("\0LOCATE\0", 8), 0) != 0) return;
        std::printf("GOT %s\n", ip.c_str());
        std::fflush(stdout);
        endpoint.Send(ip, senderPort, std::string("\0LOCATE_REPLY\0", 14) + "responder");
    };
    if (!endpoint.Init(port, 5000)) {
        std::printf("INIT FAILED\n");
        return 2;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    QTimer::singleShot(20000, [] { QCoreApplication::exit(0); });
    return QCoreApplication::exec();
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (const char* port = std::getenv("TESSALY_NETNS_RESPONDER")) return RunResponder(std::atoi(port));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
