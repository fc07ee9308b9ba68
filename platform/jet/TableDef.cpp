/*
 * Describes one table in either of two states, chosen by m_exists. For a table that exists, Fields
 * and Indexes read SQLite's schema anew on each call and the append methods alter the database at
 * once. For a new one, the append methods only fill the pending lists. CreateStatement then turns
 * those lists into the CREATE TABLE text, and MarkCreated, to be called once that statement has
 * run, adds the other indexes and switches to the first state.
 */
#include "TableDef.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "Connection.h"
#include "JetError.h"
#include "SizeTriggers.h"
#include "TextCompare.h"

namespace Jet {
namespace {
const char* const kSource = "Jet.TableDef";

// Works byte by byte; the cast to unsigned char is needed because toupper is undefined for
// negative values, which bytes of UTF-8 letters can be.
std::string Upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Turns the SQL text of a column's default into a value, trying NULL, a quoted string, a whole
// number and a real number in that order. Other text, such as CURRENT_TIMESTAMP, comes back as it
// is written.
Value ParseDefault(const char* text) {
    if (!text) return Null{};
    std::string s = text;
    if (Upper(s) == "NULL") return Null{};
    if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') {
        std::string out;
        // Leaves out the two outer quotes and takes each doubled quote inside as one: 'it''s'
        // gives it's. The bound keeps s[i + 1] within the string.
        for (size_t i = 1; i + 1 < s.size(); ++i) {
            out += s[i];
            if (s[i] == '\'' && s[i + 1] == '\'') ++i;
        }
        return out;
    }
    char* end = nullptr;
    const long long whole = std::strtoll(s.c_str(), &end, 10);
    // A number counts only when the whole text was used up: 12 ends here as an integer, while 1.5
    // stops at the point and is read again as a real number.
    if (*end == '\0') return int64_t{whole};
    const double real = std::strtod(s.c_str(), &end);
    if (*end == '\0') return real;
    return s;
}
}  // namespace

TableDef::TableDef(std::shared_ptr<Connection> connection, std::string name, bool exists)
    : m_connection(std::move(connection)), m_name(std::move(name)), m_exists(exists) {}

// Pending fields come back in the order they were appended. For an existing table the result joins
// three sources: the column list, the CREATE TABLE text for what that list does not tell, and the
// stored ordinal positions.
std::vector<Field> TableDef::Fields() const {
    if (!m_exists) return m_pendingFields;
    sqlite3* db = m_connection->Handle(kSource);
    Statement schema(db, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?", kSource);
    schema.Bind(1, m_name);
    if (!schema.Step()) Raise(Err::ItemNotFound, kSource, "Item not found in this collection. (" + m_name + ")");
    const std::string sql = Upper(ToText(schema.Column(0, ColumnKind::Plain)));
    const bool autoIncrement = sql.find("AUTOINCREMENT") != std::string::npos;

    Statement info(db, "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)", kSource);
    info.Bind(1, m_name);
    std::vector<Field> fields;
    int keys = 0;
    while (info.Step()) {
        sqlite3_stmt* s = info.Handle();
        Field field;
        field.m_name = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        const char* declared = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
        Field::TypeOfDeclared(declared ? declared : "", field.m_type, field.m_size);
        field.m_required = sqlite3_column_int(s, 3) != 0;
        field.m_defaultValue = ParseDefault(reinterpret_cast<const char*>(sqlite3_column_text(s, 4)));
        const bool text = field.m_type == FieldType::Text || field.m_type == FieldType::Memo;
        // A quoted name made of "AllowZeroLength " and the field's name in the table's SQL marks a
        // text field that refuses empty strings; without it they are allowed. Both sides pass
        // through Upper, so they must keep using the same conversion. Fields of other types get
        // false.
        field.m_allowZeroLength =
            text && sql.find(Upper(QuoteName("AllowZeroLength " + field.m_name))) == std::string::npos;
        if (sqlite3_column_int(s, 5) > 0) {
            ++keys;
            // Only a key column declared exactly INTEGER is SQLite's row identity, the one kind
            // that AUTOINCREMENT can number.
            if (autoIncrement && Upper(declared ? declared : "") == "INTEGER") {
                field.m_attributes |= FieldAttribute::AutoIncrement;
                field.m_required = true;
            }
        }
        // The column's place in the table, from 0, serves until a stored position replaces it
        // below.
        field.m_ordinal = sqlite3_column_int(s, 0);
        field.m_connection = m_connection;
        field.m_table = m_name;
        fields.push_back(std::move(field));
    }
    // A key of several columns is never the row identity, so the attribute set in the loop is
    // taken back once the number of key columns is known.
    if (keys != 1)
        for (auto& f : fields) f.m_attributes &= ~FieldAttribute::AutoIncrement;
    // Reading the fields writes nothing: a file without the property table
    // (one opened read-only, say) simply has no ordinals of its own.
    Statement hasProperties(
        db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'tessaly_properties'", kSource);
    if (hasProperties.Step()) {
        Statement ordinals(db,
                           "SELECT FieldName, PropertyValue FROM tessaly_properties WHERE TableName = ? AND "
                           "PropertyName = 'OrdinalPosition'",
                           kSource);
        ordinals.Bind(1, m_name);
        // A stored row whose name matches no present column changes nothing.
        while (ordinals.Step()) {
            const std::string name = ToText(ordinals.Column(0, ColumnKind::Plain));
            for (auto& f : fields)
                if (CompareText(f.m_name, name) == 0)
                    f.m_ordinal = static_cast<int>(ToLong(ordinals.Column(1, ColumnKind::Plain)));
        }
    }
    // Stable, so that equal ordinals keep the table's column order: with a, b, c at 0, 1, 2 and a
    // stored 0 for c, the result is a, c, b.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const Field& a, const Field& b) { return a.m_ordinal < b.m_ordinal; });
    return fields;
}

Field TableDef::GetField(const std::string& name) const {
    for (auto& field : Fields())
        if (CompareText(field.Name(), name) == 0) return field;
    Raise(Err::ItemNotFound, kSource, "Item not found in this collection. (" + name + ")");
}

bool TableDef::HasField(const std::string& name) const {
    for (auto& field : Fields())
        if (CompareText(field.Name(), name) == 0) return true;
    return false;
}

// The field belongs to no table until it is given to AppendField.
Field TableDef::CreateField(const std::string& name, int type, int size) const {
    Field::DeclaredType(type, size);  // refuses an unknown type now
    return Field(name, type, size);
}

// Takes the field by reference because, on an existing table, the caller's own object is attached
// to the new column and given its ordinal.
void TableDef::AppendField(Field& field) {
    if (field.IsAppended() || HasField(field.Name()))
        Raise(Err::AlreadyExists, kSource, "Cannot define field more than once. (" + field.Name() + ")");
    if (!m_exists) {
        // The list holds a copy, and the caller's object stays unattached. A second append of the
        // same name is still refused, since HasField looks through this list.
        m_pendingFields.push_back(field);
        return;
    }
    // SQLite's ADD COLUMN cannot add a primary key column, which an automatically numbered one has
    // to be.
    if (field.Attributes() & FieldAttribute::AutoIncrement)
        Raise(Err::InvalidOperation, kSource,
              "Invalid operation: an automatically numbered field can only be defined with a new table.");
    // Counted before the column is added, so it is the new field's place from 0: after three
    // fields it is 3.
    const int position = static_cast<int>(Fields().size());
    m_connection->Run("ALTER TABLE " + QuoteName(m_name) + " ADD COLUMN " + field.ColumnDefinition(), {}, kSource);
    SizeTriggers::EnsureTable(*m_connection, m_name);
    field.Attach(m_connection, m_name);
    // A negative ordinal means that none was set; one already set is kept.
    if (field.m_ordinal < 0) field.m_ordinal = position;
}

std::vector<Index> TableDef::Indexes() const {
    if (!m_exists) return m_pendingIndexes;
    sqlite3* db = m_connection->Handle(kSource);
    std::vector<Index> indexes;
    // An INTEGER PRIMARY KEY is the table's row identity and has no index of its own.
    for (const auto& field : Fields())
        if (field.Attributes() & FieldAttribute::AutoIncrement)
            indexes.push_back(Index{"PrimaryKey", {field.Name()}, true, true});
    Statement list(db, "SELECT name, \"unique\", origin FROM pragma_index_list(?)", kSource);
    list.Bind(1, m_name);
    // Index names are shared by the whole database, so IndexStatement puts the table's name in
    // front. Here it is taken off again: Orders.ByDate on the table Orders reads as ByDate.
    const std::string prefix = m_name + ".";
    while (list.Step()) {
        Index index;
        const std::string name = ToText(list.Column(0, ColumnKind::Plain));
        index.Unique = ToLong(list.Column(1, ColumnKind::Plain)) != 0;
        // The origin is "pk" for the index SQLite makes for a PRIMARY KEY clause. Its generated
        // name has no such prefix, so it is shown as PrimaryKey.
        index.Primary = ToText(list.Column(2, ColumnKind::Plain)) == "pk";
        if (name.size() > prefix.size() && CompareText(name.substr(0, prefix.size()), prefix) == 0)
            index.Name = name.substr(prefix.size());
        else
            index.Name = index.Primary ? "PrimaryKey" : name;
        // Asks with the full name, as the shortened one is unknown to SQLite. The order by seqno
        // keeps the fields in the order of the index's key.
        Statement columns(db, "SELECT name FROM pragma_index_info(?) ORDER BY seqno", kSource);
        columns.Bind(1, name);
        while (columns.Step()) index.Fields.push_back(ToText(columns.Column(0, ColumnKind::Plain)));
        indexes.push_back(std::move(index));
    }
    return indexes;
}

// The caller must fill in Fields before AppendIndex, which refuses an index without any.
Index TableDef::CreateIndex(const std::string& name) const { return Index{name, {}, false, false}; }

std::string TableDef::IndexStatement(const Index& index) const {
    std::string fields;
    for (const auto& f : index.Fields) fields += (fields.empty() ? "" : ", ") + QuoteName(f);
    return std::string("CREATE ") + (index.Unique ? "UNIQUE " : "") + "INDEX " + QuoteName(m_name + "." + index.Name) +
           " ON " + QuoteName(m_name) + " (" + fields + ")";
}

// The name check covers both states, since Indexes returns either the pending list or the schema's
// indexes, and it ignores letter case.
void TableDef::AppendIndex(const Index& index) {
    if (index.Fields.empty())
        Raise(Err::InvalidOperation, kSource, "Invalid operation: the index " + index.Name + " holds no field.");
    for (const auto& existing : Indexes())
        if (CompareText(existing.Name, index.Name) == 0)
            Raise(Err::AlreadyExists, kSource,
                  "Cannot append. An object with that name already exists in the collection. (" + index.Name + ")");
    if (!m_exists) {
        m_pendingIndexes.push_back(index);
        return;
    }
    // SQLite has no statement that adds a primary key to an existing table.
    if (index.Primary)
        Raise(Err::InvalidOperation, kSource, "Invalid operation: a primary key can only be defined with a new table.");
    m_connection->Run(IndexStatement(index), {}, kSource);
}

// Writes the columns and the primary key only; the other indexes need the table to exist and are
// left to MarkCreated.
std::string TableDef::CreateStatement() const {
    if (m_pendingFields.empty())
        Raise(Err::InvalidOperation, kSource, "Invalid operation: the table " + m_name + " has no field.");
    std::string definition;
    for (const auto& field : m_pendingFields)
        definition += (definition.empty() ? "" : ", ") + field.ColumnDefinition();
    for (const auto& index : m_pendingIndexes) {
        if (!index.Primary) continue;
        // A key on just the automatically numbered field is already part of that column, because
        // SQLite accepts AUTOINCREMENT only together with the column's own PRIMARY KEY. A separate
        // clause would be a second key, which SQLite refuses.
        const bool rowidKey = index.Fields.size() == 1 &&
                              std::any_of(m_pendingFields.begin(), m_pendingFields.end(), [&](const Field& f) {
                                  return (f.Attributes() & FieldAttribute::AutoIncrement) &&
                                         CompareText(f.Name(), index.Fields[0]) == 0;
                              });
        if (rowidKey) continue;
        std::string fields;
        for (const auto& f : index.Fields) fields += (fields.empty() ? "" : ", ") + QuoteName(f);
        definition += ", PRIMARY KEY (" + fields + ")";
    }
    return "CREATE TABLE " + QuoteName(m_name) + " (" + definition + ")";
}

void TableDef::MarkCreated() {
    // Runs while m_exists is still false, so an error raised here leaves the definition pending
    // with both lists intact.
    for (const auto& index : m_pendingIndexes)
        if (!index.Primary) m_connection->Run(IndexStatement(index), {}, kSource);
    // From here on Fields and Indexes read the schema, so the pending lists are emptied.
    m_exists = true;
    auto fields = std::move(m_pendingFields);
    m_pendingFields.clear();
    m_pendingIndexes.clear();
    int position = 0;
    for (auto& field : fields) {
        field.Attach(m_connection, m_name);
        if (field.m_ordinal < 0) field.m_ordinal = position;
        ++position;
    }
}
}  // namespace Jet
