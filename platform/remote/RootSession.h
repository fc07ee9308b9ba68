#pragma once
// One helper running as root on a remote computer for as long as the
// connection lasts, started through sudo once, that runs program after
// program for the caller. sudo checks the password once per helper instead of
// once per program, which on a workstation costs a password hash (tenths of
// a second, more on a busy computer) every time.
//
// The helper is a bash script on sudo's command line; requests and answers
// travel over its standard input and output, binary-safe: a request is the
// number of arguments and the arguments, each ended by a NUL byte; an answer
// is a line "<exit status> <output bytes> <error bytes>" and then those bytes.
// Each program runs with no input and its outputs in files of a private
// folder of the helper (removed when it ends). The helper ends when its
// input ends, that is when the conversation or the connection closes.
//
// The password is written once, as sudo's first input line. sudo does not
// read it when it asks none (a root login, a rule without a password): the
// helper therefore skips every line before a marker of this session.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RemoteShell.h"

class RootSession {
public:
    enum class Outcome { Ready, Ended, Unavailable };

    // The command line that starts the helper, to be put behind sudo and the environment prefix.
    static std::vector<std::string> HelperCommand(const std::string& marker);

    // Starts the helper: commandLine (sudo, its options, the environment and
    // HelperCommand) over a conversation of the shell, with the password on
    // its input. Ready when the helper answers as root; Ended when the
    // program ended before (failed holds its status and outputs, for
    // instance sudo's refusal); Unavailable when the shell holds no
    // conversation or the helper did not answer as root.
    Outcome Start(RemoteShell& shell, const std::vector<std::string>& commandLine, const std::string& password,
                  const std::string& marker, CommandResult& failed);
    bool IsReady() const { return m_conversation != nullptr; }

    // Runs argv (argv[0] an absolute path) through the helper: 0 and its
    // status and outputs, or the connection's code (the helper is then given
    // up and every later run answers the same).
    int32_t Run(const std::vector<std::string>& argv, CommandResult& result);
    // Ends the helper and waits (briefly) until it has gone.
    void End();
    ~RootSession();

private:
    int32_t Fill(const std::function<bool()>& enough);

    std::unique_ptr<RemoteConversation> m_conversation;
    std::string m_pending;  // answered bytes not consumed yet
};
