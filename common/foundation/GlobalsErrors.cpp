/*
 * Turns an exception in flight into a record and delivers it, with the nesting depth deciding how.
 * HandleError passes CaptureError's record to ReportError, which builds the text and holds the
 * depth counter raised while the delivery runs, so an error that the delivery itself raises and
 * reports here takes a plainer route. ErrAssert and APIError enter at ReportError with records
 * they fill themselves and do not ask for a rethrow.
 */
#include "GlobalsErrors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "GlobalsState.h"
#include "ProgramHooks.h"

namespace Globals {
bool ErrorTrappingEnabled() { return true; }

int32_t& ErrorDepth() {
    static int32_t depth = 0;
    return depth;
}

ErrorRecord CaptureError() {
    try {
        // The bare rethrow lets the catch clauses sort the exception by type; outside a catch
        // block it would end the process through std::terminate.
        throw;
    } catch (const QAVError& error) {
        return error.Record();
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

// A new QAVError carries the record, so a std::exception handled with reraise reaches the caller
// as a QAVError with number 5.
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
    char number[16];
    std::snprintf(number, sizeof(number), "0x%08X", static_cast<uint32_t>(record.Number));
    std::string description = record.Description + extra;
    const std::string hint = GetErrorHint(record, procName);
    if (!hint.empty()) {
        if (!description.empty()) description += "\r\n\r\n";
        description += hint;
    }
    return "Error " + std::string(number) + context + "\r\n\r\n" + description;
}

std::string GetErrorHint(const ErrorRecord&, const std::string&) { return {}; }

void ReportError(const std::string& procName, const ErrorRecord& record, bool reraise,
                 const std::string& activity, const std::string& extra) {
    const std::string text = BuildErrorReportText(procName, record, activity, extra);
    // Depth 1 is a first report, depth 2 an error raised while that one was being delivered; from
    // 3 on nothing more is logged or shown.
    ++ErrorDepth();
    if (ErrorDepth() == 1) {
        if (ServiceMode() && Hooks().AddLogEntry) {
            Hooks().AddLogEntry(text, 1);
        } else {
            LogMessage(text);
            if (ErrorDisplayHook) {
                const std::string errFunc =
                    record.Line > 0 ? procName + ":" + std::to_string(record.Line) : procName;
                ErrorDisplayHook(record, errFunc);
            }
        }
    } else if (ErrorDepth() == 2) {
        LogMessage(text);
        if (ServiceMode()) {
            LogMessage("Service terminating due to above error");
            Terminate(1);
        }
        ShowCriticalError(record, procName, text);
    } else {
        // Lowered here because neither path below reaches the decrement at the end. The quiet exit
        // skips the log line and the program's hook, which could fail again.
        --ErrorDepth();
        if (reraise) ReraiseError(record);
        Terminate(1, false, true);
    }
    --ErrorDepth();
    if (reraise) ReraiseError(record);
}

void AppendDataToError(ErrorRecord& record, const std::string& data) {
    record.Description += "\r\n\r\n[" + std::to_string(data.size()) + "] " + data;
}
}  // namespace Globals

namespace Util {
void ErrAssert(bool condition, const std::string& message) {
    if (condition) return;
    ErrorRecord record;
    record.Number = ErrNum::AssertFailed;
    record.Source = "Util.ErrAssert";
    record.Description = "Assert failed: " + message;
    Globals::ReportError("Util.ErrAssert", record, false);
}
}  // namespace Util

namespace Win32 {
std::string GetErrorString(int32_t code) { return std::strerror(code); }

std::string GetLastErrorString(int32_t code) {
    // errno is read first, since the calls that build the text may change it.
    if (code < 0) code = errno;
    return std::to_string(code) + " " + GetErrorString(code);
}

void APIError(const std::string& source, int32_t code) {
    if (code < 0) code = errno;
    ErrorRecord record;
    record.Number = ErrNum::APIError;
    record.Source = source;
    record.Description = "API Error " + std::to_string(code) + ": " + GetErrorString(code);
    Globals::ReportError(source, record, false);
}
}  // namespace Win32
