/*
 * Stores named values in a vector, in the order of their first write. Reading, writing and the
 * test for a name go through one linear search that compares upper-cased names.
 */
#include "PropertyBag.h"

#include "UtilText.h"

int PropertyBag::IndexOf(const std::string& name) const
{
    const std::string wanted = Util::UCase(name);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (Util::UCase(m_entries[i].name) == wanted) return static_cast<int>(i);
    }
    return -1;
}

Variant PropertyBag::ReadProperty(const std::string& name, const Variant& defaultValue) const
{
    const int index = IndexOf(name);
    return index < 0 ? defaultValue : m_entries[index].value;
}

void PropertyBag::WriteProperty(const std::string& name, const Variant& value, const Variant& /*defaultValue*/)
{
    const int index = IndexOf(name);
    if (index < 0) {
        // A first write settles spelling and place: "Width" and then "WIDTH" leave one entry
        // "Width" holding the second value.
        m_entries.push_back({name, value});
    } else {
        m_entries[index].value = value;
    }
}

bool PropertyBag::Contains(const std::string& name) const { return IndexOf(name) >= 0; }

std::vector<std::string> PropertyBag::Names() const
{
    std::vector<std::string> names;
    names.reserve(m_entries.size());
    for (const Entry& entry : m_entries) names.push_back(entry.name);
    return names;
}
