/*
 * Answers a repository relocation from the command line: the copy reports through a progress line,
 * and the question about the old folder is answered with no, without asking.
 */
#include "ConsoleRelocationHost.h"

#include "ConsoleSwitches.h"
#include "CopyFilesRun.h"
#include "ProgressLine.h"

bool ConsoleRelocationHost::CopyRepository(const std::string& from, const std::string& to,
                                           std::vector<CopiedFile>& copied, std::string& error) {
    ProgressLine progress("Copying the repository");
    CopyFilesRun run;
    run.SetTakeDigests(true);
    run.SetEventPump([] {});
    int64_t shown = 0;
    CopyFilesRun::View view;
    view.Entry = [&](const std::string&, const std::string& destination) {
        if (destination.empty()) return;
        // DoneBytes is a running total, while Add takes the step since the previous entry: totals
        // of 100 and then 250 add 100 and then 150.
        progress.Add(1, run.DoneBytes() - shown);
        shown = run.DoneBytes();
    };
    run.SetView(view);
    run.LoadSingleDestination({from}, to, true, false);
    const bool done = run.Run();
    progress.Finish();
    copied = run.CopiedFiles();
    if (!done) error = run.Failure().Error.Description + " " + run.Failure().SourcePath;
    return done;
}

bool ConsoleRelocationHost::ConfirmDeleteOldRepository(const std::string& oldPath) {
    ConsoleSwitches::Say("The former repository \"" + oldPath + "\" is kept; remove it when it is no longer needed.");
    return false;
}
