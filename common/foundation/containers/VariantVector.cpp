/*
 * Keeps a list of values by passing the work to m_storage and adding error reporting around it.
 * Most members catch whatever is thrown, hand it to Globals::HandleError under their own name and
 * then return a fallback. Searches rest on Variant::Equals, and the copying members fill a new
 * list through its storage, so a failure there is reported once, by the outer member.
 */
#include "VariantVector.h"

#include "GlobalsErrors.h"

Variant VariantVector::Item(int32_t Index) const {
    try {
        return m_storage.At(Index, "VariantVector.Item");
    } catch (...) {
        Globals::HandleError("VariantVector.Item");
    }
    return {};
}

void VariantVector::SetItem(int32_t Index, const Variant& NewValue) {
    // Not trapped, unlike Item: a bad position reaches the caller and nothing is stored.
    m_storage.At(Index, "VariantVector.Item") = NewValue;
}

void VariantVector::Clear() {
    try {
        m_storage.Clear();
    } catch (...) {
        Globals::HandleError("VariantVector.Clear");
    }
}

void VariantVector::Remove(int32_t Index) {
    try {
        m_storage.Remove(Index);
    } catch (...) {
        Globals::HandleError("VariantVector.Remove");
    }
}

int32_t VariantVector::Add(const Variant& Value) {
    try {
        return m_storage.Add(Value, "VariantVector.Add");
    } catch (...) {
        Globals::HandleError("VariantVector.Add");
    }
    return -1;
}

void VariantVector::Reverse() {
    try {
        m_storage.Reverse();
    } catch (...) {
        Globals::HandleError("VariantVector.Reverse");
    }
}

// A Null value is never found, since Null equals nothing.
bool VariantVector::Contains(const Variant& Value) const { return Find(0, Value) >= 0; }

int32_t VariantVector::Find(int32_t StartPos, const Variant& Value) const {
    try {
        // A negative start is raised and caught right here, so the caller gets a report and -1. A
        // start at or beyond Count gives -1 without a report.
        if (StartPos < 0) RuntimeError::Raise(RuntimeError::SubscriptOutOfRange, "VariantVector.Find");
        for (int32_t i = StartPos; i < m_storage.Count(); ++i) {
            if (Value.Equals(m_storage[i])) return i;
        }
    } catch (...) {
        Globals::HandleError("VariantVector.Find");
    }
    return -1;
}

void VariantVector::RemoveValue(const Variant& Value) {
    try {
        // The search goes on at the same position because Remove moves the next element into it.
        // Removing 5 from 5, 5, 7 hits position 0 twice; starting at at + 1 would miss the second
        // 5.
        for (int32_t at = Find(0, Value); at >= 0; at = Find(at, Value)) m_storage.Remove(at);
    } catch (...) {
        Globals::HandleError("VariantVector.RemoveValue");
    }
}

VariantVector VariantVector::Copy() const {
    VariantVector copy;
    try {
        for (int32_t i = 0; i < m_storage.Count(); ++i) copy.m_storage.Add(m_storage[i], "VariantVector.Add");
    } catch (...) {
        Globals::HandleError("VariantVector.Copy");
    }
    return copy;
}

VariantVector VariantVector::DeepClone() const {
    VariantVector copy;
    try {
        for (int32_t i = 0; i < m_storage.Count(); ++i) {
            // ToObject raises for an element of another kind; an Object value holding none passes
            // it and is stopped by the next line.
            const ObjectRef object = m_storage[i].ToObject();
            if (!object) RuntimeError::Raise(RuntimeError::ObjectNotSet, "VariantVector.DeepClone");
            copy.m_storage.Add(Variant(object->Clone()), "VariantVector.Add");
        }
    } catch (...) {
        Globals::HandleError("VariantVector.DeepClone");
    }
    return copy;
}

void VariantVector::Append(const VariantVector& sv) {
    try {
        // The count is taken before anything is added. When sv is this list, 1, 2 becomes 1, 2, 1,
        // 2; testing Count in the loop would chase a growing end.
        const int32_t count = sv.Count();
        for (int32_t i = 0; i < count; ++i) {
            const Variant element = sv.m_storage[i];  // sv may be this list, whose storage Add may move
            m_storage.Add(element, "VariantVector.Add");
        }
    } catch (...) {
        Globals::HandleError("VariantVector.Append");
    }
}
