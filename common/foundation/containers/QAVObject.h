#pragma once
// The base of every object that the containers hold by reference.
//
// Objects are shared: whoever holds an ObjectRef keeps the object alive, and
// the object ends when the last reference goes (std::shared_ptr). A class whose
// objects go into a VariantVector or a LongObjectMap derives from QAVObject
// and is created with std::make_shared; holders get their own type back with
// std::dynamic_pointer_cast<T>(ref).
//
// Clone is the copy operation that VariantVector::DeepClone calls on each
// element. A record class meant for deep copies overrides it; the base raises
// error 438 (the object does not support the method), which ends a deep copy.

#include <memory>

class QAVObject;
using ObjectRef = std::shared_ptr<QAVObject>;

class QAVObject : public std::enable_shared_from_this<QAVObject> {
public:
    QAVObject() = default;
    virtual ~QAVObject();

    // A new object with the same content; shares nothing that the copy may change.
    virtual ObjectRef Clone() const;

protected:
    QAVObject(const QAVObject&) = default;
    QAVObject& operator=(const QAVObject&) = default;
};
