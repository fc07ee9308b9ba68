#pragma once
// A room for bytes that one call fills and uses up, kept for the next call:
// the room a service handles a received message from (its link's buffers,
// where the message came, may go with a close inside the handler), the
// room a message is made in before it is sent, or the room a file block is
// read into.
//
// A handler that lets the event loop run may meet a nested call while the
// outer bytes still lie in the room: the nested call gets a room of its
// own. A lease outlives its owner safely (the owner may go inside the
// handler).
//
// Owns: the kept room.
#include <memory>
#include <string>

class MessageRoom {
    struct Kept {
        std::string message;
        bool leased = false;
    };

public:
    class Lease {
    public:
        explicit Lease(std::shared_ptr<Kept> kept);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        std::string& Message() { return m_kept ? m_kept->message : m_own; }

    private:
        std::shared_ptr<Kept> m_kept;  // empty when this lease has a room of its own
        std::string m_own;
    };

    // The kept room, or a room of its own while the kept one is leased.
    Lease Take() { return Lease(m_kept); }

private:
    std::shared_ptr<Kept> m_kept = std::make_shared<Kept>();
};
