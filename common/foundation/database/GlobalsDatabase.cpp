/*
 * Opens, creates, serves and closes the process's one database connection together with its
 * Settings row. The query and setting functions first pass through InitializeDatabase, which
 * returns at once while a connection is held; otherwise it copies the template if the file is
 * missing, opens the file, loads the Settings row and runs the format hook. Connection and
 * recordset sit in function-local statics handed out by reference, so resetting them is what marks
 * the database closed. A failed statement is reported with its SQL and raised again, whereas a
 * failed opening ends the program.
 */
#include "GlobalsDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "ErrorRecord.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "Places.h"
#include "NoFollowWalk.h"
#include "PathParts.h"
#include "ReplacementFile.h"
#include "UniqueFd.h"
#include "ProgramHooks.h"
#include "UtilPaths.h"
#include "platform/jet/JetError.h"
#include "platform/jet/SqliteMemory.h"

namespace Globals {
namespace {
constexpr int32_t kAutoNumberField = 16;
constexpr int kDisplayControlCheckBox = 106;

// Reports an error in flight with the statement appended, and raises it again.
[[noreturn]] void ReportWithSql(const std::string& procName, const std::string& sql) {
    // CaptureError needs an exception in flight, so call this only from a catch block. The SQL
    // goes into the record itself, so the error raised again carries it too.
    ErrorRecord record = CaptureError();
    record.Description += "\r\n" + sql;
    ReportError(procName, record, true);
    ReraiseError(record);  // not reached: the report re-raises
}
}  // namespace

std::shared_ptr<Jet::Database>& Database() {
    // A function-local static is built on the first call, so it exists whatever the order in which
    // other files' statics are initialized.
    static std::shared_ptr<Jet::Database> database;
    return database;
}

std::shared_ptr<Jet::Recordset>& SettingsRecordset() {
    static std::shared_ptr<Jet::Recordset> settings;
    return settings;
}

// The template lies beside the executable; the database "beside the
// executable" is the program's own state, in its state folder (the same
// folder in a development run).
std::string TemplateDatabasePath() { return Util::AppPath() + Util::ProgramName() + "Template.mdb"; }

std::string LocalDatabasePath() { return Places::State() + Util::ProgramName() + ".mdb"; }

namespace {
bool& OpeningFailed() {
    static bool failed = false;
    return failed;
}

// Marks the report of a failed opening while it is written.
struct FailedOpening {
    FailedOpening() { OpeningFailed() = true; }
    // Clearing in the destructor resets the flag even when writing the report throws.
    ~FailedOpening() { OpeningFailed() = false; }
    FailedOpening(const FailedOpening&) = delete;
    FailedOpening& operator=(const FailedOpening&) = delete;
};
}  // namespace

// Under a temporary name, so that an interrupted copy never leaves a partial
// database, and one nobody can foretell, created exclusively, so that nothing
// planted in the folder (a link, a file under a name a guess would give) is
// written through. Another process's database put in place meanwhile is
// kept: both then open the same file.
void CopyTemplate(const std::string& from, const std::string& to) {
    // RaiseError throws, so each call of fail leaves CopyTemplate there, and the lines after a
    // check can rely on the step having worked.
    auto fail = [&](const std::string& reason) {
        RaiseError(Jet::Err::CouldNotLock, "Globals.InitializeDatabase",
                   "Could not create the database file '" + to + "' (" + reason + ")");
    };
    const std::string folderPath = PathParts::FolderOf(to);
    NoFollowWalk::Stop stop;
    // The walk needs an open directory to start from: the root for an absolute folder such as
    // "/var/lib/x", the working directory for a relative or empty one.
    const UniqueFd start(folderPath.empty() || folderPath.front() != '/' ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                                                        : ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::vector<std::string> names = PathParts::NamesOf(folderPath);
    const UniqueFd folder = start.Valid() ? NoFollowWalk::OpenBelow(start.Get(), names, 0755, stop) : UniqueFd();
    if (!folder.Valid()) fail(stop.Link ? "a symbolic link is on the way" : std::strerror(errno));
    const UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!source.Valid() || ::fstat(source.Get(), &info) != 0) fail(std::strerror(errno));
    ReplacementFile copy;
    const std::string name = PathParts::NameOf(to);
    // The mask keeps the template's read and write bits and drops the execute and set-id bits:
    // 0755 becomes 0644, 0444 stays 0444.
    if (!copy.CreateUnique(folder.Get(), name.c_str(), ("." + name + ".").c_str(), info.st_mode & 0666))
        fail(std::strerror(errno));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(source.Get(), buffer, sizeof buffer);
        // A signal that interrupts the read before any byte arrived is no failure; the same read
        // is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || (got > 0 && !copy.Write(buffer, static_cast<size_t>(got)))) fail(std::strerror(errno));
        if (got == 0) break;
    }
    // The content goes to disk before the file gets its final name; the other way round, a crash
    // could leave that name on a file with data missing. EEXIST from the publishing step counts as
    // success.
    if (!copy.Close(ReplacementFile::Flush::ToDisk)) fail(std::strerror(errno));
    if (!copy.PublishIfAbsent() && errno != EEXIST) fail(std::strerror(errno));
}

// A failure at any step, the format hook included, ends in the catch block, which undoes the
// partial opening, reports it and terminates. Callers therefore use Database() without a null
// check after this returns.
void InitializeDatabase() {
    if (Database()) return;
    try {
        // ShutdownDatabase drops only the connection, so a recordset from the earlier one may
        // still be held here and must not be paired with the new one.
        SettingsRecordset().reset();
        const std::string path = Hooks().DatabasePath ? Hooks().DatabasePath() : std::string();
        LogMessage("Database path: " + path);
        // An empty answer, or no hook, means no objection. This hook is asked about existing and
        // missing files alike, RefuseNewDatabase below only when the file is missing.
        if (const std::string refusal = Hooks().RefuseDatabase ? Hooks().RefuseDatabase(path) : std::string();
            !refusal.empty())
            RaiseError(ErrNum::RepositoryFileMissing, "Globals.InitializeDatabase", refusal);
        if (!std::filesystem::exists(path)) {
            const std::string refusal = Hooks().RefuseNewDatabase ? Hooks().RefuseNewDatabase(path) : std::string();
            if (!refusal.empty()) RaiseError(ErrNum::RepositoryFileMissing, "Globals.InitializeDatabase", refusal);
            const std::string templatePath = TemplateDatabasePath();
            if (!std::filesystem::exists(templatePath))
                RaiseError(ErrNum::TemplateMissing, "Globals.InitializeDatabase",
                           "Cannot find \"" + Util::GetFilename(templatePath) + "\".");
            LogMessage("Database does not exist, copying from template");
            CopyTemplate(templatePath, path);
        }
        LogMessage("Opening the database");
        // The connection is stored before OpenRecordset is called, because that function calls
        // InitializeDatabase again; the check at the top then returns at once instead of
        // recursing.
        Database() = Jet::Database::Open(path);
        LogMessage("Opening settings table");
        auto settings = OpenRecordset("Settings");
        // Both flags set means the table has no row. One is added with the table's defaults, since
        // GetSettingValue and SetSettingValue work on the current row and need one to exist.
        if (settings->IsEOF() && settings->IsBOF()) {
            settings->AddNew();
            settings->Update();
        }
        settings->MoveFirst();
        SettingsRecordset() = settings;
        // Runs last, with the connection and the Settings row in place, so the hook can call
        // ExecuteSQL or SetDatabaseVersion without starting another opening.
        if (Hooks().UpdateDatabaseFormat) Hooks().UpdateDatabaseFormat();
    } catch (...) {
        // The error is captured before the clean-up, and a failure to close is swallowed, so the
        // report names the first cause. The recordset is released before its connection.
        const ErrorRecord record = CaptureError();
        SettingsRecordset().reset();
        if (Database()) {
            try {
                Database()->Close();
            } catch (...) {
            }
            Database().reset();
        }
        {
            // The connection is already reset, so a report writer that used the database would
            // start another opening. The enclosing block ends the flag's life before Terminate is
            // called.
            const FailedOpening failed;
            ReportError("Globals.InitializeDatabase", record, false);
        }
        // A program cannot run without its database.
        Terminate(1);
    }
}

bool IsDatabaseOpen() { return Database() != nullptr; }

bool DatabaseOpeningFailed() { return OpeningFailed(); }

std::shared_ptr<Jet::Recordset> OpenRecordset(const std::string& sql, const Jet::Params& params) {
    try {
        InitializeDatabase();
        return Database()->OpenRecordset(sql, params);
    } catch (...) {
        ReportWithSql("Globals.OpenRecordset", sql);
    }
}

void ExecuteSQL(const std::string& sql, const Jet::Params& params) {
    try {
        InitializeDatabase();
        Database()->Execute(sql, params);
    } catch (...) {
        ReportWithSql("Globals.ExecuteSQL", sql);
    }
}

void ForEachRow(const std::string& sql, const std::function<void(const std::vector<Jet::Value>& values)>& row) {
    try {
        InitializeDatabase();
        // The lambda answers true for every row, so the caller's void callback cannot end the walk
        // through a return value.
        Database()->ForEachRow(sql, {}, [&](const std::vector<Jet::Value>& values) {
            row(values);
            return true;
        });
    } catch (...) {
        ReportWithSql("Globals.ForEachRow", sql);
    }
}

std::vector<int32_t> GetRecordsetAsLongVector(const std::string& sql, const Jet::Params& params) {
    try {
        auto rs = OpenRecordset(sql, params);
        std::vector<int32_t> list;
        // The column has to hold values that fit 32 bits, as the cast narrows without a check.
        for (; !rs->IsEOF(); rs->MoveNext()) list.push_back(static_cast<int32_t>(Jet::ToLong(rs->Field(0))));
        rs->Close();
        return list;
    } catch (...) {
        HandleError("Globals.GetRecordsetAsLongVector", true);
        // HandleError is not declared noreturn, so this line tells the compiler that the path
        // yields no value; with reraise true, the call above has already thrown.
        throw;
    }
}

Jet::Value GetSingleValueFromQuery(const std::string& sql, const Jet::Value& defaultValue,
                                   const Jet::Params& params) {
    try {
        auto rs = OpenRecordset(sql, params);
        Jet::Value result = defaultValue;
        if (!rs->IsEOF()) {
            Jet::Value first = rs->Field(0);
            // Only Null gives way to the default; an empty text or a 0 is returned as found.
            if (!Jet::IsNull(first)) result = std::move(first);
        }
        rs->Close();
        return result;
    } catch (...) {
        HandleError("Globals.GetSingleValueFromQuery", true);
        throw;
    }
}

Jet::Value GetSettingValue(const std::string& fieldName) {
    InitializeDatabase();
    // The row is read again, so a value that another process wrote is seen.
    SettingsRecordset()->Resync();
    return SettingsRecordset()->Field(fieldName);
}

void SetSettingValue(const std::string& fieldName, const Jet::Value& value) {
    InitializeDatabase();
    auto& settings = *SettingsRecordset();
    // The new value is staged between Edit and Update, and Update writes it to the row; SetField
    // needs the Edit before it.
    settings.Edit();
    settings.SetField(fieldName, value);
    settings.Update();
}

int32_t GetDatabaseVersion() {
    const Jet::Value version = GetSettingValue("DatabaseVersion");
    // Null and empty text both count as version 1, so a Settings row without a version still gives
    // callers a number. The empty text has to be caught here, before ToLong is asked to convert
    // it.
    if (Jet::IsNull(version)) return 1;
    if (auto text = std::get_if<std::string>(&version); text && text->empty()) return 1;
    return static_cast<int32_t>(Jet::ToLong(version));
}

void SetDatabaseVersion(int32_t version) { SetSettingValue("DatabaseVersion", int64_t{version}); }

void ForceDBRefresh() {
    try {
        InitializeDatabase();
        Database()->Idle();
    } catch (...) {
        HandleError("Globals.ForceDBRefresh", true);
        throw;
    }
}

// Unlike the query functions this does not open the database, so an idle program without one stays
// that way. The kept blocks are released whether or not a connection is open.
void ReleaseDatabaseMemory() {
    if (Database() && Database()->IsOpen()) Database()->ReleaseMemory();
    Jet::SqliteMemory::ReleaseKept();
}

void CloseDatabase() {
    try {
        // The recordset is closed before the connection it was opened on.
        if (SettingsRecordset()) {
            SettingsRecordset()->Close();
            SettingsRecordset().reset();
        }
        if (Database()) {
            Database()->Close();
            Database().reset();
        }
    } catch (...) {
        // Both are dropped before the report, so its writers cannot reach a half-closed
        // connection. The error is not raised again, and the next use opens the database afresh.
        SettingsRecordset().reset();
        Database().reset();
        HandleError("Globals.CloseDatabase", false);
    }
}

// Unlike CloseDatabase, this reports no error and leaves the Settings recordset alone;
// InitializeDatabase drops that at the next opening.
void ShutdownDatabase() {
    try {
        if (Database()) {
            LogMessage("Closing the database");
            Database()->Close();
        }
    } catch (...) {
    }
    // Stands outside the try block, so the connection is given up even when Close threw.
    Database().reset();
}

Jet::Field AddField(Jet::TableDef& tableDef, const std::string& name, int32_t fieldType, int32_t size,
                    bool required, bool allowZeroLength, const Jet::Value& defaultValue, int32_t ordinal,
                    bool ordinalRelative, bool createIndex, bool unique) {
    try {
        // The number 16 never reaches CreateField: such a field is created as a Long and gets the
        // AutoIncrement attribute added to those it has. Other numbers pass unchanged.
        const bool autoNumber = fieldType == kAutoNumberField;
        const int type = autoNumber ? Jet::FieldType::Long : fieldType;
        Jet::Field field = tableDef.CreateField(name, type, size);
        field.SetRequired(required);
        field.SetAllowZeroLength(allowZeroLength);
        field.SetDefaultValue(defaultValue);
        if (autoNumber) field.SetAttributes(field.Attributes() | Jet::FieldAttribute::AutoIncrement);
        // The settings below go to the definition itself once the table exists;
        // for a table still being defined they travel with the field.
        auto finish = [&](Jet::Field& f, int currentOrdinal) {
            SetUnicodeCompression(f);
            // A relative ordinal is an offset from the field's own place. In a new table with 5
            // fields the next place is 5, so -2 gives 3. An absolute ordinal below 0 leaves the
            // position alone.
            if (ordinalRelative)
                f.SetOrdinalPosition(currentOrdinal + ordinal);
            else if (ordinal >= 0)
                f.SetOrdinalPosition(ordinal);
            if (type == Jet::FieldType::Boolean)
                f.AppendProperty("DisplayControl", Jet::FieldType::Integer, int64_t{kDisplayControlCheckBox});
        };
        if (tableDef.IsAppended()) {
            tableDef.AppendField(field);
            // Fetched again by name, so that finish works on the field as the table now holds it,
            // with the position it was given there.
            field = tableDef.GetField(name);
            finish(field, field.OrdinalPosition());
        } else {
            finish(field, static_cast<int>(tableDef.Fields().size()));
            tableDef.AppendField(field);
        }
        // The index takes the field's name and covers that field alone. It comes after both
        // branches because the field must be in the definition before an index can refer to it.
        if (createIndex) {
            Jet::Index index = tableDef.CreateIndex(name);
            index.Fields = {name};
            index.Unique = unique;
            tableDef.AppendIndex(index);
        }
        return field;
    } catch (...) {
        HandleError("Globals.AddField", true);
        throw;
    }
}

void SetUnicodeCompression(Jet::Field& field) {
    try {
        if (field.Type() != Jet::FieldType::Text && field.Type() != Jet::FieldType::Memo) return;
        try {
            // The inner trap ends a Jet::Error here, so a repeated call on the same field does
            // nothing. Exceptions of other types go on to the outer trap.
            field.AppendProperty("UnicodeCompression", Jet::FieldType::Boolean, true);
        } catch (const Jet::Error&) {
            // The property exists already.
        }
    } catch (...) {
        HandleError("Globals.SetUnicodeCompression", true);
        throw;
    }
}
}  // namespace Globals
