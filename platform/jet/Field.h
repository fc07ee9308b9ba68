#pragma once
// A field definition of a table: name, type, size, Required, AllowZeroLength,
// DefaultValue, attributes, ordinal position and further named properties.
//
// A Field made by TableDef::CreateField is detached: its settings are free
// until TableDef::AppendField adds the column. An appended field (from
// TableDef::GetField or after appending) writes property changes through to
// the database; its column settings are then fixed, except the ordinal
// position and the named properties, which the database keeps beside the
// table (the ordinal decides the order of TableDef::Fields).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "JetValue.h"

namespace Jet {
class Connection;

namespace FieldType {
constexpr int Boolean = 1, Byte = 2, Integer = 3, Long = 4, Currency = 5, Single = 6, Double = 7, Date = 8,
              Binary = 9, Text = 10, LongBinary = 11, Memo = 12, GUID = 15;
}
namespace FieldAttribute {
constexpr int AutoIncrement = 16;
}

class Field {
public:
    Field() = default;
    Field(std::string name, int type, int size = 0);

    const std::string& Name() const { return m_name; }
    int Type() const { return m_type; }
    int Size() const { return m_size; }
    bool Required() const { return m_required; }
    bool AllowZeroLength() const { return m_allowZeroLength; }
    const Value& DefaultValue() const { return m_defaultValue; }
    int Attributes() const { return m_attributes; }
    int OrdinalPosition() const { return m_ordinal; }
    bool IsAppended() const { return m_connection != nullptr; }

    void SetRequired(bool required);
    void SetAllowZeroLength(bool allow);
    void SetDefaultValue(const Value& value);
    void SetAttributes(int attributes);
    void SetOrdinalPosition(int ordinal);

    // Named properties beyond the column settings ("UnicodeCompression",
    // "DisplayControl" ...). Appending a name that exists raises 3367.
    void AppendProperty(const std::string& name, int type, const Value& value);
    bool HasProperty(const std::string& name) const;
    Value Property(const std::string& name) const;  // 3270 when absent
    int PropertyType(const std::string& name) const;

    // The column as CREATE TABLE / ALTER TABLE write it.
    std::string ColumnDefinition() const;
    static std::string DeclaredType(int type, int size);
    static void TypeOfDeclared(const std::string& declared, int& type, int& size);

private:
    friend class TableDef;
    struct NamedProperty {
        std::string name;
        int type = 0;
        Value value;
    };
    void RequireDetached(const char* what) const;
    void Attach(std::shared_ptr<Connection> connection, const std::string& table);
    void StoreProperty(const NamedProperty& property, bool insertOnly) const;

    std::string m_name;
    int m_type = FieldType::Text;
    int m_size = 0;
    bool m_required = false;
    bool m_allowZeroLength = false;
    Value m_defaultValue;
    int m_attributes = 0;
    int m_ordinal = -1;
    std::vector<NamedProperty> m_pending;  // properties given before the field was appended
    std::shared_ptr<Connection> m_connection;
    std::string m_table;
};

// The table beside every database that keeps the named field properties.
void EnsurePropertyTable(Connection& connection);
}  // namespace Jet
