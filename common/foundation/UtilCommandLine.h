#pragma once
// Command lines as one text. The system keeps and passes command lines as a
// single text (the start-up routine's command line, a service's registered
// command line, autostart entries); programs are started from an argument
// vector. These two functions convert between the forms with the same rules as
// the parameter tokenizer (Util::GetParam): parameters are separated by single
// blanks, double quotes group blanks into a parameter, and inside quotes a
// doubled quote stands for one quote character. Join and split round-trip.

#include <string>
#include <vector>

namespace Util {
// One parameter in the form the tokenizer reads back unchanged: quoted when it
// is empty or holds a blank, other white space or a double quote.
std::string QuoteParam(const std::string& param);
std::string JoinCommandLine(const std::vector<std::string>& params);
// Every parameter of a command line (an empty or blank line has none).
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
}  // namespace Util
