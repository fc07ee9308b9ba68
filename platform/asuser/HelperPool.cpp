/*
 * Starts helper processes, keeps those between tasks for reuse and ends them when they are no
 * longer wanted. A caller gets a helper from TakeIdle or Start and then owns it alone, until it
 * hands it over to GiveBack or End. GiveBack puts it on the idle list, which a detached thread
 * watches through the helpers' process descriptors, so that one ending by itself is reaped and
 * dropped. One mutex guards the idle list and the program path.
 */
#include "HelperPool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "HelperLink.h"
#include "Places.h"
#include "UserWork.h"

extern char** environ;

namespace {
constexpr int32_t kBadProgram = 193;
#ifndef P_PIDFD
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

// Whether the helper has ended (reaped now if so).
bool Reaped(const HelperPool::Helper& helper, bool wait) {
    // With WNOHANG, waitid also returns 0 when the child is still running and then leaves si_pid
    // at zero, so a zero here means "not ended yet".
    siginfo_t info{};
    for (;;) {
        const int rc = ::waitid(P_PIDFD, static_cast<id_t>(helper.PidFd.Get()), &info, WEXITED | (wait ? 0 : WNOHANG));
        if (rc < 0 && errno == EINTR) continue;
        // ECHILD: someone else reaped it.
        return rc < 0 || info.si_pid != 0;
    }
}

// A descriptor numbered above the standard ones and the helper's link, so
// that the spawn's own moves never overwrite it.
int AboveTheHelpersDescriptors(int fd) {
    if (fd > HelperLink::HelperFd) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, HelperLink::HelperFd + 1);
    ::close(fd);
    return moved;
}

int32_t SpawnError(int err) {
    return err == ENOENT || err == EACCES || err == ENOEXEC || err == ENOTDIR ? kBadProgram : UserWork::Code(err);
}
}  // namespace

HelperPool::HelperPool() : m_program(Places::Programs() + "TessalyAsUser") {}

HelperPool& HelperPool::Instance() {
    // Never destroyed: the reaping thread may outlive the static objects.
    static HelperPool* pool = new HelperPool;
    return *pool;
}

void HelperPool::SetProgram(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_program = path;
}

std::string HelperPool::Program() {
    std::lock_guard lock(m_mutex);
    return m_program;
}

HelperPool::Handle HelperPool::TakeIdle(const std::string& key) {
    std::lock_guard lock(m_mutex);
    // Searched from the back, so the helper given back last is reused first and the older ones are
    // left to run out their idle time.
    const auto found = std::find_if(m_idle.rbegin(), m_idle.rend(), [&](const Handle& h) { return h->Key == key; });
    if (found == m_idle.rend()) return nullptr;
    Handle helper = std::move(*found);
    // A reverse iterator's base is one element further on: for a match at index 1, found.base() is
    // index 2 and next(found).base() is index 1, the element to erase.
    m_idle.erase(std::next(found).base());
    return helper;
}

HelperPool::Handle HelperPool::Start(const std::string& key, int32_t& error) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = UserWork::Code(errno);
        return nullptr;
    }
    // Our copy of the helper's end closes when this method returns; if it stayed open, a helper's
    // death would not show as end of file on our end.
    UniqueFd ours(pair[0]);
    const UniqueFd theirs(AboveTheHelpersDescriptors(pair[1]));
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ::posix_spawn_file_actions_adddup2(&actions, theirs.Get(), HelperLink::HelperFd);
    // Whatever the service left open without close-on-exec stays with it.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, HelperLink::HelperFd + 1);
    ::posix_spawnattr_init(&attributes);
    // A blocked mask and ignored signals survive exec, so the helper is given an empty mask and
    // default handling whatever the calling thread had set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string program = Program();
    char name[] = "TessalyAsUser";
    char* argv[] = {name, nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself, hence rc and not errno below.
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        error = SpawnError(rc);
        return nullptr;
    }
    auto helper = std::make_unique<Helper>();
    helper->Pid = pid;
    // The child is not reaped yet, so its pid cannot name another process.
    helper->PidFd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    helper->Link = std::move(ours);
    helper->Key = key;
    ::fcntl(helper->Link.Get(), F_SETFL, O_NONBLOCK);
    if (!helper->PidFd.Valid()) {
        error = UserWork::Code(errno);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return nullptr;
    }
    return helper;
}

void HelperPool::GiveBack(Handle helper) {
    std::lock_guard lock(m_mutex);
    m_idle.push_back(std::move(helper));
    if (!m_reaping) {
        // The event descriptor must exist before the thread starts, since its first round already
        // polls it.
        m_wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        m_reaping = true;
        std::thread([this] { ReapEnded(); }).detach();
    }
    Wake();
}

void HelperPool::End(Handle helper) {
    if (!helper || !helper->PidFd.Valid()) return;
    ::syscall(SYS_pidfd_send_signal, helper->PidFd.Get(), SIGKILL, nullptr, 0);
    Reaped(*helper, true);
}

void HelperPool::EndIdle(const std::string& key) {
    // Helpers are moved out under the lock but ended after it is released, because End waits for
    // each process to die and would hold up other users of the pool.
    std::vector<Handle> ending;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_idle.begin(); it != m_idle.end();) {
            if (key.empty() || (*it)->Key == key) {
                ending.push_back(std::move(*it));
                it = m_idle.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Handle& helper : ending) End(std::move(helper));
}

void HelperPool::Wake() {
    const uint64_t one = 1;
    if (m_wake.Valid() && ::write(m_wake.Get(), &one, sizeof(one)) < 0) {
        // Already due to wake: the counter is not full at one.
    }
}

void HelperPool::ReapEnded() {
    std::vector<pollfd> watched;
    for (;;) {
        watched.clear();
        {
            std::lock_guard lock(m_mutex);
            watched.push_back({m_wake.Get(), POLLIN, 0});
            for (const Handle& helper : m_idle) watched.push_back({helper->PidFd.Get(), POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) return;
        // Reading resets the counter, without which the next poll would return at once; being
        // non-blocking, it also returns when only a helper ended.
        uint64_t count = 0;
        if (::read(watched[0].fd, &count, sizeof(count)) < 0) {
            // Nothing was due: a helper ended.
        }
        std::lock_guard lock(m_mutex);
        // Only helpers still on the list are looked at, so one taken since the poll list was built
        // is left for its owner to reap.
        std::erase_if(m_idle, [](const Handle& helper) { return Reaped(*helper, false); });
    }
}
