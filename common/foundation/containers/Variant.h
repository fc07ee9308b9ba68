#pragma once
// The containers room: the value of any kind (Variant), the growable lists
// (StringVector, LongVector, VariantVector on the shared VectorStorage), the
// maps (StringMap, LongObjectMap), the base of the objects they hold by
// reference (QAVObject) and the weak link from a child to its parent
// (WeakEventReference).
//
// One value of any kind, as message parameters, database fields and the
// elements of a VariantVector carry them.
//
// Kinds: Empty (nothing assigned yet; a new Variant), Null (no value: a
// database field without a value), Integer (any integer width, held in 64
// bits), Double, Boolean, Text (UTF-8), Date (a point in time as a day number:
// days since 1899-12-30, the fraction being the time of day) and Object (a
// shared reference to a QAVObject, possibly none).
//
// Values are copied in and out; an Object shares its object with every other
// holder. The To... conversions raise run-time errors as the original
// platform did: 94 (invalid use of Null) for Null, 13 (type mismatch) for a
// value of the wrong kind or a text that is no number, 6 (overflow) for a
// number that does not fit, 424 (object required) when an object is wanted.

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "QAVObject.h"

class Variant {
public:
    enum class Kind { Empty, Null, Integer, Double, Boolean, Text, Date, Object };

    Variant() = default;
    Variant(int32_t value) : m_kind(Kind::Integer), m_value(int64_t{value}) {}
    Variant(int64_t value) : m_kind(Kind::Integer), m_value(value) {}
    Variant(double value) : m_kind(Kind::Double), m_value(value) {}
    Variant(bool value) : m_kind(Kind::Boolean), m_value(value) {}
    Variant(std::string value) : m_kind(Kind::Text), m_value(std::move(value)) {}
    Variant(const char* value) : m_kind(Kind::Text), m_value(std::string(value)) {}
    Variant(ObjectRef object) : m_kind(Kind::Object), m_value(std::move(object)) {}
    template <class T, class = std::enable_if_t<std::is_base_of_v<QAVObject, T>>>
    Variant(std::shared_ptr<T> object) : Variant(ObjectRef(std::move(object))) {}
    // Any other pointer would silently become a Boolean.
    template <class T>
    Variant(T*) = delete;

    static Variant Null();
    // A date from its day number (days since 1899-12-30, fraction = time of day).
    static Variant FromDate(double dayNumber);

    Kind GetKind() const { return m_kind; }
    bool IsEmpty() const { return m_kind == Kind::Empty; }
    bool IsNull() const { return m_kind == Kind::Null; }
    bool IsObject() const { return m_kind == Kind::Object; }
    // Integer, Double, Boolean or Date.
    bool IsNumber() const;

    // Whole numbers; a fraction goes to the nearest integer, a half to the even
    // one. Boolean True is -1. Empty is 0. Text must hold a number.
    int32_t ToLong() const;
    int64_t ToInteger64() const;
    double ToDouble() const;
    // Numbers: not 0. Text: "True"/"False" in any case, or a number. Empty: False.
    bool ToBool() const;
    // Empty: "". Integer: decimal. Double: up to 15 significant digits.
    // Boolean: "True"/"False". Date: "yyyy-mm-dd HH:nn:ss".
    std::string ToString() const;
    // The day number of a Date (numbers are taken as day numbers).
    double ToDate() const;
    // The object of an Object value (possibly none); error 424 for other kinds.
    ObjectRef ToObject() const;

    // The equality of searches: two objects only when they are the same
    // object; an object and a value never; Null equals nothing (not even
    // Null); numbers by numeric value whatever their kind (Boolean as -1/0, a
    // Date as its day number); texts exactly, letter case significant; a number
    // never equals a text; Empty equals Empty, 0 and the empty text.
    bool Equals(const Variant& other) const;

private:
    Kind m_kind = Kind::Empty;
    std::variant<std::monostate, int64_t, double, bool, std::string, ObjectRef> m_value;
};
