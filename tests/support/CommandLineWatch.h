#pragma once
// Watches every process's command line, over and over on a thread of its
// own, for a text that must never be passed on one (a password handed to a
// child process, say): a test starts it before the work and asks Seen() after.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

class CommandLineWatch {
public:
    explicit CommandLineWatch(std::string secret) : m_secret(std::move(secret)), m_thread([this] { Watch(); }) {}
    ~CommandLineWatch() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    bool Seen() const { return m_seen; }
    int Samples() const { return m_samples; }

    // The bytes of a /proc/<pid>/cmdline file. A process may end while it is
    // read: what was read is enough, and nothing is raised.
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
                if (CommandLineOf(entry.path() / "cmdline").find(m_secret) != std::string::npos) m_seen = true;
            }
            ++m_samples;
        }
    }
    std::string m_secret;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_seen{false};
    std::atomic<int> m_samples{0};
    std::thread m_thread;
};
