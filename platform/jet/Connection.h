#pragma once
// One open SQLite connection, shared by a Database and everything opened from
// it (recordsets, table definitions). Owns the sqlite3 handle; closing it
// leaves every object that shares it reporting "closed" (3420).
// Also the statement helpers: prepare, bind Values, read Values.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "JetValue.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Jet {
// How a column's declared type asks its values to be read.
enum class ColumnKind { Plain, YesNo, DateTime };
ColumnKind KindOfDeclaredType(const char* declaredType);

// A prepared statement, finalized with its owner.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql, const std::string& source);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(const Params& params);
    void Bind(int index, const Value& value);  // 1-based
    // Steps once: true while a row is ready; raises the mapped error on failure.
    bool Step();
    void Reset();
    int ColumnCount() const;
    Value Column(int index, ColumnKind kind) const;
    ColumnKind DeclaredKind(int index) const;
    sqlite3_stmt* Handle() const { return m_stmt; }
    // Statements prepared by this process so far (for benchmarks and diagnostics).
    static uint64_t PreparedCount();

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    std::string m_source;
};

class Connection {
public:
    Connection(sqlite3* db, std::string path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The handle; raises 3420 when the connection was closed.
    sqlite3* Handle(const std::string& source) const;
    bool IsOpen() const { return m_db != nullptr; }
    void Close();
    const std::string& Path() const { return m_path; }

    // Runs a statement to its end; returns the number of rows it changed.
    int64_t Run(const std::string& sql, const Params& params, const std::string& source);

    int m_transactionLevel = 0;

private:
    sqlite3* m_db;
    std::string m_path;
};

// "name" quoted as an SQL identifier.
std::string QuoteName(const std::string& name);
}  // namespace Jet
