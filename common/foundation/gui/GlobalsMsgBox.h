#pragma once
// Message boxes: every box of the system goes through Globals::MsgBox, which
// logs the user's answer. Where no box may block (the service role, unattended
// runs with TESSALY_AUTO_ANSWER=1, no GUI application) nothing is shown: the
// prompt goes to standard error and the box answers its default button.

#include <cstdint>
#include <string>

#include "ErrorRecord.h"

namespace Globals {
// Styles and answers (the standard values).
namespace MsgBoxStyle {
constexpr int32_t OKOnly = 0, OKCancel = 1, AbortRetryIgnore = 2, YesNoCancel = 3, YesNo = 4, RetryCancel = 5;
constexpr int32_t Critical = 16, Question = 32, Exclamation = 48, Information = 64;
constexpr int32_t DefaultButton2 = 256, DefaultButton3 = 512;
}  // namespace MsgBoxStyle
namespace MsgBoxAnswer {
constexpr int32_t OK = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7;
}  // namespace MsgBoxAnswer

// Boxes open through MsgBox right now.
int32_t& MsgBoxDepth();

// Shows a box and returns the answer (0 when the box failed). An empty title
// is the program's title. unattendedAnswer, when not 0, replaces the default
// button as the answer where no box is shown (for boxes whose default would
// loop, such as the critical-error box).
int32_t MsgBox(const std::string& prompt, int32_t buttons = MsgBoxStyle::OKOnly, const std::string& title = {},
               int32_t unattendedAnswer = 0);
std::string MsgBoxResultName(int32_t answer);
// The answer of the default button of a style.
int32_t DefaultAnswer(int32_t buttons);

// The critical box of a failure inside the event machinery (a window hook, a
// socket's event handler): shown in the interactive roles, where someone reads
// it; in the service role, where no box may block, serviceLogLine is logged
// instead.
void ShowErrorBox(const std::string& title, const std::string& text, const std::string& serviceLogLine);

// The address that the critical box and the error dialog offer as support.
std::string SupportPage();

// The critical-error box of a report that arrived while another was shown:
// Yes opens the support page, No continues, Cancel ends the process with
// exit code 2. Unattended, it continues.
void CriticalErrorBox(const ErrorRecord& record, const std::string& procName, const std::string& text);
}  // namespace Globals
