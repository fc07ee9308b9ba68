#pragma once
// A table definition: its fields and indexes. A TableDef from
// Database::GetTableDef stands for an existing table: appending a field or an
// index changes the table at once. One from Database::CreateTableDef collects
// fields and indexes until Database::AppendTableDef creates the table.

#include <memory>
#include <string>
#include <vector>

#include "Field.h"
#include "Index.h"

namespace Jet {
class Connection;

class TableDef {
public:
    TableDef(std::shared_ptr<Connection> connection, std::string name, bool exists);

    const std::string& Name() const { return m_name; }
    bool IsAppended() const { return m_exists; }

    // Fields in the order of their ordinal positions.
    std::vector<Field> Fields() const;
    Field GetField(const std::string& name) const;  // 3265 when absent
    bool HasField(const std::string& name) const;
    Field CreateField(const std::string& name, int type, int size = 0) const;
    void AppendField(Field& field);

    std::vector<Index> Indexes() const;
    Index CreateIndex(const std::string& name) const;
    void AppendIndex(const Index& index);

    // The statements that create the table and its indexes (used on append).
    std::string CreateStatement() const;

private:
    friend class Database;
    std::string IndexStatement(const Index& index) const;
    void MarkCreated();

    std::shared_ptr<Connection> m_connection;
    std::string m_name;
    bool m_exists;
    std::vector<Field> m_pendingFields;
    std::vector<Index> m_pendingIndexes;
};
}  // namespace Jet
