#pragma once
// Watches every process's command line and environment, over and over on a
// thread of its own, for texts that must never be passed on either (a
// password handed to a child process, say): a test starts it before the work
// and asks Seen() after.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

class CommandLineWatch {
public:
    explicit CommandLineWatch(std::string secret) : CommandLineWatch(std::vector<std::string>{std::move(secret)}) {}
    explicit CommandLineWatch(std::vector<std::string> secrets)
        : m_secrets(std::move(secrets)), m_thread([this] { Watch(); }) {}
    ~CommandLineWatch() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    bool Seen() const { return m_seen; }
    // Where a secret was seen first: "<pid> cmdline" or "<pid> environ".
    std::string Where() const {
        std::lock_guard<std::mutex> lock(m_whereLock);
        return m_where;
    }
    int Samples() const { return m_samples; }

    // The bytes of a /proc/<pid>/cmdline (or environ) file. A process may
    // end while it is read: what was read is enough, and nothing is raised.
    static std::string CommandLineOf(const std::filesystem::path& file) {
        std::string text;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return text;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
        ::close(fd);
        return text;
    }

private:
    void Watch() {
        while (!m_stop) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
                const std::string name = entry.path().filename();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                for (const char* file : {"cmdline", "environ"}) {
                    const std::string text = CommandLineOf(entry.path() / file);
                    for (const std::string& secret : m_secrets)
                        if (text.find(secret) != std::string::npos) Saw(name + " " + file);
                }
            }
            ++m_samples;
        }
    }
    void Saw(const std::string& where) {
        std::lock_guard<std::mutex> lock(m_whereLock);
        if (!m_seen) m_where = where;
        m_seen = true;
    }
    std::vector<std::string> m_secrets;
    mutable std::mutex m_whereLock;
    std::string m_where;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_seen{false};
    std::atomic<int> m_samples{0};
    std::thread m_thread;
};
