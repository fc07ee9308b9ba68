/*
 * Turns calls in a NUL-separated file dialog notation into requests for the Dialogs provider, and
 * the chosen files back into that notation. dlgOpen and dlgSave fill a Call and pass it to Run,
 * which converts the filter, shows the dialog, packs the result and logs both ends. The token
 * functions below do the splitting for the filters as well as for the results.
 */
#include "CommonDialogModule.h"

#include "Dialogs.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "UtilPaths.h"
#include "UtilText.h"

namespace CommonDialogModule {

namespace {

// Built by count, because a string made from the literal "\0" would be empty.
const std::string kNul(1, '\0');
const std::string kDefaultFilter = std::string("All Files (*.*)") + kNul + "*.*" + kNul + kNul;

std::string ShowNuls(const std::string& text) { return Util::Replace(text, kNul, "|"); }

// Turns "*.txt;;*.log" into "*.txt *.log": empty parts are skipped, and the separating blank is
// added only once there is something before it.
std::string QtPatterns(const std::string& patterns)
{
    std::string result;
    std::string rest = patterns;
    while (!rest.empty()) {
        std::string pattern = GetToken(rest, ";");
        if (pattern.empty()) continue;
        if (pattern == "*.*") pattern = "*";  // Linux names need no dot
        if (!result.empty()) result += " ";
        result += pattern;
    }
    return result;
}

// The path of the one chosen file, or the raw list of several in one folder.
std::string RawSelection(const std::vector<std::string>& files)
{
    // The list must not be empty; Run checks that before calling.
    if (files.size() == 1) return files[0] + kNul + kNul;
    std::string folder = Util::GetDirectory(files[0]);
    // The trailing slash goes, except for the root folder, which would otherwise become an empty
    // string. Files a.txt and b.txt in /d give "/d", "a.txt" and "b.txt", each followed by a NUL,
    // and one more NUL at the end.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string raw = folder + kNul;
    for (const std::string& file : files) raw += Util::GetFilename(file) + kNul;
    return raw + kNul;
}

struct Call {
    const char* logName;  // "Open" or "Save"
    Dialogs::FileRequest request;
    std::string filter;   // as given, for the log
};

Call MakeCall(const char* logName, QWidget* owner, const std::string& title, const std::string& filter,
              const std::string& initialDir, const std::string& initialFile, const std::string& defaultExt)
{
    Call call{logName, {}, filter};
    call.request.owner = owner;
    call.request.title = title;
    call.request.directory = initialDir;
    call.request.fileName = initialFile;
    call.request.defaultSuffix = defaultExt;
    return call;
}

// Shows the dialog for a prepared call and returns the selection, "" when nothing was chosen. An
// exception on the way is reported and also ends in "", so callers cannot tell it from a cancelled
// dialog.
std::string Run(Call& call, const std::string& filterWithTerminator, int16_t filterIndex, bool fixOutput)
{
    const std::string prefix = std::string("Common Dialog ") + call.logName + ": ";
    Globals::LogGUIEvent(prefix + call.request.title + " " + ShowNuls(call.filter) + " " + call.request.directory +
                         " " + call.request.fileName);
    std::string result;
    try {
        call.request.nameFilters = QtNameFilters(filterWithTerminator);
        // The callers count filters from 1 and the request from 0: 3 becomes 2, while 0 and
        // negative values select the first filter.
        call.request.selectedFilter = filterIndex >= 1 ? filterIndex - 1 : 0;
        const std::vector<std::string> files = Dialogs::ShowFileDialog(call.request);
        if (!files.empty()) {
            if (call.request.multiSelect) {
                result = RawSelection(files);
                // fixOutput matters with multiSelect alone; a single selection is already a plain
                // path without NULs.
                if (fixOutput) result = dlgOpen_FixOutput(result);
            } else {
                result = files[0];
            }
        }
    } catch (...) {
        Globals::HandleError(std::string("CommonDialogModule.dlg") + call.logName);
        result.clear();
    }
    Globals::LogGUIEvent(prefix + (result.empty() ? std::string("<Cancelled>") : ShowNuls(result)));
    return result;
}

}  // namespace

std::vector<std::string> QtNameFilters(const std::string& filter)
{
    // A filter made up of nothing but NULs counts as empty too, since dlgOpen has already appended
    // one by the time it gets here.
    std::string rest = filter.find_first_not_of('\0') == std::string::npos ? kDefaultFilter : filter;
    std::vector<std::string> filters;
    while (!rest.empty()) {
        const std::string text = GetToken(rest, kNul);
        if (text.empty()) break;  // the double NUL that ends the list
        const std::string patterns = QtPatterns(GetToken(rest, kNul));
        // The pair "Text (*.txt)" and "*.txt" becomes "Text (*.txt) (*.txt)"; the last parentheses
        // are the part Qt matches with. A text without patterns gets "*".
        filters.push_back(text + " (" + (patterns.empty() ? "*" : patterns) + ")");
    }
    return filters;
}

std::string dlgOpen(QWidget* owner, const std::string& title, const std::string& filter, int16_t filterIndex,
                    const std::string& initialDir, const std::string& initialFile, const std::string& defaultExt,
                    bool multiSelect, bool fixOutput)
{
    Call call = MakeCall("Open", owner, title, filter, initialDir, initialFile, defaultExt);
    call.request.multiSelect = multiSelect;
    // The closing NUL is added here for the conversion; the log shows the filter as the caller
    // gave it.
    return Run(call, filter + kNul, filterIndex, fixOutput);
}

std::string dlgSave(QWidget* owner, const std::string& title, const std::string& filter, int16_t filterIndex,
                    const std::string& initialDir, const std::string& initialFile, const std::string& defaultExt,
                    bool overwritePrompt)
{
    Call call = MakeCall("Save", owner, title, filter, initialDir, initialFile, defaultExt);
    call.request.save = true;
    call.request.confirmOverwrite = overwritePrompt;
    return Run(call, filter, filterIndex, false);
}

std::string dlgOpen_FixOutput(const std::string& rawResult)
{
    // An empty second field means a single file, whose full path is the first field. In a list of
    // several, the second field is the first name.
    if (FastParse(rawResult, 1, kNul).empty()) return FastParse(rawResult, 0, kNul);
    std::string rest = rawResult;
    const std::string folder = Util::AddBackslash(GetToken(rest, kNul));
    std::string output;
    // Ends at the empty token before the final NUL, or when the text runs out. "/d", "a.txt",
    // "b.txt" come out as "/d/a.txt" NUL "/d/b.txt", without a NUL at the end.
    for (std::string name = GetToken(rest, kNul); !name.empty(); name = GetToken(rest, kNul)) {
        if (!output.empty()) output += kNul;
        output += folder + name;
    }
    return output;
}

std::string FastParse(const std::string& text, int16_t index, const std::string& delimiter)
{
    if (index < 0 || delimiter.empty()) return {};
    // The added delimiter closes the last field, so it is found like the others: "a|b" is searched
    // as "a|b|", where index 1 gives "b" and index 2 finds no further delimiter and gives "".
    const std::string delimited = text + delimiter;
    size_t start = 0;
    for (int16_t n = 0; n < index; ++n) {
        const size_t found = delimited.find(delimiter, start);
        if (found == std::string::npos) return {};
        start = found + delimiter.size();
    }
    const size_t end = delimited.find(delimiter, start);
    if (end == std::string::npos) return {};
    return delimited.substr(start, end - start);
}

std::string GetToken(std::string& text, const std::string& delimiter)
{
    const size_t found = delimiter.empty() ? std::string::npos : text.find(delimiter);
    // Without a delimiter the whole text is the token and text is left empty, which is what lets
    // the loops that run until the rest is empty come to an end. Otherwise "a;b" returns "a" and
    // leaves "b".
    if (found == std::string::npos) {
        std::string all;
        all.swap(text);
        return all;
    }
    std::string token = text.substr(0, found);
    text.erase(0, found + delimiter.size());
    return token;
}

}  // namespace CommonDialogModule
