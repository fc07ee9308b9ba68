#pragma once
// What the callers need of a connection to a remote computer: running a
// program with its argument vector and feeding its standard input, and the
// files by path. SshConnection is the real one; tests stand in for it.
//
// Every operation answers a Windows code (0 on success) and raises nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RemoteConversation.h"
#include "RemoteErrors.h"

struct CommandResult {
    int ExitStatus = -1;  // the program's exit status; -1 when it ended without one (a signal)
    std::string Stdout;
    std::string Stderr;
};

struct RemoteFileInfo {
    uint64_t Size = 0;
    bool IsDirectory = false;
    uint32_t Mode = 0;  // permission bits
};

class RemoteShell {
public:
    virtual ~RemoteShell() = default;
    // Runs argv[0] (a path or a name the remote PATH finds) with the rest as
    // its arguments, writes input to its standard input and closes it, and
    // waits for the end. 0 when the program ran (its status and output in
    // result), else the code of the connection's failure.
    virtual int32_t Execute(const std::vector<std::string>& argv, const std::string& input, CommandResult& result) = 0;
    // 0 and the file's facts; 2 when there is nothing at the path.
    virtual int32_t Stat(const std::string& path, RemoteFileInfo& info) = 0;
    // Up to length bytes from offset (fewer at the end of the file); 2 when missing.
    virtual int32_t ReadAt(const std::string& path, uint64_t offset, size_t length, std::string& bytes) = 0;
    // Writes the local file to remotePath (replaced when present) with the given mode.
    virtual int32_t Upload(const std::string& localPath, const std::string& remotePath, uint32_t mode) = 0;
    // The same for a local file open for reading, read from its start: what
    // is sent is the file opened, whatever its name leads to now. By default
    // through the descriptor's own name in /proc, which reaches that file.
    virtual int32_t UploadOpenFile(int localFd, const std::string& remotePath, uint32_t mode) {
        return Upload("/proc/self/fd/" + std::to_string(localFd), remotePath, mode);
    }
    // A new folder with the mode (narrowed by the remote umask), never one
    // that is there already; 50 when this connection cannot make one itself
    // (callers then run a program for it).
    virtual int32_t MakeFolder(const std::string& path, uint32_t mode) {
        (void)path, (void)mode;
        return RemoteErrors::NotSupported;
    }
    // Removes a file (a link itself, not what it names), or an empty folder; 50 as above.
    virtual int32_t RemoveFile(const std::string& path) {
        (void)path;
        return RemoteErrors::NotSupported;
    }
    virtual int32_t RemoveFolder(const std::string& path) {
        (void)path;
        return RemoteErrors::NotSupported;
    }
    // Starts argv as Execute does but leaves its input and output open for a
    // conversation. 0 and the conversation, the connection's code, or 50 when
    // this connection cannot hold one (callers then run programs one by one).
    virtual int32_t Converse(const std::vector<std::string>& argv, std::unique_ptr<RemoteConversation>& conversation) {
        (void)argv;
        conversation.reset();
        return RemoteErrors::NotSupported;
    }

    // Called again and again while an operation streams a file or waits for
    // a program (every few tens of milliseconds), so that a caller on a
    // window's thread keeps its window painted and its buttons answering.
    // The hook must not use this connection.
    void SetProgressHook(std::function<void()> hook) { m_progressHook = std::move(hook); }

protected:
    void Progress() const {
        if (m_progressHook) m_progressHook();
    }

private:
    std::function<void()> m_progressHook;
};
