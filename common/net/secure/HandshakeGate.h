#pragma once
// Bounds how many handshakes of the secure link a server's thread has under
// way at once. Between the server's answer to a client's first flight and
// the client's last one, OpenSSL holds some 30 KiB for the handshake beyond
// what the link keeps afterwards. A storm of thousands of workstations that
// all speak at once would otherwise have every handshake under way before
// the first finishes: the peak of all of them is then first-touched (a page
// fault each 4 KiB) and stays resident, and the allocator walks thousands of
// freed pieces. With a bound, the same few places are used again and again.
//
// A handshake takes a place when its first step is taken and gives it back
// when it ends (done, failed or closed). While links wait for a place, one
// held for kFreshMs is taken back, and kStallMs without any handshake ending
// takes every place back: then the places are held by peers that do not
// answer, not by a server too busy to read their answers, and a flood of
// stalled handshakes slows new ones by no more than that. The holder of a
// place taken back is told (Expired, from the loop's next turn): a link
// whose peer owes the next flight and sends none of it within kOwedMs ends
// then, its SSL object with it, so that stalled handshakes hold no memory
// for long either. While no link waits, no
// place is taken back. A link that finds no place stops
// reading (its bytes wait in the system) and is woken, once, when one is
// free, with that place: a link whose bytes are read before the woken one's
// cannot take it, so no wake finds the gate full again (each such wake
// cost the link a switch of its notifier off and on for nothing).
//
// One gate per thread: the links of a thread's event loop share it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>

class HandshakeGate {
public:
    static constexpr size_t kAtOnce = 128;
    static constexpr int64_t kFreshMs = 500;
    static constexpr int64_t kStallMs = 100;
    // How long the holder of a place taken back may still owe its peer's
    // next flight before its handshake ends (Socket).
    static constexpr int64_t kOwedMs = 5000;

    static HandshakeGate& ForThisThread();

    // Called once when a place is free, with the place's ticket (the link
    // holds it from then on and must not enter the gate from inside wake);
    // false when the link no longer wants it (it went), and the place goes
    // to the next link waiting.
    using Wake = std::function<bool(uint64_t ticket)>;
    // Called, from the loop's next turn, when the ticket's place was taken back.
    using Expired = std::function<void(uint64_t ticket)>;

    // A ticket (never 0) when a handshake may start now; 0 when all places
    // are taken: wake is then called when one is free. expired is the
    // place's, once it has one.
    uint64_t Enter(Wake wake, Expired expired = {});
    // Gives the ticket's place back (0 and tickets already expired are ignored).
    void Leave(uint64_t ticket);
    // Handshakes holding a place now.
    size_t UnderWay();

private:
    struct Place {
        int64_t start = 0;  // ms
        Expired expired;
    };
    struct Waiting {
        Wake wake;
        Expired expired;
    };
    // Takes places back for the links that wait (none while none waits).
    void Expire(int64_t now);
    void TakeBack(std::map<uint64_t, Place>::iterator place);
    void WakeWaiting();
    void ArmExpiry(int64_t now);
    uint64_t TakePlace(int64_t now, Expired expired);

    std::map<uint64_t, Place> m_underWay;  // by ticket, in start order
    std::deque<Waiting> m_waiting;
    uint64_t m_lastTicket = 0;
    int64_t m_lastEnd = 0;  // when a handshake last ended, or links began to wait
    bool m_expiryArmed = false;
};
