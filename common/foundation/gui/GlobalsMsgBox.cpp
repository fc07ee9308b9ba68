/*
 * Puts a question or a failure before the user in a box, and still yields an answer when no box
 * can be shown. MsgBox is the core: it takes the provider's answer when dialogs are possible, and
 * otherwise writes the prompt to standard error and works the answer out from the button style.
 * ShowErrorBox and CriticalErrorBox build on it, the latter asking again until the answer
 * continues or ends the process.
 */
#include "GlobalsMsgBox.h"

#include <cstdio>

#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsState.h"
#include "HTMLHelpModule.h"
#include "ProgramHooks.h"
#include "UtilPaths.h"

namespace Globals {
int32_t& MsgBoxDepth() {
    static int32_t depth = 0;
    return depth;
}

// The low four bits pick the button set (the row), bits 8 and 9 the default button (the column).
// YesNo | DefaultButton2 is 260: set 4, index 1, so No (7). A default button that the set lacks
// falls back to the first one: OKOnly | DefaultButton3 gives OK.
int32_t DefaultAnswer(int32_t buttons) {
    static const int32_t answers[6][3] = {
        {MsgBoxAnswer::OK, 0, 0},
        {MsgBoxAnswer::OK, MsgBoxAnswer::Cancel, 0},
        {MsgBoxAnswer::Abort, MsgBoxAnswer::Retry, MsgBoxAnswer::Ignore},
        {MsgBoxAnswer::Yes, MsgBoxAnswer::No, MsgBoxAnswer::Cancel},
        {MsgBoxAnswer::Yes, MsgBoxAnswer::No, 0},
        {MsgBoxAnswer::Retry, MsgBoxAnswer::Cancel, 0},
    };
    const int32_t set = buttons & 0xF;
    if (set > 5) return MsgBoxAnswer::OK;
    const int32_t index = (buttons & 0x300) >> 8;
    const int32_t answer = index < 3 ? answers[set][index] : 0;
    return answer != 0 ? answer : answers[set][0];
}

std::string MsgBoxResultName(int32_t answer) {
    switch (answer) {
        case 1: return "OK";
        case 2: return "Cancel";
        case 3: return "Abort";
        case 4: return "Retry";
        case 5: return "Ignore";
        case 6: return "Yes";
        case 7: return "No";
        default: return "Unknown";
    }
}

int32_t MsgBox(const std::string& prompt, int32_t buttons, const std::string& title, int32_t unattendedAnswer) {
    // A guard, so that the count also falls when the provider throws.
    struct DepthGuard {
        DepthGuard() { ++MsgBoxDepth(); }
        ~DepthGuard() { --MsgBoxDepth(); }
    };
    int32_t answer = 0;
    try {
        const std::string caption = title.empty() ? Hooks().ProgramTitle : title;
        {
            DepthGuard depth;
            if (CanShowDialogs()) {
                // The first box is centred on its owner; a box opened while
                // another is open appears where the system puts it.
                answer = Gui().ShowMessageBox(prompt, buttons, caption, MsgBoxDepth() == 1);
            } else {
                std::fprintf(stderr, "%s: %s\n", caption.c_str(), prompt.c_str());
                std::fflush(stderr);
                answer = unattendedAnswer != 0 ? unattendedAnswer : DefaultAnswer(buttons);
            }
        }
        // A box's prompt keeps its own line breaks in the log.
        if (!ServiceMode()) LogMultilineMessage("[GUI] MsgBox: \"" + prompt + "\": " + MsgBoxResultName(answer));
        return answer;
    } catch (...) {
        HandleError("Globals.MsgBox");
        return 0;
    }
}

void ShowErrorBox(const std::string& title, const std::string& text, const std::string& serviceLogLine) {
    if (ServiceMode()) {
        LogMultilineMessage(serviceLogLine);
        return;
    }
    MsgBox(text, MsgBoxStyle::OKOnly | MsgBoxStyle::Critical, title);
}

std::string SupportPage() { return HTMLHelpModule::HelpFilePath() + "support.html"; }

void CriticalErrorBox(const ErrorRecord& record, const std::string& procName, const std::string& text) {
    std::string message = text + "\r\n\r\n";
    const std::string hint = GetErrorHint(record, procName);
    if (!hint.empty()) message += hint + "\r\n\r\n";
    message +=
        "Click [Yes] to visit our support site\r\n"
        "Click [No] to attempt to continue past this error\r\n"
        "Click [Cancel] to quit the application now without saving";
    for (;;) {
        // No is passed as the unattended answer because the default button of this style is Yes,
        // which would open the page and ask again without end.
        const int32_t answer = MsgBox(message, MsgBoxStyle::YesNoCancel | MsgBoxStyle::Critical, "Critial Error",
                                      MsgBoxAnswer::No);
        if (answer == MsgBoxAnswer::Yes) {
            if (!Util::ShellOpen(SupportPage()))
                MsgBox("Unable to load " + SupportPage(), MsgBoxStyle::OKOnly | MsgBoxStyle::Critical);
            // Opening the page does not decide what to do about the error, so the question is put
            // again.
            continue;
        }
        if (answer == MsgBoxAnswer::Cancel) Terminate(2);
        // No continues; so does a box that could not be shown at all (0),
        // which would otherwise be asked again for ever.
        if (answer == MsgBoxAnswer::No || answer == 0) return;
    }
}
}  // namespace Globals
