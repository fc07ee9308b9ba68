#pragma once
// The saved properties of a control: named values that a host writes when it
// saves a control and reads back when it loads one. Names are looked up
// without regard to letter case and keep the case they were first written
// with; the order of first writes is kept, so a bag saves in the order its
// control wrote it. A name that is missing reads as the default the caller
// gives, as a control's documented default.

#include <string>
#include <vector>

#include "Variant.h"

class PropertyBag {
public:
    // The stored value, or defaultValue when the name was never written.
    Variant ReadProperty(const std::string& name, const Variant& defaultValue = Variant()) const;
    // Stores value under name (replacing one written before under any case).
    // A value equal to defaultValue is stored all the same: what a control
    // wrote is what it reads back.
    void WriteProperty(const std::string& name, const Variant& value, const Variant& defaultValue = Variant());
    bool Contains(const std::string& name) const;
    // The names in the order they were first written.
    std::vector<std::string> Names() const;
    void Clear() { m_entries.clear(); }

private:
    struct Entry {
        std::string name;
        Variant value;
    };
    // Index of the entry named name (any case), or -1.
    int IndexOf(const std::string& name) const;
    std::vector<Entry> m_entries;
};
