#pragma once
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

#include <cstdint>
#include <functional>
#include <string>

#include "ErrorRecord.h"

namespace Globals {
bool ErrorTrappingEnabled();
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
std::string GetErrorHint(const ErrorRecord& record, const std::string& procName);
void AppendDataToError(ErrorRecord& record, const std::string& data);
// Shows the first report of an error in an interactive role (the error
// dialog frmError); the widget library sets it. errFunc is the reporting
// procedure, with ":" and the line when the record has one.
inline std::function<void(const ErrorRecord& record, const std::string& errFunc)> ErrorDisplayHook;
}  // namespace Globals

namespace Util {
// Reports "Assert failed: " + message when condition is false; the caller goes on.
void ErrAssert(bool condition, const std::string& message);
}  // namespace Util

namespace Win32 {
// Reports a failed system call; code defaults to errno.
void APIError(const std::string& source, int32_t code = -1);
std::string GetErrorString(int32_t code);
std::string GetLastErrorString(int32_t code = -1);
}  // namespace Win32
