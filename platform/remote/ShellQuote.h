#pragma once
// Commands travel to a remote computer as one line that its login shell
// splits again. Each argument is quoted so that the shell gives the program
// exactly the vector the caller built: no expansion, no word splitting.

#include <string>
#include <vector>

namespace ShellQuote {
// The argument in single quotes; a single quote inside becomes '\''.
std::string Quote(const std::string& argument);
// The quoted arguments joined by blanks.
std::string Join(const std::vector<std::string>& argv);
}  // namespace ShellQuote
