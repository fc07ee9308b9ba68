#pragma once
// A set of rows from a table or a SELECT statement, with a current row.
//
// The rows are read when the recordset is opened (Requery reads them again).
// A recordset over one table (a table name, or a SELECT of that table's
// columns without DISTINCT, GROUP BY or compound parts) is updatable: AddNew,
// Edit, Update and Delete write through to the table at once; Update writes
// only the fields that were set. An automatically numbered key can be read
// between AddNew and Update (it is taken at that first read). Clones share the rows and their
// bookmarks and keep their own current row. The recordset shares the
// connection with its Database; once that is closed every call raises 3420.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "JetValue.h"

namespace Jet {
class Connection;
struct RecordsetData;

using Bookmark = std::string;  // empty: none

enum class EditMode { None = 0, InProgress = 1, Add = 2 };

class Recordset {
public:
    static std::shared_ptr<Recordset> Open(std::shared_ptr<Connection> connection, const std::string& sqlOrTable,
                                           const Params& params);
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;
    ~Recordset();

    bool IsOpen() const;
    void Close();
    bool Updatable() const;

    // Position. EOF is after the last row, BOF before the first; both when empty.
    bool IsEOF() const;
    bool IsBOF() const;
    void MoveFirst();
    void MoveLast();
    void MoveNext();
    int64_t RecordCount() const;

    // Fields of the current row (or of the row being added or edited).
    int FieldCount() const;
    std::string FieldName(int index) const;
    int FieldIndex(const std::string& name) const;  // -1 when absent; names compare without case
    Value Field(const std::string& name) const;
    Value Field(int index) const;
    void SetField(const std::string& name, const Value& value);

    void AddNew();
    void Edit();
    void Update();
    void CancelUpdate();
    void Delete();
    EditMode GetEditMode() const;

    Bookmark GetBookmark() const;
    void SetBookmark(const Bookmark& bookmark);
    Bookmark LastModified() const;

    std::shared_ptr<Recordset> Clone() const;

    // Criteria are an SQL condition over the recordset's field names, for
    // example "[FrontendID] = ?", with values bound from params.
    void FindFirst(const std::string& criteria, const Params& params = {});
    void FindLast(const std::string& criteria, const Params& params = {});
    void FindNext(const std::string& criteria, const Params& params = {});
    void FindPrevious(const std::string& criteria, const Params& params = {});
    bool NoMatch() const { return m_noMatch; }

    // Reads every row again and moves to the first.
    void Requery();
    // Reads the current row again from its table (another process may have changed it).
    void Resync();

private:
    explicit Recordset(std::shared_ptr<RecordsetData> data);
    RecordsetData& Data() const;
    void RequireCurrent() const;
    void SkipDeleted(int direction);
    void Find(const std::string& criteria, const Params& params, int64_t start, int direction);
    int RequireField(const std::string& name) const;

    std::shared_ptr<RecordsetData> m_data;
    int64_t m_pos = -1;
    EditMode m_mode = EditMode::None;
    std::vector<Value> m_buffer;
    std::vector<bool> m_dirty;
    int AutoColumnIndex() const;
    void ReserveAutoNumber();

    int64_t m_reservedId = 0;
    bool m_haveReservedId = false;
    bool m_reservePending = false;  // AddNew of a table with an automatic key: not taken yet
    int64_t m_lastModified = -1;
    bool m_noMatch = false;
};
}  // namespace Jet
