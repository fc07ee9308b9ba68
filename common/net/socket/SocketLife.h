#pragma once
// The life of one Socket as the calls that come to it later see it, and the
// one way such a call is written in the socket room.
//
// A call that comes back later (a timer, a deadline, a posted notice, a
// worker's completion, the handshake gate, the end of the thread's cork, a
// descriptor's notifier, a look-up's answer) is a Later: it is made only
// while the socket lives and still holds the connection the call was asked
// for on (its serial), with the socket busy (a release the call causes waits
// until it returns), and a failure goes to the central handler under the
// call's source, so that no exception crosses the event loop.
//
// Owns the socket's shared cell (its life), its connection serial and its
// busy count. Does not own the socket: the socket destroys itself through the
// function it hands over when a release waits for the last Busy to end.
// Made and used on the socket's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "LaterCall.h"

class SocketLife {
public:
    using Destroy = void (*)(void* socket);
    SocketLife(void* socket, Destroy destroy)
        : m_cell(std::make_shared<SocketLife*>(this)), m_socket(socket), m_destroy(destroy) {}
    SocketLife(const SocketLife&) = delete;
    SocketLife& operator=(const SocketLife&) = delete;

    // The socket is going: no Later is made from now on.
    void End() {
        *m_cell = nullptr;
        m_releasePending = false;
    }
    // A new descriptor, or the close of one: the Laters asked for on the last
    // connection are not made.
    void NextConnection() { ++m_serial; }
    uint64_t Serial() const { return m_serial; }

    // Keeps the socket alive while one of its procedures runs; the last one
    // out destroys a socket released meanwhile.
    class Busy {
    public:
        explicit Busy(SocketLife& life) : m_life(life) { ++m_life.m_busy; }
        ~Busy() {
            if (--m_life.m_busy == 0 && m_life.m_releasePending) {
                m_life.m_releasePending = false;
                m_life.m_destroy(m_life.m_socket);
            }
        }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        SocketLife& m_life;
    };
    // True while a procedure of the socket runs (a Busy exists).
    bool InUse() const { return m_busy > 0; }
    // The socket is destroyed when the last Busy ends.
    void DestroyWhenIdle() { m_releasePending = true; }

    class Later {
    public:
        Later(const SocketLife& life, const char* source) : m_call(life.m_cell, source), m_serial(life.m_serial) {}
        // call()'s result; a default one where it was not made or failed.
        template <class F>
        auto operator()(F&& call) const {
            using Result = decltype(call());
            return m_call([&](SocketLife& life) -> Result {
                if (life.m_serial != m_serial) return Result();
                Busy busy(life);
                return call();
            });
        }

    private:
        ::LaterCall<SocketLife> m_call;
        uint64_t m_serial;
    };
    // call, made at the loop's next turn as a Later from source; false (and
    // nothing posted) without an application object, whose loop would make it.
    bool Post(const char* source, std::function<void()> call) const;

private:
    std::shared_ptr<SocketLife*> m_cell;
    void* m_socket;
    Destroy m_destroy;
    uint64_t m_serial = 0;
    int m_busy = 0;
    bool m_releasePending = false;
};
