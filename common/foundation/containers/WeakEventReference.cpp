/*
 * Keeps one handler that answers with the owner's object, and the connection that ends it. Each
 * connect replaces the handler and raises m_connectionId; a Connection remembers its number and
 * clears the handler only while the numbers match.
 */
#include "WeakEventReference.h"

#include <utility>

#include "GlobalsErrors.h"

// The source is left with no reference and id 0, so its destructor disconnects nothing.
WeakEventReference::Connection::Connection(Connection&& other) noexcept
    : m_reference(std::move(other.m_reference)), m_id(std::exchange(other.m_id, 0)) {}

WeakEventReference::Connection& WeakEventReference::Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // Connecting again on the same reference gives the new connection id 2 before the old one,
        // id 1, is dropped here; the ids differ, so the new handler stays.
        Disconnect();
        m_reference = std::move(other.m_reference);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void WeakEventReference::Connection::Disconnect() {
    if (const auto reference = m_reference.lock()) {
        // A later connection has replaced this one: leave it alone.
        if (reference->m_connectionId == m_id) reference->m_handler = nullptr;
    }
    m_reference.reset();
    m_id = 0;
}

std::shared_ptr<WeakEventReference> WeakEventReference::Create() {
    return std::make_shared<WeakEventReference>(CreateTag{});
}

WeakEventReference::Connection WeakEventReference::ConnectGetReference(GetReferenceHandler handler) {
    m_handler = std::move(handler);
    Connection connection;
    // Needs a shared owner, which Create provides.
    connection.m_reference = std::static_pointer_cast<WeakEventReference>(shared_from_this());
    connection.m_id = ++m_connectionId;
    return connection;
}

ObjectRef WeakEventReference::Object() {
    try {
        ObjectRef obj = ObjectIfAlive();
        // The text only when it fails: a child asks for its parent many times per message.
        if (obj == nullptr) Util::ErrAssert(false, "WeakEventReference: Object is Null");
        return obj;
    } catch (...) {
        Globals::HandleError("WeakEventReference.Object");
    }
    return {};
}

// The result is a shared reference: while the caller holds it, the owner stays alive.
ObjectRef WeakEventReference::ObjectIfAlive() {
    ObjectRef obj;
    if (m_handler) {
        const GetReferenceHandler handler = m_handler;  // the handler may disconnect itself
        handler(obj);
    }
    return obj;
}
