/*
 * Resolves names and addresses on detached threads and hands the results to callbacks on the main
 * thread. Start files the callback in Pending under a new id and the thread posts that id with its
 * result to Receiver; Deliver then finds the callback and runs it. Pending has no lock, so lookups
 * must be started and cancelled on the main thread, where Deliver runs.
 */
#include "NameLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <cstring>
#include <thread>
#include <unordered_map>

namespace NameLookup {
namespace {
std::unordered_map<uint64_t, Done>& Pending() {
    static std::unordered_map<uint64_t, Done> pending;
    return pending;
}

// Lives on the main thread for the whole process, so that a helper thread that
// finishes late always posts to a live object.
QObject* Receiver() {
    static QObject* receiver = [] {
        auto* object = new QObject;
        if (QCoreApplication::instance()) object->moveToThread(QCoreApplication::instance()->thread());
        return object;
    }();
    return receiver;
}

// Codes without a case of their own become 11001, and so does 0, which Forward passes when the
// resolver succeeds with an empty list.
int32_t LookupError(int gaiError) {
    switch (gaiError) {
        case EAI_AGAIN: return 11002;  // non-authoritative host not found
        case EAI_FAIL: return 11003;   // non-recoverable error
#ifdef EAI_NODATA
        case EAI_NODATA: return 11004;  // valid name, no address
#endif
        default: return 11001;  // host not found
    }
}

void Deliver(uint64_t id, int32_t error, const std::string& result) {
    const auto it = Pending().find(id);
    if (it == Pending().end()) return;
    // Taken out before the call, because the callback may start or cancel lookups and so change
    // the table.
    Done done = std::move(it->second);
    Pending().erase(it);
    done(error, result);
}

uint64_t Start(Done done, std::function<std::pair<int32_t, std::string>()> work) {
    static uint64_t next = 0;
    // Ids begin at 1, which leaves 0 free to mean that no thread could be started.
    const uint64_t id = ++next;
    QObject* receiver = Receiver();
    try {
        std::thread([id, receiver, work = std::move(work)] {
            auto [error, result] = work();
            QMetaObject::invokeMethod(
                receiver, [id, error, result] { Deliver(id, error, result); }, Qt::QueuedConnection);
        }).detach();
    } catch (...) {
        return 0;
    }
    // Filing the callback after the launch loses no result: delivery is queued, so it cannot run
    // before this function returns to the event loop.
    Pending().emplace(id, std::move(done));
    return id;
}
}  // namespace

uint64_t Forward(const std::string& name, Done done) {
    return Start(std::move(done), [name]() -> std::pair<int32_t, std::string> {
        addrinfo hints{};
        // IPv4 only, which is what makes the cast to sockaddr_in below valid.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
        if (rc != 0 || !list) return {LookupError(rc), {}};
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
        ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
        ::freeaddrinfo(list);
        return {0, text};
    });
}

uint64_t Reverse(uint32_t address, Done done) {
    return Start(std::move(done), [address]() -> std::pair<int32_t, std::string> {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = address;
        char host[NI_MAXHOST] = {};
        // NI_NAMEREQD makes an address without a name an error; otherwise its numeric form would
        // come back as the host name.
        const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof(sa), host, sizeof(host), nullptr,
                                     0, NI_NAMEREQD);
        if (rc != 0) return {LookupError(rc), {}};
        return {0, host};
    });
}

// The thread still runs to its end; Deliver then finds no entry and drops the result.
void Cancel(uint64_t id) { Pending().erase(id); }
}  // namespace NameLookup
