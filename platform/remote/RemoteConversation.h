#pragma once
// A program on a remote computer left running while the caller writes to its
// standard input and reads what it answers, for as long as the caller needs
// it (one privileged helper that serves many requests, say). Made by
// RemoteShell::Converse; must not outlive the connection that made it.
//
// Every operation answers a Windows code (0 on success) and raises nothing.

#include <cstdint>
#include <string>

class RemoteConversation {
public:
    virtual ~RemoteConversation() = default;

    // Writes all of bytes to the program's standard input.
    virtual int32_t Write(const std::string& bytes) = 0;
    // Closes the program's standard input (it reads the end of input).
    virtual void CloseInput() = 0;
    // Appends what has arrived on the program's standard output to out and
    // on its standard error to err, waiting a short while (tens of
    // milliseconds) when nothing has; ended becomes true once the program has
    // closed its output and nothing more will come.
    virtual int32_t Read(std::string& out, std::string& err, bool& ended) = 0;
    // The program's exit status once it has ended; -1 before, or when it ended without one.
    virtual int ExitStatus() = 0;
};
