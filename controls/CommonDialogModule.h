#pragma once
// The open-file and save-file dialogs as one blocking call each, returning
// the chosen path ("" when cancelled), with the filter notation the callers
// keep: NUL-separated pairs of a display text and a pattern list
// ("Text (*.txt;*.log)" NUL "*.txt;*.log" NUL ...). The dialogs themselves
// come from the Dialogs provider, centred on their owner.

#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace CommonDialogModule {

// With multiSelect the result is the raw list: one file as its full path and
// two NULs; several as the folder, a NUL, each name and a NUL, and one more
// NUL. fixOutput turns that into full paths separated by NULs.
std::string dlgOpen(QWidget* owner, const std::string& title, const std::string& filter, int16_t filterIndex,
                    const std::string& initialDir, const std::string& initialFile = {},
                    const std::string& defaultExt = {}, bool multiSelect = false, bool fixOutput = false);
// filter must end with a NUL already (the callers append one).
std::string dlgSave(QWidget* owner, const std::string& title, const std::string& filter, int16_t filterIndex,
                    const std::string& initialDir, const std::string& initialFile = {},
                    const std::string& defaultExt = {}, bool overwritePrompt = false);
// The raw result of a multiple selection as NUL-separated full paths.
std::string dlgOpen_FixOutput(const std::string& rawResult);

// The token with the 0-based index of a delimited text; "" past the end.
std::string FastParse(const std::string& text, int16_t index, const std::string& delimiter);
// Removes and returns the first token of text.
std::string GetToken(std::string& text, const std::string& delimiter);

// The Qt name filters of a NUL-separated filter ("" gives the default pair
// "All Files (*.*)" / "*.*"): the display text and, in parentheses, the
// patterns with ";" as blanks; "*.*" matches every name, with or without dot.
std::vector<std::string> QtNameFilters(const std::string& filter);

}  // namespace CommonDialogModule
