/*
 * Subscribes to the kernel's process events over a netlink socket and keeps which process started
 * which. Start joins the event group and asks for the events, Take empties the socket into
 * m_parents, and ParentOf looks only there, so it knows no more than the last Take read.
 */
#include "ProcessTree.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

ProcessTree::~ProcessTree() {
    if (m_fd >= 0) ::close(m_fd);
}

bool ProcessTree::Start(std::string& why) {
    m_fd = ::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    // A build starts processes by the hundred a second: room for a few seconds of them.
    const int room = 8 << 20;
    // The request is three layers in one buffer: the netlink header, the connector message and the
    // operation. Each length counts what lies inside it.
    alignas(nlmsghdr) char request[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(request);
    header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
    header->nlmsg_type = NLMSG_DONE;
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id.idx = CN_IDX_PROC;
    message->id.val = CN_VAL_PROC;
    message->len = sizeof(proc_cn_mcast_op);
    const proc_cn_mcast_op listen = PROC_CN_MCAST_LISTEN;
    std::memcpy(message->data, &listen, sizeof listen);
    // The checks stop at the first call that fails, so errno still tells of that one. The bind
    // comes before the request, so the socket is in the group when events begin.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(m_fd, request, header->nlmsg_len, 0) < 0) {
        why = std::string("process events: ") + std::strerror(errno);
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        return false;
    }
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
    return true;
}

void ProcessTree::Take() {
    alignas(nlmsghdr) char buffer[65536];
    for (;;) {
        const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, 0);
        // ENOBUFS means events were dropped for lack of room, not that the socket is done: the
        // loss is noted and reading goes on.
        if (size < 0 && errno == ENOBUFS) {
            m_lost = true;
            continue;
        }
        if (size <= 0) return;
        int left = static_cast<int>(size);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
            const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(header));
            // The event lies where the message's data begins, 4-byte aligned: copied out.
            proc_event event{};
            // The copy is held to the shorter of the two sizes; what a shorter message does not
            // fill stays zero.
            std::memcpy(&event, message->data, std::min<size_t>(sizeof event, message->len));
            // A new process (not a thread): its parent as it was when it started.
            if (event.what == proc_event::PROC_EVENT_FORK && event.event_data.fork.child_pid == event.event_data.fork.child_tgid)
                m_parents[event.event_data.fork.child_tgid] = event.event_data.fork.parent_tgid;
        }
    }
}

// Entries stay after their process ends, which is what lets an ended writer be followed. When a
// pid is used again, its newest parent replaces the old one.
std::optional<pid_t> ProcessTree::ParentOf(pid_t pid) const {
    const auto found = m_parents.find(pid);
    if (found == m_parents.end()) return std::nullopt;
    return found->second;
}
