#pragma once
// The stock sqlite3 shell as tests run it on our databases.

#include <string>

// The start of a shell command line that runs the stock sqlite3 shell: in a
// sanitized build with the sanitizer's runtime preloaded (the shell does not
// link it, and our collation module that it loads needs it first).
std::string SqliteShellCommand();
// A shell function that makes every "sqlite3" of the script it starts run as
// SqliteShellCommand() does ("" in a normal build), for scripts taken as
// they are (the README's).
std::string SqliteShellFunction();
