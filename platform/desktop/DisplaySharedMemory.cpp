#include "DisplaySharedMemory.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace DisplaySharedMemory {
namespace {
using Clock = std::chrono::steady_clock;

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

template <typename Reply>
using ReplyOf = std::unique_ptr<Reply, decltype(&std::free)>;

// The reply to a request, read without waiting past the deadline (a reply
// whose descriptor never comes is never complete); empty on an error or
// when the deadline passed.
template <typename Reply>
ReplyOf<Reply> AwaitReply(xcb_connection_t* connection, unsigned int sequence, Clock::time_point deadline) {
    xcb_flush(connection);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection, sequence, &reply, &error) != 0) {
            std::free(error);
            return {static_cast<Reply*>(reply), &std::free};
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || xcb_connection_has_error(connection)) return {nullptr, &std::free};
        pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left));
    }
}

// Qt's test: whether the server attaches a System V segment of ours by its id.
bool AcceptsTestAttach(xcb_connection_t* connection, Clock::time_point deadline) {
    const int id = ::shmget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = ::shmat(id, nullptr, 0);
    ::shmctl(id, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) return false;
    const xcb_shm_seg_t seg = xcb_generate_id(connection);
    const xcb_void_cookie_t attach = xcb_shm_attach_checked(connection, seg, static_cast<uint32_t>(id), 0);
    // A request that has a reply, sent after it: once that reply is in, the
    // attach's error, if any, is too.
    const bool answered =
        AwaitReply<xcb_get_input_focus_reply_t>(connection, xcb_get_input_focus(connection).sequence, deadline) !=
        nullptr;
    xcb_generic_error_t* error = answered ? xcb_request_check(connection, attach) : nullptr;
    const bool accepted = answered && error == nullptr;
    std::free(error);
    if (accepted) xcb_shm_detach(connection, seg);
    xcb_flush(connection);
    ::shmdt(address);
    return accepted;
}

// Whether the connection can carry descriptors at all: only a local socket
// can (an ssh forwarding is reached over TCP).
bool CarriesDescriptors(xcb_connection_t* connection) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    return ::getsockname(xcb_get_file_descriptor(connection), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
           address.ss_family == AF_UNIX;
}

// Whether a segment the server makes reaches us as its descriptor in time.
bool ServerSegmentArrives(xcb_connection_t* connection, Clock::time_point deadline) {
    if (!CarriesDescriptors(connection)) return false;
    const xcb_shm_seg_t seg = xcb_generate_id(connection);
    const auto reply = AwaitReply<xcb_shm_create_segment_reply_t>(
        connection, xcb_shm_create_segment(connection, seg, 4096, 0).sequence, deadline);
    if (!reply) return false;
    int* descriptors = xcb_shm_create_segment_reply_fds(connection, reply.get());
    for (int i = 0; i < reply->nfd; ++i) ::close(descriptors[i]);
    xcb_shm_detach(connection, seg);
    xcb_flush(connection);
    return reply->nfd == 1;
}
}  // namespace

Verdict Judge(const std::string& display, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Connection connection(xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr));
    if (!connection || xcb_connection_has_error(connection.get())) return Verdict::Unused;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection.get(), &xcb_shm_id);
    if (extension == nullptr || !extension->present) return Verdict::Unused;
    const auto version = AwaitReply<xcb_shm_query_version_reply_t>(
        connection.get(), xcb_shm_query_version(connection.get()).sequence, deadline);
    if (!version || !AcceptsTestAttach(connection.get(), deadline)) return Verdict::Unused;
    // A server before 1.2 takes our segments by id, and Qt's test stands.
    const bool makesSegments =
        version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 2);
    if (!makesSegments) return Verdict::Works;
    return ServerSegmentArrives(connection.get(), deadline) ? Verdict::Works : Verdict::Broken;
}
}  // namespace DisplaySharedMemory
