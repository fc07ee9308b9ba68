/*
 * Defines the base destructor and a Clone that only raises.
 */
#include "QAVObject.h"

#include "RuntimeError.h"

QAVObject::~QAVObject() = default;

ObjectRef QAVObject::Clone() const { RuntimeError::Raise(RuntimeError::MethodNotSupported, "QAVObject.Clone"); }
