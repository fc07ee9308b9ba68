/*
 * Moves, copies, deletes or renames a list of sources in three stages: PlanSteps turns them into
 * pairs of source and target, Confirm asks its questions before anything is changed, and RunStep
 * carries out one pair at a time. The options are first folded into a flag word that the stages
 * share. Failures are recorded and the remaining steps still run, whereas a cancel ends the
 * operation at once and leaves finished steps done. The result is true when no failure was
 * recorded and nobody cancelled.
 */
#include "CSHFileOp.h"

#include <QProgressDialog>

#include <fnmatch.h>

#include <algorithm>
#include <system_error>

#include "DesktopTrash.h"
#include "ErrorRecord.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"

namespace fs = std::filesystem;

namespace {

using namespace Globals::MsgBoxStyle;
using Globals::MsgBoxAnswer::Cancel;
using Globals::MsgBoxAnswer::Yes;

// What the messages and the progress title call an operation (by its number - 1).
const char* const kVerbs[] = {"move", "copy", "delete", "rename"};
const char* const kProgressTitles[] = {"Moving...", "Copying...", "Deleting...", "Renaming..."};

bool HasWildcard(const fs::path& path)
{
    // Looks at the last path component alone; a "*" in a folder name is taken literally.
    return path.filename().string().find_first_of("*?") != std::string::npos;
}

bool Exists(const fs::path& path)
{
    std::error_code ec;
    // The link itself is examined, not what it points to, so a dangling link still counts as an
    // occupied name.
    return fs::exists(fs::symlink_status(path, ec));
}

bool IsRealDirectory(const fs::path& path)
{
    std::error_code ec;
    // A link to a folder is not a folder here and is treated like a file.
    return fs::is_directory(fs::symlink_status(path, ec));
}

// The items a source names: itself, or what its wildcard name matches in
// its folder (directories only when they are included). ok turns false for
// a plain source that does not exist.
std::vector<fs::path> Expand(const std::string& source, bool includeDirectories, bool& ok)
{
    const fs::path path(source);
    if (!HasWildcard(path)) {
        // The missing path is returned all the same. ok makes the final result false, while the
        // other sources are still processed.
        if (!Exists(path)) ok = false;
        return {path};
    }
    std::vector<fs::path> items;
    const std::string pattern = path.filename().string();
    // A bare pattern such as "*.txt" searches the current directory.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        // Without flags, fnmatch lets "*" match a leading dot too, so hidden files are included.
        if (::fnmatch(pattern.c_str(), entry.path().filename().c_str(), 0) != 0) continue;
        if (!includeDirectories && IsRealDirectory(entry.path())) continue;
        items.push_back(entry.path());
    }
    // Set when the folder cannot be opened. A pattern that matches nothing is no error and yields
    // no items.
    if (ec) ok = false;
    // Directory iteration has no defined order; sorting makes the order of the steps predictable.
    std::sort(items.begin(), items.end());
    return items;
}

// "name (2).ext", "name (3).ext" ... beside the taken one.
fs::path UniqueName(const fs::path& taken)
{
    // A folder name is not split at its dot: folder "v1.2" becomes "v1.2 (2)", while file "a.txt"
    // becomes "a (2).txt".
    const bool folder = IsRealDirectory(taken);
    const std::string stem = folder ? taken.filename().string() : taken.stem().string();
    const std::string extension = folder ? std::string() : taken.extension().string();
    for (int n = 2;; ++n) {
        fs::path candidate = taken.parent_path() / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!Exists(candidate)) return candidate;
    }
}

bool Ask(const std::string& prompt, int32_t buttons, int32_t& answer)
{
    // answer lets the caller tell No from Cancel, which the returned bool does not.
    answer = Globals::MsgBox(prompt, buttons | Question);
    return answer == Yes;
}

// Copies without following links: a link is copied as a link.
void CopyItem(const fs::path& source, const fs::path& target, std::error_code& ec)
{
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
}

void MoveItem(const fs::path& source, const fs::path& target, std::error_code& ec)
{
    fs::rename(source, target, ec);
    // Leaves on success and on every error but one: a rename cannot cross file systems, so there
    // the item is copied and then removed.
    if (ec != std::errc::cross_device_link) return;
    ec.clear();
    CopyItem(source, target, ec);
    // The source goes only after a copy without errors.
    if (!ec) fs::remove_all(source, ec);
}

}  // namespace

int32_t CSHFileOp::Flags() const
{
    int32_t flags = 0;
    if (AllowUndo) flags |= FOF_ALLOWUNDO;
    if (SilentMode) flags |= FOF_SILENT;
    if (RenameOnCollision) flags |= FOF_RENAMEONCOLLISION;
    // Three options are stored the other way round: confirming and including directories are the
    // absence of a flag.
    if (!ConfirmOperation) flags |= FOF_NOCONFIRMATION;
    if (!ConfirmMakeDir) flags |= FOF_NOCONFIRMMKDIR;
    if (!IncludeDirectories) flags |= FOF_FILESONLY;
    if (!CustomText.empty()) flags |= FOF_SIMPLEPROGRESS;
    // Several destinations mean that they pair up with the sources one to one.
    if (m_destinations.size() > 1) flags |= FOF_MULTIDESTFILES;
    return flags;
}

bool CSHFileOp::DoOperation(int32_t operation)
{
    try {
        if (m_sources.empty()) {
            RaiseError(ErrNoSourceFiles, "CSHFileOp.DoOperation", "No source files specified file operation");
        }
        const int32_t flags = Flags();
        bool ok = true;
        // Wildcards are expanded here, before the first step, so files created by the operation
        // itself are not picked up.
        const std::vector<Step> steps = PlanSteps(operation, flags, ok);
        if (!Confirm(operation, steps, flags)) return false;

        std::unique_ptr<QProgressDialog> progress;
        // A QProgressDialog needs a running GUI application; without one the steps run with no
        // progress shown.
        if (!(flags & FOF_SILENT) && Globals::GuiApplicationExists()) {
            progress = std::make_unique<QProgressDialog>(ParentWnd);
            progress->setWindowTitle(CustomText.empty() ? QString::fromLatin1(kProgressTitles[operation - 1])
                                                        : QString::fromStdString(CustomText));
            progress->setRange(0, static_cast<int>(steps.size()));
            progress->setWindowModality(Qt::WindowModal);
        }
        bool failed = !ok;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (progress) {
                progress->setLabelText(QString::fromStdString(steps[i].source.filename().string()));
                // For a modal dialog setValue also processes pending events, which is how a click
                // on Cancel is seen in the next line.
                progress->setValue(static_cast<int>(i));
                if (progress->wasCanceled()) return false;
            }
            // False means that the user cancelled; a failed step returns true and sets failed.
            if (!RunStep(operation, steps[i], flags, failed)) return false;
        }
        return !failed;
    } catch (...) {
        Globals::HandleError("CSHFileOp.DoOperation");
        return false;
    }
}

std::vector<CSHFileOp::Step> CSHFileOp::PlanSteps(int32_t operation, int32_t flags, bool& ok) const
{
    const bool includeDirectories = !(flags & FOF_FILESONLY);
    std::vector<Step> steps;
    if (operation == FO_DELETE) {
        for (const std::string& source : m_sources) {
            for (const fs::path& item : Expand(source, includeDirectories, ok)) steps.push_back({item, {}});
        }
        return steps;
    }
    if (m_destinations.empty()) {
        ok = false;
        return steps;
    }
    const bool oneToOne = (flags & FOF_MULTIDESTFILES) != 0;
    // Unequal lists cannot be paired, so nothing is planned and ok makes the operation fail.
    if (oneToOne && m_destinations.size() != m_sources.size()) {
        ok = false;
        return steps;
    }
    for (size_t i = 0; i < m_sources.size(); ++i) {
        const fs::path destination(oneToOne ? m_destinations[i] : m_destinations[0]);
        const std::vector<fs::path> items = Expand(m_sources[i], includeDirectories, ok);
        // A destination is the new name of a single item unless it is a folder
        // that exists or several items go there.
        const bool intoFolder = operation != FO_RENAME &&
                                (IsRealDirectory(destination) || HasWildcard(m_sources[i]) ||
                                 (!oneToOne && (m_sources.size() > 1 || items.size() > 1)));
        // Sources a and b with the single destination d give d/a and d/b. With the destinations x
        // and y, a goes to x and b to y, unless x or y is an existing folder, which then receives
        // the item under its own name.
        for (const fs::path& item : items) {
            steps.push_back({item, intoFolder ? destination / item.filename() : destination});
        }
    }
    return steps;
}

bool CSHFileOp::Confirm(int32_t operation, const std::vector<Step>& steps, int32_t flags) const
{
    if (flags & FOF_NOCONFIRMATION) return true;
    int32_t answer = 0;
    if (operation == FO_DELETE) {
        // Nothing to delete, so nothing to ask.
        if (steps.empty()) return true;
        const std::string what = steps.size() == 1 ? "'" + steps[0].source.filename().string() + "'"
                                                   : "these " + std::to_string(steps.size()) + " items";
        const std::string prompt = (flags & FOF_ALLOWUNDO) ? "Are you sure you want to move " + what + " to the Trash?"
                                                           : "Are you sure you want to permanently delete " + what + "?";
        return Ask(prompt, YesNo, answer);
    }
    if (flags & FOF_NOCONFIRMMKDIR) return true;
    std::vector<fs::path> asked;
    for (const Step& step : steps) {
        const fs::path folder = step.target.parent_path();
        // An empty parent is the current directory. A folder shared by several steps is asked
        // about once.
        if (folder.empty() || Exists(folder) || std::find(asked.begin(), asked.end(), folder) != asked.end()) continue;
        // This only asks; RunStep creates the folder later, so a No leaves the disk unchanged.
        if (!Ask("The folder '" + folder.string() + "' does not exist.\r\n\r\nDo you want to create it?", YesNo, answer)) {
            return false;
        }
        asked.push_back(folder);
    }
    return true;
}

bool CSHFileOp::RunStep(int32_t operation, const Step& step, int32_t flags, bool& failed)
{
    std::error_code ec;
    if (operation == FO_DELETE) {
        if (flags & FOF_ALLOWUNDO) {
            // The trash keeps the item; one it cannot take is left in place.
            if (DesktopTrash::MoveToTrash(step.source.string()).empty()) {
                ReportFailure("delete", step.source, "It cannot be moved to the Trash.");
                failed = true;
            }
            return true;
        }
        fs::remove_all(step.source, ec);
        if (ec) {
            ReportFailure("delete", step.source, ec.message());
            failed = true;
        }
        return true;
    }
    fs::path target = step.target;
    if (Exists(target)) {
        std::error_code same;
        // Renaming is tried first, so an item copied onto itself becomes "name (2)". Otherwise the
        // check for the same file must precede the replacement, which would delete the source
        // along with the target.
        if (flags & FOF_RENAMEONCOLLISION) {
            target = UniqueName(target);
        } else if (fs::equivalent(step.source, target, same)) {
            ReportFailure(kVerbs[operation - 1], step.source, "The source and destination file names are the same.");
            failed = true;
            return true;
        } else {
            // Yes is the answer when confirmations are off: the target is then replaced without a
            // question.
            int32_t answer = Yes;
            if (!(flags & FOF_NOCONFIRMATION)) {
                Ask("This folder already contains an item named '" + target.filename().string() +
                        "'.\r\n\r\nDo you want to replace it?",
                    YesNoCancel, answer);
            }
            if (answer == Cancel) return false;
            // No skips this item and does not count as a failure.
            if (answer != Yes) return true;
            // The old item is removed entirely, so a folder is replaced and not merged. An error
            // stays in ec and keeps the steps below from running.
            fs::remove_all(target, ec);
        }
    }
    if (!ec && target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    if (!ec) {
        if (operation == FO_COPY) {
            CopyItem(step.source, target, ec);
        } else {
            MoveItem(step.source, target, ec);
        }
    }
    if (ec) {
        ReportFailure(kVerbs[operation - 1], step.source, ec.message());
        failed = true;
    }
    return true;
}

void CSHFileOp::ReportFailure(const std::string& what, const fs::path& item, const std::string& reason) const
{
    const std::string text = "Cannot " + what + " '" + item.string() + "': " + reason;
    // Logged before the message box, which waits for the user.
    Globals::LogMessage("Warning: " + text);
    Globals::MsgBox(text, OKOnly | Critical);
}
