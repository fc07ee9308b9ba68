#pragma once
// What the window that hosts the copy dialog is told of a run. While a copy
// or move runs, the dialog yields to the event loop, so the main window's
// periodic refresh could re-read lists in the middle of it: the window sets
// this hook once, stops its timers and takes no input while it is told true,
// and resumes when told false. The dialog tells true when a run starts and
// false when it ends, however it ends. Nothing is told while the hook is empty.

#include <functional>

class CopyFilesHost {
public:
    inline static std::function<void(bool running)> SensitiveOperationRunning;

    static void Tell(bool running) {
        if (SensitiveOperationRunning) SensitiveOperationRunning(running);
    }
};
