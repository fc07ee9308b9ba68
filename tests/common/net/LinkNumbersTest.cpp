// A link's number (its slot in a socket server) is held by the socket, the
// server's counts and its room of links that have not logged in. A site of
// 50,000 workstations needs numbers past what 16 bits hold: each holder
// gives back the number it was given. (The server's own table hands out
// the lowest free slot, so its numbers past 65,535 need as many links at
// once: more descriptors than a test may hold.)
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "LinkHoldings.h"
#include "PreLoginRoom.h"
#include "Socket.h"
#include "SocketServer.h"

static_assert(SocketServer::MaxSlots >= 50000, "the service holds the links of a site of 50,000 workstations");

namespace {
struct Holder {
    const char* name;
    std::function<int32_t(int32_t)> roundTrip;  // the number the holder gives back
};

const Holder kHolders[] = {
    {"the socket's index", [](int32_t number) {
         SocketEvent sink;
         const SocketPtr socket(new Socket);
         socket->setEventHandler(&sink, number);
         return socket->Index();
     }},
    {"the server's counts of what links hold", [](int32_t number) {
         LinkHoldings holdings;
         holdings.Change(number, 0, 100);
         holdings.Change(number - 1, 0, 10);
         return holdings.Most();
     }},
    {"the room of links not logged in", [](int32_t number) {
         PreLoginRoom room;
         room.SetBounds({1, 0});
         room.Enter("10.0.0.1", 1, number, SocketServer::MaxSlots, 0);
         const auto evicted = room.Enter("10.0.0.1", 2, 0, SocketServer::MaxSlots, 0);
         return evicted ? evicted->slot : int32_t{-1};
     }},
};
}  // namespace

TEST(LinkNumbers, EveryHolderGivesBackANumberPastSixteenBits) {
    for (const Holder& holder : kHolders)
        for (const int32_t number : {32767, 32768, 65535, 65536, 70000, SocketServer::MaxSlots - 1})
            EXPECT_EQ(holder.roundTrip(number), number) << holder.name << ", link " << number;
}
