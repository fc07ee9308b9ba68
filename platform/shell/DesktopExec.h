#pragma once
// The Exec value of a freedesktop .desktop file, built from and split into an
// argument vector. Every argument, the program included, is put in double
// quotes with ", `, $ and \ escaped by a backslash, and every "%" is doubled,
// so no text can add a field code, split an argument or reach a shell's
// expansion. The value is the key's value after the general string unescaping
// of DesktopFile (a backslash there is written "\\" in the file).

#include <string>
#include <vector>

namespace DesktopExec {
// The Exec value for argv (argv[0] the program).
std::string Join(const std::vector<std::string>& argv);
// The argument vector of an Exec value: arguments separated by blanks, quoted
// ones with the escapes above, "%%" a percent sign, any other field code
// ("%f", "%U" ...) dropped. False for an unterminated quote, a stray escape or
// a quote inside an unquoted argument; argv is then empty.
bool Split(const std::string& value, std::vector<std::string>& argv);
}  // namespace DesktopExec
