#pragma once
// A call that comes back to its owner later, from the loop (a timer, a
// deadline, a posted notice, a worker's completion, a descriptor's
// notifier): made only while the owner lives, and a failure goes to the
// central handler under the call's source, so that no exception crosses the
// event loop. The one way such a call is written in common/net; an owner
// that must know more before the call is made (the socket: that it still
// holds the connection the call was asked for on) asks it inside, around
// the call (the socket room's SocketLife::Later).
//
// Owns nothing. The owner keeps a shared cell that points at it and clears
// it as it goes (its life); the call keeps only the cell's weak side, so it
// may outlive the owner. Made and run on the owner's thread.

#include <memory>
#include <utility>

#include "GlobalsErrors.h"

template <class Owner>
class LaterCall {
public:
    LaterCall(const std::shared_ptr<Owner*>& life, const char* source) : m_life(life), m_source(source) {}

    // call(Owner&)'s result; a default one where it was not made or failed.
    template <class F>
    auto operator()(F&& call) const {
        using Result = decltype(call(std::declval<Owner&>()));
        const auto alive = m_life.lock();
        if (!alive || !*alive) return Result();
        try {
            return call(**alive);
        } catch (...) {
            Globals::HandleError(m_source);
            return Result();
        }
    }

private:
    std::weak_ptr<Owner*> m_life;
    const char* m_source;
};
