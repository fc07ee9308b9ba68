#include "RootSession.h"

#include <chrono>
#include <cstdlib>

#include "RemoteErrors.h"

namespace {
using Clock = std::chrono::steady_clock;

// How long sudo may take to start the helper before its input is closed, so
// that a sudo waiting for something no one will type ends instead.
constexpr auto StartLimit = std::chrono::seconds(60);
// How long the end of the helper is waited for.
constexpr auto EndLimit = std::chrono::seconds(5);
// Larger answers mean the helper is not what it should be.
constexpr size_t LargestAnswer = 16u << 20;
constexpr const char* SudoRetry = "Sorry, try again.";
constexpr const char* ReadyAsRoot = "READY 0";

// $1 the session's marker. Lines before the marker are what sudo did not
// read (a password it did not ask for) and are dropped unread. A request's
// argument count is checked before bash does arithmetic with it. Only the
// bytes counted are sent: a service the program started may still write to
// the files it was given. Every program started costs (tens of milliseconds
// on a busy workstation): a program that wrote nothing is answered without one.
constexpr const char* Helper = R"(set -u
marker=$1
work=$(mktemp -d) || exit 70
trap 'rm -rf -- "$work"' EXIT
trap 'exit 1' HUP INT TERM PIPE
printf 'READY %s\n' "$EUID"
line=
while IFS= read -r line; do [ "$line" = "$marker" ] && break; done
[ "$line" = "$marker" ] || exit 0
n=0
while IFS= read -r -d '' count; do
  [[ $count =~ ^[1-9][0-9]{0,3}$ ]] || exit 65
  args=()
  for ((i = 0; i < count; i++)); do IFS= read -r -d '' arg || exit 0; args+=("$arg"); done
  n=$((n + 1))
  "${args[@]}" </dev/null >"$work/$n.out" 2>"$work/$n.err"
  status=$?
  if [ ! -s "$work/$n.out" ] && [ ! -s "$work/$n.err" ]; then
    printf '%s 0 0\n' "$status"
    continue
  fi
  sizes=($(stat -c %s -- "$work/$n.out" "$work/$n.err"))
  printf '%s %s %s\n' "$status" "${sizes[0]}" "${sizes[1]}"
  [ "${sizes[0]}" = 0 ] || head -c "${sizes[0]}" -- "$work/$n.out"
  [ "${sizes[1]}" = 0 ] || head -c "${sizes[1]}" -- "$work/$n.err"
done
)";

bool ParseHeader(const std::string& line, int& status, size_t& outBytes, size_t& errBytes) {
    char* end = nullptr;
    const char* at = line.c_str();
    status = static_cast<int>(std::strtol(at, &end, 10));
    if (end == at || *end != ' ') return false;
    at = end + 1;
    outBytes = std::strtoull(at, &end, 10);
    if (end == at || *end != ' ') return false;
    at = end + 1;
    errBytes = std::strtoull(at, &end, 10);
    return end != at && *end == '\0' && outBytes <= LargestAnswer && errBytes <= LargestAnswer - outBytes;
}
}  // namespace

std::vector<std::string> RootSession::HelperCommand(const std::string& marker) {
    return {"/bin/bash", "-c", Helper, "tessaly-root-session", marker};
}

RootSession::~RootSession() { End(); }

RootSession::Outcome RootSession::Start(RemoteShell& shell, const std::vector<std::string>& commandLine,
                                        const std::string& password, const std::string& marker, CommandResult& failed) {
    failed = CommandResult{};
    End();
    if (shell.Converse(commandLine, m_conversation) != 0 || !m_conversation) {
        m_conversation.reset();
        return Outcome::Unavailable;
    }
    if (m_conversation->Write(password + "\n") != 0) {
        m_conversation.reset();
        return Outcome::Unavailable;
    }
    const Clock::time_point deadline = Clock::now() + StartLimit;
    bool inputClosed = false;
    std::string out, err;
    for (;;) {
        bool ended = false;
        if (m_conversation->Read(out, err, ended) != 0) break;
        if (out.find('\n') != std::string::npos) break;
        if (ended) {
            failed.ExitStatus = m_conversation->ExitStatus();
            failed.Stdout = out;
            failed.Stderr = err;
            m_conversation.reset();
            return Outcome::Ended;
        }
        // A refused password makes sudo wait for another: the end of input ends it.
        if (!inputClosed && (err.find(SudoRetry) != std::string::npos || Clock::now() > deadline)) {
            m_conversation->CloseInput();
            inputClosed = true;
        }
    }
    const size_t lineEnd = out.find('\n');
    if (inputClosed || lineEnd == std::string::npos || out.compare(0, lineEnd, ReadyAsRoot) != 0 ||
        m_conversation->Write(marker + "\n") != 0) {
        m_conversation.reset();
        return Outcome::Unavailable;
    }
    m_pending = out.substr(lineEnd + 1);
    return Outcome::Ready;
}

// Reads answered bytes until enough() says m_pending holds what is wanted.
int32_t RootSession::Fill(const std::function<bool()>& enough) {
    std::string strayErrors;
    for (;;) {
        if (enough()) return 0;
        if (m_pending.size() > LargestAnswer + 64) return RemoteErrors::ConnectionAborted;
        bool ended = false;
        if (m_conversation->Read(m_pending, strayErrors, ended) != 0 || ended) return RemoteErrors::ConnectionAborted;
    }
}

int32_t RootSession::Run(const std::vector<std::string>& argv, CommandResult& result) {
    result = CommandResult{};
    if (!m_conversation) return RemoteErrors::ConnectionAborted;
    if (argv.empty()) return RemoteErrors::InvalidParameter;
    std::string request = std::to_string(argv.size()) + '\0';
    for (const std::string& argument : argv) {
        if (argument.find('\0') != std::string::npos) return RemoteErrors::InvalidParameter;
        request += argument + '\0';
    }
    int status = -1;
    size_t outBytes = 0, errBytes = 0;
    int32_t code = m_conversation->Write(request);
    if (code == 0) code = Fill([this] { return m_pending.find('\n') != std::string::npos; });
    if (code == 0) {
        const size_t lineEnd = m_pending.find('\n');
        if (!ParseHeader(m_pending.substr(0, lineEnd), status, outBytes, errBytes)) code = RemoteErrors::ConnectionAborted;
        else m_pending.erase(0, lineEnd + 1);
    }
    if (code == 0) code = Fill([&] { return m_pending.size() >= outBytes + errBytes; });
    if (code != 0) {
        m_conversation.reset();
        m_pending.clear();
        return code;
    }
    result.ExitStatus = status;
    result.Stdout = m_pending.substr(0, outBytes);
    result.Stderr = m_pending.substr(outBytes, errBytes);
    m_pending.erase(0, outBytes + errBytes);
    return 0;
}

void RootSession::End() {
    m_pending.clear();
    if (!m_conversation) return;
    m_conversation->CloseInput();
    const Clock::time_point deadline = Clock::now() + EndLimit;
    std::string ignoredOut, ignoredErr;
    bool ended = false;
    while (!ended && Clock::now() < deadline) {
        if (m_conversation->Read(ignoredOut, ignoredErr, ended) != 0) break;
        ignoredOut.clear();
    }
    m_conversation.reset();
}
