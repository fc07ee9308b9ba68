#pragma once
// The messages between the workstation service and its helper program
// (TessalyAsUser) on their private socket pair. The service sends framed
// messages (a 32-bit length, then the bytes) and hands an item's source file
// over with the frame as a descriptor (SCM_RIGHTS); the helper answers with
// fixed-size records. The service is the helper's only peer, but the helper
// still reads every frame with bounds: a damaged frame ends it.
//
// The conversation: the service sends the Identity once, then any number of
// tasks (a frame with the item count, then one frame per item). The helper
// answers the Identity with a status (0 or 5), each task with a status (0, or
// the error of opening the home) and, when 0, one Record per item. It ends on
// the end of the link or when no task came for Identity::IdleMs.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "UniqueFd.h"
#include "UserWork.h"

namespace HelperLink {
// The descriptor the helper finds its end of the link on.
constexpr int HelperFd = 3;

struct Identity {
    uint32_t Uid = 0;
    uint32_t Gid = 0;
    std::vector<uint32_t> Groups;
    std::string Home;
    int64_t IdleMs = 0;
};

// One report of the helper, fixed size (far below a pipe's atomic write).
struct Record {
    int32_t Error = 0;
    int32_t Reserved = 0;
    int64_t Size = -1;
    int64_t ModifiedSeconds = 0;
    int64_t ModifiedNanoseconds = 0;
    uint8_t Md5[16] = {};
    uint8_t HasMd5 = 0;
    uint8_t Padding[7] = {};
};

std::string Encode(const Identity& identity);
bool Decode(const std::string& bytes, Identity& identity);
std::string Encode(const UserWork::Item& item);
bool Decode(const std::string& bytes, UserWork::Item& item);
std::string EncodeCount(uint32_t count);
bool DecodeCount(const std::string& bytes, uint32_t& count);

using Clock = std::chrono::steady_clock;

// The service's side: sends one frame (and passFd with it when >= 0) on a
// socket that may be non-blocking, never waiting past the deadline; false
// when the peer is gone, the deadline passed or cancel was set.
bool SendFrame(int fd, const std::string& bytes, int passFd, Clock::time_point deadline);

// The helper's side: reads one frame and the descriptor that came with it
// (any more are closed); false at the end of the link or on a damaged frame.
bool ReceiveFrame(int fd, std::string& bytes, UniqueFd& passed);

bool ReadAll(int fd, void* data, size_t length);
}  // namespace HelperLink
