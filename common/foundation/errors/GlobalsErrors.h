#pragma once
// The errors room: what an error is (ErrorRecord, QAVError, the system's
// numbers; RuntimeError's standard numbers and texts), how code raises one,
// and this header, the trap that every other room hands its errors to. The
// room holds what raising and trapping need and nothing more, so that it can
// stand below every room that traps. The bodies of this header live in the
// log room (GlobalsErrors.cpp, and the system error texts in Win32Errors.cpp):
// a report is written to the log with the text, path and identity helpers,
// and those trap their own errors here.
//
// The central error handler. A procedure's trap looks like:
//
//     void Module::Procedure() {
//         try {
//             ...
//         } catch (...) {
//             Globals::HandleError("Module.Procedure", /*reraise=*/false);
//         }
//     }
//
// HandleError captures the exception in flight (QAVError, std::exception or
// anything else), reports it, and rethrows it when reraise is true.
//
// A report writes "Error 0x%08X[ while activity][ from Source][ via procName][:Line]",
// a blank line and the description (plus advice for known numbers) to the
// text log. In the service role the program's AddLogEntry hook receives it
// instead; an error that arrives while another is being reported ends the
// service with exit code 1. Interactive roles also hand the error to the
// display hooks below, which the widget library fills.

#include <cstdint>
#include <functional>
#include <string>

#include "ErrorRecord.h"

namespace Globals {
bool ErrorTrappingEnabled();
// Reports in progress; 0 when none.
int32_t& ErrorDepth();

// The error in flight (must be called inside a catch block).
ErrorRecord CaptureError();
[[noreturn]] void ReraiseError(const ErrorRecord& record);
void HandleError(const std::string& procName, bool reraise = false);
void ReportError(const std::string& procName, const ErrorRecord& record, bool reraise = false,
                 const std::string& activity = {}, const std::string& extra = {});
// The text of a report as the log, the activity log and the critical box show it.
std::string BuildErrorReportText(const std::string& procName, const ErrorRecord& record,
                                 const std::string& activity, const std::string& extra);
// Advice for known failures, else "".
std::string GetErrorHint(const ErrorRecord& record, const std::string& procName);
// Appends a blank line, "[" + length + "] " and the hex dump of the first 2048
// bytes of data (" [...]" when longer) to the record's description.
void AppendDataToError(ErrorRecord& record, const std::string& data);
// "Error #" + Number + " from " + Source + ": " + Description, on one line.
std::string FormatErrorOneLine(const ErrorRecord& record);

// How interactive roles show a report. Empty hooks show nothing: the report
// is in the log already.
struct ErrorDisplay {
    // The error dialog: number, source, the record's own description, and the
    // function (procName, with ":" + Line when Line is above 0). Returns when closed.
    std::function<void(int32_t errNum, const std::string& errSrc, const std::string& errDesc,
                       const std::string& errFunc)>
        ShowErrorDialog;
    // The last-resort box for an error that arrives while another is shown.
    std::function<void(const ErrorRecord& record, const std::string& procName, const std::string& text)>
        ShowCriticalError;
};
ErrorDisplay& ErrorDisplayHooks();
void ShowCriticalError(const ErrorRecord& record, const std::string& procName, const std::string& text);
}  // namespace Globals

namespace Util {
// Reports "Assert failed: " + message when condition is false; the caller goes on.
void ErrAssert(bool condition, const std::string& message);
}  // namespace Util

namespace Win32 {
// Reports a failed system call as "API Error <code>: <text>"; the caller goes
// on. code defaults to the last error (LastError()).
void APIError(const std::string& source, int32_t code = -1);
// The text of a Windows or Winsock error code on one line; "" for a code
// without a text.
std::string GetErrorString(int32_t code);
// The code whose GetErrorString text is text (programs that report a failure
// only as text, such as the client's service switches, are understood by it);
// the smallest such code, -1 when there is none.
int32_t ErrorCodeOfText(const std::string& text);
// code in decimal, a blank and its text; code defaults to the last error.
std::string GetLastErrorString(int32_t code = -1);
// The Windows code for a C library errno value. Values without a Windows
// counterpart become 0x20000000 + errno, whose text is the C library's.
int32_t ErrnoToWindows(int error);
// The code for an errno value of a socket call: Winsock's numbering where it
// has a code of its own (10009 bad descriptor, 10022 invalid argument, 10054
// for a broken pipe ...), else ErrnoToWindows.
int32_t ErrnoToWinsock(int error);
// ErrnoToWindows(errno).
int32_t LastError();
}  // namespace Win32
