#pragma once
// The quote-aware command-line tokenizer. Parameters are separated by single
// blanks and counted from 0; double quotes group blanks into a parameter and
// are removed; inside quotes a doubled quote stands for one quote character;
// two blanks in a row outside quotes make an empty parameter between them.

#include <cstdint>
#include <string>
#include <vector>

namespace Util {
// The parameter at index (from 0), quotes removed; "" when there is none.
std::string GetParam(const std::string& commandLine, int32_t index);
std::string GetFirstParam(const std::string& commandLine);
// Trims commandLine in place and returns the text after its first parameter.
std::string RemoveFirstParam(std::string& commandLine);
// Joins arguments into one command line that GetParam splits back into the
// same arguments: an argument that is empty or holds a blank or a quote is
// put in quotes with inner quotes doubled.
std::string JoinCommandLine(const std::vector<std::string>& arguments);
// Every parameter of a command line, by the same rules as GetParam (an empty
// or blank line has none); the inverse of JoinCommandLine. Programs are
// started from this vector, never through a shell.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
}  // namespace Util
