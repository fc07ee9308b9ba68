/*
 * Wrappers around a RemoteShell and its RemoteConversations that forward calls to the wrapped
 * object and add the time they took to one shared OperationTimes. The bench sets Step before a
 * piece of work, and a finished call is added under "<Step>|<operation>" whatever code it
 * returned. Converse wraps the conversation it gets as well, so talk with a running program lands
 * in the same sums. The OperationTimes is held by reference: it must outlive the shell and its
 * conversations, and as nothing here locks it, calls that share it must not overlap.
 */
#pragma once
// A connection that times each of its operations on behalf of a bench: the
// time of each kind of operation (a program run, an SFTP look-up, a read,
// an upload) summed under the step the caller says is running, so that a
// bench can tell where a deployment's time goes.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RemoteShell.h"

// Milliseconds and counts per "<step>|<operation>".
struct OperationTimes {
    // Sorted by key, so the operations of one step stand next to each other when a bench walks the
    // map.
    std::map<std::string, std::pair<double, int>> Sums;
    std::string Step;  // the step running now, set by the bench
    void Add(const std::string& operation, double ms) {
        // The first use of a key makes a sum of 0 ms and 0 calls. With Step "copy", two calls of
        // Add("sftp stat", 2.5) leave "copy|sftp stat" at 5.0 ms and 2.
        auto& sum = Sums[Step + "|" + operation];
        sum.first += ms;
        ++sum.second;
    }
};

class TimedConversation : public RemoteConversation {
public:
    TimedConversation(std::unique_ptr<RemoteConversation> inner, OperationTimes& times, std::string kind)
        : m_inner(std::move(inner)), m_times(times), m_kind(std::move(kind)) {}
    int32_t Write(const std::string& bytes) override { return Timed([&] { return m_inner->Write(bytes); }, 1); }
    // Forwarded untimed, as is ExitStatus: what these two take shows up in no sum.
    void CloseInput() override { m_inner->CloseInput(); }
    // Passes 0 requests, so a read adds its time but no count. One write of 1 ms and three reads
    // of 2 ms each give 7 ms and a count of 1, that is 7 ms per request.
    int32_t Read(std::string& out, std::string& err, bool& ended) override {
        return Timed([&] { return m_inner->Read(out, err, ended); }, 0);
    }
    int ExitStatus() override { return m_inner->ExitStatus(); }

private:
    template <typename Operation>
    int32_t Timed(Operation operation, int requests) {
        // The key is built only after the operation has returned, so the time goes to the step set
        // at that moment.
        const auto start = std::chrono::steady_clock::now();
        const int32_t code = operation();
        // Counted once per write: a request and the reads of its answer.
        auto& sum = m_times.Sums[m_times.Step + "|" + m_kind];
        sum.first += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        sum.second += requests;
        return code;
    }

    std::unique_ptr<RemoteConversation> m_inner;
    OperationTimes& m_times;
    std::string m_kind;
};

class TimedRemoteShell : public RemoteShell {
public:
    TimedRemoteShell(std::unique_ptr<RemoteShell> inner, OperationTimes& times)
        : m_inner(std::move(inner)), m_times(times) {
        // Progress reported by the wrapped shell is passed on as this shell's own, so a hook set
        // on the wrapper still hears it. The lambda keeps this object's address, so the object
        // must stay where it was built.
        m_inner->SetProgressHook([this] { Progress(); });
    }

    // "sudo QAVClient -stop", "mktemp", "sudo bash": the program without
    // its folder, behind sudo and the environment prefix, with its switch.
    static std::string Kind(const std::vector<std::string>& argv) {
        // Example: {"sudo", "-n", "--", "/usr/bin/env", "A=1", "/opt/x/QAVClient", "-stop"}. The
        // index goes to 2 at "--", to 3 past it, to 4 past env and to 5 past "A=1", which gives
        // "sudo QAVClient -stop".
        std::string kind;
        size_t at = 0;
        if (!argv.empty() && argv[0] == "sudo") {
            kind = "sudo ";
            while (at < argv.size() && argv[at] != "--") ++at;
            // Without a "--" the index ends beyond the list, and the bounds checks below turn that
            // into "sudo ?".
            ++at;
        }
        if (at < argv.size() && argv[at] == "/usr/bin/env") {
            ++at;
            while (at < argv.size() && argv[at].find('=') != std::string::npos) ++at;
        }
        if (at >= argv.size()) return kind + "?";
        const std::string& program = argv[at];
        kind += program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
        // "-c" is left out so that shells run with a command text share the plain name: {"bash",
        // "-c", "ls"} is "bash". A lone "-" is no switch either.
        if (at + 1 < argv.size() && argv[at + 1].size() > 1 && argv[at + 1][0] == '-' && argv[at + 1] != "-c")
            kind += " " + argv[at + 1];
        return kind;
    }

    int32_t Execute(const std::vector<std::string>& argv, const std::string& input, CommandResult& result) override {
        const auto start = std::chrono::steady_clock::now();
        const int32_t code = m_inner->Execute(argv, input, result);
        m_times.Add("run " + Kind(argv), Since(start));
        return code;
    }
    int32_t Stat(const std::string& path, RemoteFileInfo& info) override {
        const auto start = std::chrono::steady_clock::now();
        const int32_t code = m_inner->Stat(path, info);
        m_times.Add("sftp stat", Since(start));
        return code;
    }
    int32_t ReadAt(const std::string& path, uint64_t offset, size_t length, std::string& bytes) override {
        const auto start = std::chrono::steady_clock::now();
        const int32_t code = m_inner->ReadAt(path, offset, length, bytes);
        m_times.Add("sftp read", Since(start));
        return code;
    }
    int32_t Upload(const std::string& localPath, const std::string& remotePath, uint32_t mode) override {
        const auto start = std::chrono::steady_clock::now();
        const int32_t code = m_inner->Upload(localPath, remotePath, mode);
        m_times.Add("sftp upload", Since(start));
        return code;
    }
    int32_t MakeFolder(const std::string& path, uint32_t mode) override {
        const auto start = std::chrono::steady_clock::now();
        const int32_t code = m_inner->MakeFolder(path, mode);
        m_times.Add("sftp mkdir", Since(start));
        return code;
    }
    int32_t RemoveFile(const std::string& path) override {
        const auto start = std::chrono::steady_clock::now();
        const int32_t code = m_inner->RemoveFile(path);
        m_times.Add("sftp unlink", Since(start));
        return code;
    }
    int32_t RemoveFolder(const std::string& path) override {
        const auto start = std::chrono::steady_clock::now();
        const int32_t code = m_inner->RemoveFolder(path);
        m_times.Add("sftp rmdir", Since(start));
        return code;
    }
    // The conversation's writes and reads count as the program's own ("talk sudo bash").
    int32_t Converse(const std::vector<std::string>& argv, std::unique_ptr<RemoteConversation>& conversation) override {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<RemoteConversation> inner;
        const int32_t code = m_inner->Converse(argv, inner);
        m_times.Add("start " + Kind(argv), Since(start));
        // Only a successful start is wrapped; otherwise the caller's pointer is left as it was.
        // The start itself has been counted above in both cases, under "start" and not "talk".
        if (code == 0 && inner) conversation = std::make_unique<TimedConversation>(std::move(inner), m_times, "talk " + Kind(argv));
        return code;
    }

private:
    static double Since(std::chrono::steady_clock::time_point start) {
        // The steady clock does not jump when the host's time is set, so a difference cannot come
        // out negative.
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    std::unique_ptr<RemoteShell> m_inner;
    OperationTimes& m_times;
};
