#pragma once
// MD5 digests of texts and files as 32 lower-case hexadecimal digits.

#include <string>

namespace Util {
// The digest of the text's bytes.
std::string MD5SumAsHex(const std::string& text);
// The digest of the file's bytes, read in chunks of 4096 bytes. A file that
// cannot be opened or read is reported and raised to the caller.
std::string MD5SumOfFile(const std::string& path);
// The same of an open file, read from its start (its offset is left alone).
std::string MD5SumOfOpenFile(int fd);
}  // namespace Util
