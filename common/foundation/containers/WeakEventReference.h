#pragma once
// Lets a child reach its parent without holding a reference to it, so that
// parent and child never keep each other alive.
//
// The reference holds nothing but the owner's answer to its GetReference
// event. The parent creates one reference, connects its handler (which sets
// obj to the parent itself) and keeps both the reference and the connection
// as members; it hands the reference to each child it creates. A child keeps
// only the reference and calls Object() whenever it needs the parent.
//
//     class Parent : public QAVObject {
//         std::shared_ptr<WeakEventReference> m_Reference = WeakEventReference::Create();
//         WeakEventReference::Connection m_ReferenceEvents = m_Reference->ConnectGetReference(
//             [this](ObjectRef& obj) { obj = weak_from_this().lock(); });
//     };
//
// When the parent ends, its connection ends with it and the event goes
// unanswered: Object() then reports the failed assertion "WeakEventReference:
// Object is Null" and returns no object, which the child must be prepared for.

#include <cstdint>
#include <functional>
#include <memory>

#include "QAVObject.h"

class WeakEventReference : public QAVObject {
    struct CreateTag {
        explicit CreateTag() = default;
    };

public:
    using GetReferenceHandler = std::function<void(ObjectRef& obj)>;

    // The owner's side of the event: the handler answers while this lives.
    class Connection {
    public:
        Connection() = default;
        ~Connection() { Disconnect(); }
        Connection(Connection&& other) noexcept;
        Connection& operator=(Connection&& other) noexcept;
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        void Disconnect();

    private:
        friend class WeakEventReference;
        std::weak_ptr<WeakEventReference> m_reference;
        uint64_t m_id = 0;
    };

    static std::shared_ptr<WeakEventReference> Create();
    explicit WeakEventReference(CreateTag) {}

    // Sets the handler of GetReference (replacing an earlier one).
    [[nodiscard]] Connection ConnectGetReference(GetReferenceHandler handler);

    // Raises GetReference with an empty obj and returns what the owner put in
    // it; asserts that it put something there.
    ObjectRef Object();
    // The same without the assertion: none, quietly, once the owner has gone
    // (for a child whose parent may rightly have gone before it).
    ObjectRef ObjectIfAlive();

private:
    GetReferenceHandler m_handler;
    uint64_t m_connectionId = 0;
};
