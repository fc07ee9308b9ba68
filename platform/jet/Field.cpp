/*
 * Describes one table column, both before and after its table exists. Until Attach hands a field
 * its connection and table name, its settings can change freely and its named properties wait in
 * m_pending. Attach then writes them as rows of tessaly_properties, keyed by table, field and
 * property name, and later property calls work on those rows. ColumnDefinition turns the settings
 * into the column's SQL, and TypeOfDeclared reads a declared type back into a field type and size.
 */
#include "Field.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>

#include "Connection.h"
#include "JetError.h"
#include "TextCompare.h"

namespace Jet {
namespace {
const char* const kSource = "Jet.Field";

// The cast to unsigned char matters: toupper is undefined for negative values, which bytes above
// 127 are where char is signed.
std::string Upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Writes a value as SQL text for a DEFAULT clause, because a CREATE TABLE statement takes no bound
// parameters. Quotes inside text are doubled, so O'Brien becomes 'O''Brien' and cannot end the
// literal early. Null has no form here; ColumnDefinition leaves the clause out instead.
std::string Literal(const Value& value) {
    if (auto b = std::get_if<bool>(&value)) return *b ? "1" : "0";
    if (auto i = std::get_if<int64_t>(&value)) return std::to_string(*i);
    if (auto d = std::get_if<double>(&value)) {
        char buffer[64];
        // Seventeen significant digits are enough for a double to read back as the same value.
        std::snprintf(buffer, sizeof(buffer), "%.17g", *d);
        return buffer;
    }
    std::string text = ToText(value), quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    return quoted + "'";
}

// Names that Property answers from members instead of from stored rows. A name added here needs
// its own branch in Property as well, or HasProperty says yes while Property raises
// PropertyNotFound.
const char* const kBuiltIn[] = {"Name",         "Type",       "Size",     "Required", "AllowZeroLength",
                                "DefaultValue", "Attributes", "OrdinalPosition"};
bool IsBuiltIn(const std::string& name) {
    for (const char* b : kBuiltIn)
        if (CompareText(b, name) == 0) return true;
    return false;
}
}  // namespace

// The key columns carry the case-blind collation, so "Caption" and "caption" of one field are the
// same row. PropertyValue has no declared type, so SQLite stores each value as it was bound,
// without converting it. The methods below call this before they touch the table, since preparing
// a statement against a missing table fails.
void EnsurePropertyTable(Connection& connection) {
    connection.Run(std::string("CREATE TABLE IF NOT EXISTS tessaly_properties (TableName TEXT COLLATE ") +
                       kTextCollation + " NOT NULL, FieldName TEXT COLLATE " + kTextCollation +
                       " NOT NULL, PropertyName TEXT COLLATE " + kTextCollation +
                       " NOT NULL, PropertyType INTEGER NOT NULL, PropertyValue, "
                       "PRIMARY KEY (TableName, FieldName, PropertyName))",
                   {}, kSource);
}

Field::Field(std::string name, int type, int size) : m_name(std::move(name)), m_type(type), m_size(size) {}

// Guards the settings that end up in the column's SQL or belong to its definition. The setters
// compare first, so assigning the value a field already has passes even once it is appended.
void Field::RequireDetached(const char* what) const {
    if (IsAppended())
        Raise(Err::InvalidOperation, kSource,
              std::string("Invalid operation: ") + what + " of an appended field cannot be changed.");
}

void Field::SetRequired(bool required) {
    if (required == m_required) return;
    RequireDetached("Required");
    m_required = required;
}

void Field::SetAllowZeroLength(bool allow) {
    if (allow == m_allowZeroLength) return;
    RequireDetached("AllowZeroLength");
    m_allowZeroLength = allow;
}

void Field::SetDefaultValue(const Value& value) {
    if (value == m_defaultValue) return;
    RequireDetached("DefaultValue");
    m_defaultValue = value;
}

void Field::SetAttributes(int attributes) {
    if (attributes == m_attributes) return;
    RequireDetached("Attributes");
    m_attributes = attributes;
}

// Allowed on an appended field, unlike the other setters: the position lives in a property row,
// not in the column's SQL, so a new one just replaces that row.
void Field::SetOrdinalPosition(int ordinal) {
    m_ordinal = ordinal;
    if (IsAppended()) StoreProperty({"OrdinalPosition", FieldType::Long, int64_t{ordinal}}, false);
}

// With insertOnly an existing row of the same key makes the call fail; without it the row is
// replaced. Needs m_connection and m_table to be set.
void Field::StoreProperty(const NamedProperty& property, bool insertOnly) const {
    EnsurePropertyTable(*m_connection);
    const std::string verb = insertOnly ? "INSERT" : "INSERT OR REPLACE";
    try {
        m_connection->Run(verb +
                              " INTO tessaly_properties (TableName, FieldName, PropertyName, PropertyType, "
                              "PropertyValue) VALUES (?, ?, ?, ?, ?)",
                          {m_table, m_name, property.name, int64_t{property.type}, property.value}, kSource);
    } catch (const Error& error) {
        // A key collision is reported as a duplicate name in the collection; other errors pass on
        // unchanged.
        if (error.Number() == Err::DuplicateKey)
            Raise(Err::AlreadyExists, kSource,
                  "Cannot append. An object with that name already exists in the collection. (" + property.name +
                      ")");
        throw;
    }
}

void Field::AppendProperty(const std::string& name, int type, const Value& value) {
    if (IsBuiltIn(name) || HasProperty(name))
        Raise(Err::AlreadyExists, kSource,
              "Cannot append. An object with that name already exists in the collection. (" + name + ")");
    if (IsAppended()) {
        // Inserting without replace also catches a row that another process added after the
        // HasProperty check above.
        StoreProperty({name, type, value}, true);
    } else {
        m_pending.push_back({name, type, value});
    }
}

bool Field::HasProperty(const std::string& name) const {
    if (IsBuiltIn(name)) return true;
    if (!IsAppended()) {
        for (const auto& p : m_pending)
            if (CompareText(p.name, name) == 0) return true;
        return false;
    }
    EnsurePropertyTable(*m_connection);
    Statement query(m_connection->Handle(kSource),
                    "SELECT 1 FROM tessaly_properties WHERE TableName = ? AND FieldName = ? AND PropertyName = ?",
                    kSource);
    query.Bind({m_table, m_name, name});
    return query.Step();
}

Value Field::Property(const std::string& name) const {
    auto is = [&](const char* n) { return CompareText(n, name) == 0; };
    if (is("Name")) return m_name;
    if (is("Type")) return int64_t{m_type};
    if (is("Size")) return int64_t{m_size};
    if (is("Required")) return m_required;
    if (is("AllowZeroLength")) return m_allowZeroLength;
    if (is("DefaultValue")) return m_defaultValue;
    if (is("Attributes")) return int64_t{m_attributes};
    if (is("OrdinalPosition")) return int64_t{m_ordinal};
    if (!IsAppended()) {
        for (const auto& p : m_pending)
            if (CompareText(p.name, name) == 0) return p.value;
    } else {
        EnsurePropertyTable(*m_connection);
        Statement query(m_connection->Handle(kSource),
                        "SELECT PropertyValue, PropertyType FROM tessaly_properties WHERE TableName = ? AND "
                        "FieldName = ? AND PropertyName = ?",
                        kSource);
        query.Bind({m_table, m_name, name});
        if (query.Step()) {
            // SQLite has no boolean storage class, so the stored property type decides whether the
            // value is read as a yes/no.
            const auto type = sqlite3_column_int(query.Handle(), 1);
            return query.Column(0, type == FieldType::Boolean ? ColumnKind::YesNo : ColumnKind::Plain);
        }
    }
    // Reached from both branches, when neither the waiting list nor the table knows the name.
    Raise(Err::PropertyNotFound, kSource, "Property not found. (" + name + ")");
}

int Field::PropertyType(const std::string& name) const {
    if (IsBuiltIn(name)) return FieldType::Text;
    if (!IsAppended()) {
        for (const auto& p : m_pending)
            if (CompareText(p.name, name) == 0) return p.type;
        Raise(Err::PropertyNotFound, kSource, "Property not found. (" + name + ")");
    }
    EnsurePropertyTable(*m_connection);
    Statement query(m_connection->Handle(kSource),
                    "SELECT PropertyType FROM tessaly_properties WHERE TableName = ? AND FieldName = ? AND "
                    "PropertyName = ?",
                    kSource);
    query.Bind({m_table, m_name, name});
    if (!query.Step()) Raise(Err::PropertyNotFound, kSource, "Property not found. (" + name + ")");
    return sqlite3_column_int(query.Handle(), 0);
}

// Connection and table name come first because StoreProperty uses both. The waiting properties are
// inserted, so a row already there under the same key raises AlreadyExists instead of being
// overwritten. The ordinal replaces any earlier row, and a negative one is not stored.
void Field::Attach(std::shared_ptr<Connection> connection, const std::string& table) {
    m_connection = std::move(connection);
    m_table = table;
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (const auto& p : pending) StoreProperty(p, true);
    if (m_ordinal >= 0) StoreProperty({"OrdinalPosition", FieldType::Long, int64_t{m_ordinal}}, false);
}

// Each name returned here is read back as the same type by TypeOfDeclared, so change the two
// together. A size that is zero or negative becomes 255 for text and binary; the other types carry
// no size.
std::string Field::DeclaredType(int type, int size) {
    switch (type) {
    case FieldType::Boolean: return "YESNO";
    case FieldType::Byte: return "BYTE";
    case FieldType::Integer: return "SHORT";
    case FieldType::Long: return "LONG";
    case FieldType::Currency: return "CURRENCY";
    case FieldType::Single: return "SINGLE";
    case FieldType::Double: return "DOUBLE";
    case FieldType::Date: return "DATETIME";
    case FieldType::Binary: return "BINARY(" + std::to_string(size > 0 ? size : 255) + ")";
    case FieldType::Text: return "TEXT(" + std::to_string(size > 0 ? size : 255) + ")";
    case FieldType::LongBinary: return "LONGBINARY";
    case FieldType::Memo: return "LONGTEXT";
    case FieldType::GUID: return "GUID";
    default: Raise(Err::InvalidOperation, kSource, "Invalid field data type " + std::to_string(type) + ".");
    }
}

// Case and the space before the bracket do not matter: "Text (50)" becomes "TEXT (50)", gives size
// 50, is cut to "TEXT " and trimmed to "TEXT".
void Field::TypeOfDeclared(const std::string& declared, int& type, int& size) {
    std::string upper = Upper(declared);
    size = 0;
    const auto open = upper.find('(');
    if (open != std::string::npos) {
        // atoi stops at the first character that is not a digit, here the closing bracket or a
        // comma.
        size = std::atoi(upper.c_str() + open + 1);
        upper = upper.substr(0, open);
    }
    while (!upper.empty() && upper.back() == ' ') upper.pop_back();
    struct Map {
        const char* name;
        int type;
    };
    static const Map map[] = {{"YESNO", FieldType::Boolean},      {"BOOLEAN", FieldType::Boolean},
                              {"BIT", FieldType::Boolean},        {"BYTE", FieldType::Byte},
                              {"SHORT", FieldType::Integer},      {"SMALLINT", FieldType::Integer},
                              {"LONG", FieldType::Long},          {"INTEGER", FieldType::Long},
                              {"INT", FieldType::Long},           {"CURRENCY", FieldType::Currency},
                              {"MONEY", FieldType::Currency},     {"SINGLE", FieldType::Single},
                              {"REAL", FieldType::Single},        {"DOUBLE", FieldType::Double},
                              {"FLOAT", FieldType::Double},       {"DATETIME", FieldType::Date},
                              {"DATE", FieldType::Date},          {"BINARY", FieldType::Binary},
                              {"LONGBINARY", FieldType::LongBinary}, {"BLOB", FieldType::LongBinary},
                              {"LONGTEXT", FieldType::Memo},      {"MEMO", FieldType::Memo},
                              {"GUID", FieldType::GUID}};
    // Names not in the map, TEXT among them, count as text; "VARCHAR(20)" gives Text with size 20.
    type = FieldType::Text;
    for (const auto& m : map)
        if (upper == m.name) type = m.type;
    // Matches the default in DeclaredType: a plain "TEXT" reads as size 255. A "BINARY" without a
    // size keeps 0.
    if (type == FieldType::Text && size == 0) size = 255;
}

std::string Field::ColumnDefinition() const {
    const std::string name = QuoteName(m_name);
    // SQLite accepts AUTOINCREMENT only on an INTEGER PRIMARY KEY, so this form replaces the
    // field's own type, and its required flag and default are not written. TypeOfDeclared reads
    // INTEGER back as Long.
    if (m_attributes & FieldAttribute::AutoIncrement) return name + " INTEGER PRIMARY KEY AUTOINCREMENT";
    std::string definition = name + " " + DeclaredType(m_type, m_size);
    const bool text = m_type == FieldType::Text || m_type == FieldType::Memo;
    if (text) definition += std::string(" COLLATE ") + kTextCollation;
    if (m_required) definition += " NOT NULL";
    if (!IsNull(m_defaultValue)) definition += " DEFAULT " + Literal(m_defaultValue);
    // A null still passes this check, because comparing null gives null and SQLite fails a CHECK
    // only when it is false; NOT NULL alone keeps nulls out. The field's name in the constraint's
    // name tells which column refused a row.
    if (text && !m_allowZeroLength)
        definition += " CONSTRAINT " + QuoteName("AllowZeroLength " + m_name) + " CHECK (" + name + " <> '')";
    return definition;
}
}  // namespace Jet
