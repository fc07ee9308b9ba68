// The central error handler (GlobalsErrors.h, in the errors room). It lives
// here, with the log, because a report is written to the log and built with
// the text, path and identity helpers, which trap their own errors into this
// handler: the header stays below them, the body above them.
#include "GlobalsErrors.h"

#include <new>

#include "GlobalsLog.h"
#include "GlobalsState.h"
#include "ProgramHooks.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"
#include "UtilText.h"
#include "platform/jet/JetError.h"

namespace Globals {
namespace {
// Where the MDAC hint points; none is supplied.
const std::string MdacDownloadAddress;
}  // namespace

bool ErrorTrappingEnabled() { return true; }

// The number of reports under way, one count for the whole process. ReportError raises it on entry
// and lowers it before it returns or throws, and so tells a first report from an error met while
// reporting.
int32_t& ErrorDepth() {
    static int32_t depth = 0;
    return depth;
}

// Rethrows the exception being handled to learn its type, so it must be called from within a catch
// block: with no exception in flight, a bare throw ends the process through std::terminate. The
// handlers run from the particular to the general; std::bad_alloc is itself a std::exception and
// would otherwise become number 5.
ErrorRecord CaptureError() {
    try {
        throw;
    } catch (const QAVError& error) {
        return error.Record();
    } catch (const std::bad_alloc&) {
        ErrorRecord record;
        record.Number = 7;
        record.Description = "Out of memory";
        return record;
    } catch (const Jet::Error& error) {
        // The database engine's errors keep their numbers (3022, 3050, 3051 ...).
        ErrorRecord record;
        record.Number = error.Number();
        record.Source = error.Source();
        record.Description = error.what();
        return record;
    } catch (const std::exception& error) {
        ErrorRecord record;
        record.Number = 5;  // invalid procedure call: a failure outside the system's own errors
        record.Description = error.what();
        return record;
    } catch (...) {
        ErrorRecord record;
        record.Number = 5;
        record.Description = "Unknown error";
        return record;
    }
}

// What leaves here is a QAVError, whatever was thrown first: a std::bad_alloc that went through
// HandleError with reraise reaches the outer handler as a QAVError with number 7.
void ReraiseError(const ErrorRecord& record) { throw QAVError(record); }

void HandleError(const std::string& procName, bool reraise) {
    ReportError(procName, CaptureError(), reraise);
}

std::string BuildErrorReportText(const std::string& procName, const ErrorRecord& record,
                                 const std::string& activity, const std::string& extra) {
    std::string context;
    if (!activity.empty()) context += " while " + activity;
    if (!record.Source.empty()) context += " from " + record.Source;
    if (!procName.empty() && procName != record.Source) context += " via " + procName;
    if (record.Line > 0) context += ":" + std::to_string(record.Line);
    std::string description = record.Description + extra;
    const std::string hint = GetErrorHint(record, procName);
    if (!hint.empty()) {
        if (!description.empty()) description += "\r\n\r\n";
        description += hint;
    }
    // The leading "Error " matters to the log: JournalPriority gives a text that starts with it
    // the priority LOG_ERR.
    return "Error " + Util::LongToHexString(record.Number) + context + "\r\n\r\n" + description;
}

std::string GetErrorHint(const ErrorRecord& record, const std::string& procName) {
    const std::string& title = Hooks().ProgramTitle;
    switch (static_cast<uint32_t>(record.Number)) {
        case 429:
            if (procName == "Globals.InitializeDatabase") return title + " requires Microsoft DAO 3.6 (dao360.dll)";
            return {};
        case static_cast<uint32_t>(ErrNum::TemplateMissing):
            return "Please ensure that the \"" + Util::FullUsername() +
                   "\" user account has permission to read and modify the database file.";
        case 3050:
            return "Please ensure that the \"" + Util::FullUsername() +
                   "\" user account has permission to create, modify and delete files in the folder containing "
                   "the database.";
        case 3051:
            return "Please ensure that the \"" + Util::FullUsername() +
                   "\" user account has permission to modify the database file.";
        case 3633: {
            std::string hint = title + " requires Microsoft Data Access Components (MDAC).";
            if (!MdacDownloadAddress.empty())
                hint += "\r\n\r\nMDAC 2.6 can be downloaded from " + MdacDownloadAddress;
            return hint;
        }
        default:
            return {};
    }
}

// The display functions are optional: both calls here test them first, and without them the report
// still reaches the log.
ErrorDisplay& ErrorDisplayHooks() {
    static ErrorDisplay display;
    return display;
}

void ShowCriticalError(const ErrorRecord& record, const std::string& procName, const std::string& text) {
    if (ErrorDisplayHooks().ShowCriticalError) ErrorDisplayHooks().ShowCriticalError(record, procName, text);
}

// Escalates by depth. The first report is logged and, outside the service role, shown in the error
// dialog. An error reported while that one is still open comes in at depth 2 and gets the critical
// box, or ends the service with exit code 1. Anything deeper is rethrown when reraise is set, and
// otherwise ends the process.
void ReportError(const std::string& procName, const ErrorRecord& record, bool reraise,
                 const std::string& activity, const std::string& extra) {
    int32_t& depth = ErrorDepth();
    ++depth;
    std::string text;
    bool fallback = false;

    if (depth == 1) {
        try {
            text = BuildErrorReportText(procName, record, activity, extra);
            if (ServiceMode()) {
                if (Hooks().AddLogEntry)
                    Hooks().AddLogEntry(text, 1);
                else
                    LogMultilineMessage(text);
            } else {
                LogMultilineMessage(text);
                if (ErrorDisplayHooks().ShowErrorDialog) {
                    const std::string function =
                        record.Line > 0 ? procName + ":" + std::to_string(record.Line) : procName;
                    ErrorDisplayHooks().ShowErrorDialog(record.Number, record.Source, record.Description, function);
                }
            }
        } catch (...) {
            // The report itself failed: take the path of a nested error.
            fallback = true;
        }
        if (!fallback) {
            // Lowered before the throw, which would skip a later line and make the next unrelated
            // error look nested.
            --depth;
            if (reraise) ReraiseError(record);
            return;
        }
    }

    if (depth == 2 || fallback) {
        bool failed = false;
        try {
            // Empty at depth 2, or when building the text was what failed; a text already made is
            // used again.
            if (text.empty()) text = BuildErrorReportText(procName, record, activity, extra);
            LogMultilineMessage(text);
            if (ServiceMode()) {
                LogMessage("Service terminating due to above error");
                Terminate(1);
            } else {
                ShowCriticalError(record, procName, text);
            }
        } catch (...) {
            failed = true;
        }
        if (!failed) {
            --depth;
            if (reraise) ReraiseError(record);
            return;
        }
    }

    // A third nested report, or the fallback itself failed.
    --depth;
    if (reraise) ReraiseError(record);
    // Quiet, so that neither the closing log line nor the Globals_Terminate hook runs and reports
    // yet another error.
    Terminate(1, false, true);
}

void AppendDataToError(ErrorRecord& record, const std::string& data) {
    try {
        // At most 2048 bytes are dumped, but the count in brackets is the full size: 5000 bytes
        // give "[5000] ", the dump of the first 2048 and " [...]".
        const std::string part = Util::WideToNarrow(data.substr(0, 2048));
        std::string dump = "[" + std::to_string(data.size()) + "] " + Util::HexDumpBytes(part);
        if (data.size() > 2048) dump += " [...]";
        record.Description += "\r\n\r\n" + dump;
    } catch (...) {
        // A dump that cannot be made leaves the description as it was.
    }
}

std::string FormatErrorOneLine(const ErrorRecord& record) {
    return "Error #" + std::to_string(record.Number) + " from " + record.Source + ": " + record.Description;
}
}  // namespace Globals

namespace Util {
// Raises and catches its own error so that it is reported like the others, then returns: a failed
// assertion does not by itself stop the caller, which goes on with the condition unmet.
void ErrAssert(bool condition, const std::string& message) {
    if (condition) return;
    try {
        RaiseError(ErrNum::AssertFailed, "Util.ErrAssert", "Assert failed: " + message);
    } catch (...) {
        Globals::HandleError("Util.ErrAssert", false);
    }
}
}  // namespace Util
