/*
 * Routes a window's messages through registered handlers, with the window's earlier procedure
 * called before them, after them or not at all. AddMessageHandler installs the dispatcher on the
 * first registration and keeps the old procedure in Registry; WindowProc looks the window up there
 * and calls the handlers in order; RemoveMessageHandler puts the old procedure back. HookedList
 * holds the same windows as Registry, so an entry must enter and leave both together.
 */
#include "MSubclass.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ErrorRecord.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "MessageWindow.h"
#include "UtilPaths.h"

namespace MSubclass {
namespace {
// count goes up once for each handler and message pair, so one handler on three messages makes it
// 3.
struct Hooked {
    WindowProcFn previous;
    int32_t count = 0;
    std::map<uint32_t, std::vector<ISubclass*>> handlers;
};

std::map<int32_t, Hooked>& Registry() {
    static std::map<int32_t, Hooked> registry;
    return registry;
}

// Hooked windows in order of first registration.
std::vector<int32_t>& HookedList() {
    static std::vector<int32_t> list;
    return list;
}

std::string ExecutableName() { return Util::GetFilename(Util::Self()); }

[[noreturn]] void Raise(int32_t code, const char* description) {
    // InvalidWindow, 13083 or 0x331B, is raised as 0x8004331B, which is negative as an int32_t.
    RaiseError(static_cast<int32_t>(0x80040000u | static_cast<uint32_t>(code)), ExecutableName() + ".WindowProc",
               description);
}

intptr_t CallPrevious(int32_t hWnd, uint32_t msg, intptr_t wParam, intptr_t lParam) {
    const auto it = Registry().find(hWnd);
    if (it == Registry().end() || !it->second.previous) return 0;
    // A copy, because the procedure may bring about the removal of the last handler, which erases
    // the entry this was read from.
    const WindowProcFn previous = it->second.previous;
    return Win::CallWindowProc(previous, hWnd, msg, wParam, lParam);
}
}  // namespace

void AddMessageHandler(ISubclass* handler, int32_t hWnd, uint32_t msg) {
    if (!Win::IsWindow(hWnd)) Raise(InvalidWindow, "Invalid window");
    auto& registry = Registry();
    auto it = registry.find(hWnd);
    if (it != registry.end() && it->second.count != 0) {
        auto& list = it->second.handlers[msg];
        // Only the same handler on the same message is refused; different handlers share the list
        // and run in the order they were added.
        if (std::find(list.begin(), list.end(), handler) != list.end())
            Raise(AlreadyHandled, "Message already handled by another class");
        ++it->second.count;
        list.push_back(handler);
        return;
    }
    // Read before the entry is made, so that a failure here leaves no half-filled entry in the
    // registry.
    WindowProcFn previous = Win::GetWindowProc(hWnd);
    if (!previous) Raise(CantSubclass, "Can't subclass window");
    Hooked& hooked = registry[hWnd];
    hooked.previous = std::move(previous);
    hooked.count = 1;
    Win::SetWindowProc(hWnd, &MSubclass::WindowProc);
    HookedList().push_back(hWnd);
    hooked.handlers[msg].push_back(handler);
}

void RemoveMessageHandler(ISubclass* handler, int32_t hWnd, uint32_t msg) {
    auto& registry = Registry();
    const auto it = registry.find(hWnd);
    if (it == registry.end()) return;
    auto& list = it->second.handlers[msg];
    const auto pos = std::find(list.begin(), list.end(), handler);
    if (pos != list.end()) list.erase(pos);
    if (it->second.count <= 1) {
        Win::SetWindowProc(hWnd, it->second.previous);
        auto& hookedList = HookedList();
        const auto entry = std::find(hookedList.begin(), hookedList.end(), hWnd);
        if (entry != hookedList.end()) hookedList.erase(entry);
        registry.erase(it);
    } else {
        --it->second.count;
    }
}

void RestoreAllWindowProcs() {
    for (const int32_t hWnd : HookedList()) {
        // A window can be destroyed while its entry is still here; such entries are passed over.
        const auto it = Registry().find(hWnd);
        if (it != Registry().end() && Win::IsWindow(hWnd)) Win::SetWindowProc(hWnd, it->second.previous);
    }
}

intptr_t WindowProc(int32_t hWnd, uint32_t msg, intptr_t wParam, intptr_t lParam) {
    auto& registry = Registry();
    auto it = registry.find(hWnd);
    if (it == registry.end()) return 0;  // registry gone: call nothing
    const auto handlers = it->second.handlers.find(msg);
    // Fixed for the whole pass: with two handlers, a third one added by the first is not reached
    // until a later message. A list emptied by removals counts as 0, like a message never hooked.
    const size_t n = handlers == it->second.handlers.end() ? 0 : handlers->second.size();
    if (n == 0) return CallPrevious(hWnd, msg, wParam, lParam);

    intptr_t result = 0;
    bool previousCalled = false;
    for (size_t i = 0; i < n; ++i) {
        // Handlers may come and go while one runs: read the position afresh.
        ISubclass* handler = nullptr;
        it = registry.find(hWnd);
        if (it != registry.end()) {
            const auto& list = it->second.handlers[msg];
            if (i < list.size()) handler = list[i];
        }
        if (!handler) {
            result = CallPrevious(hWnd, msg, wParam, lParam);
            continue;
        }
        // Only the first handler can ask for the previous procedure to go first, and only the last
        // for it to follow. Answers 1 then 2 run both handlers and then the procedure; 0 then 2
        // run it once, at the start; 2 then 1 never run it.
        if (i == 0 && handler->MsgResponse() == ISubclass::PreviousFirst && !previousCalled) {
            result = CallPrevious(hWnd, msg, wParam, lParam);
            previousCalled = true;
        }
        try {
            result = handler->WindowProc(hWnd, msg, wParam, lParam);
        } catch (...) {
            // A failing handler does not stop the ones after it, and result keeps the value it had
            // before the call. Only error numbers above 0 are shown.
            const ErrorRecord error = Globals::CaptureError();
            if (error.Number > 0) {
                const std::string title = "ISubclass_WindowProc returned error!";
                const std::string text = "hWnd " + std::to_string(hWnd) + ", msg = " + std::to_string(msg) +
                                         ", wparam = " + std::to_string(wParam) + ", lparam = " +
                                         std::to_string(lParam) + "\r\nWe got error " +
                                         std::to_string(error.Number) + ": " + error.Description;
                Globals::ShowErrorBox(title, text, title + " " + text);
            }
        }
        // Asked after the handler has run, so it can settle its answer while handling the message.
        // The procedure's result then replaces the handler's.
        if (i == n - 1 && handler->MsgResponse() == ISubclass::PreviousAfter && !previousCalled) {
            result = CallPrevious(hWnd, msg, wParam, lParam);
            previousCalled = true;
        }
    }
    return result;
}
}  // namespace MSubclass
