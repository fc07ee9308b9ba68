/*
 * Counts finished files and bytes from several threads and prints a status line at limited
 * intervals. Add raises the atomic counters and then offers to print through ShowWhenDue. The
 * mutex guards the totals, the due time and the shown and finished flags, and Finish ends the
 * output for good.
 */
#include "ProgressLine.h"

#include <unistd.h>

#include <cmath>

namespace {
constexpr auto kTerminalEvery = std::chrono::milliseconds(500);
constexpr auto kLogEvery = std::chrono::seconds(10);
// The first line only once the work has lasted this long.
constexpr auto kFirstAfter = std::chrono::seconds(1);
}  // namespace

// m_every is chosen from m_terminal, which works because the class declares m_terminal first and
// members are initialised in that order.
ProgressLine::ProgressLine(std::string what, std::FILE* stream)
    : m_what(std::move(what)),
      m_stream(stream),
      m_terminal(::isatty(::fileno(stream)) == 1),
      m_every(m_terminal ? std::chrono::steady_clock::duration(kTerminalEvery)
                         : std::chrono::steady_clock::duration(kLogEvery)),
      m_due(std::chrono::steady_clock::now() + kFirstAfter) {}

void ProgressLine::SetTotal(int64_t files, int64_t bytes) {
    const std::lock_guard<std::mutex> lock(m_showing);
    m_totalFiles = files;
    m_totalBytes = bytes;
}

void ProgressLine::Add(int64_t files, int64_t bytes) {
    m_files += files;
    m_bytes += bytes;
    ShowWhenDue();
}

void ProgressLine::ShowWhenDue() {
    // A thread that finds the lock taken goes on working instead of waiting. Its counts are
    // already in the atomics and appear in a later line.
    std::unique_lock<std::mutex> lock(m_showing, std::try_to_lock);
    if (!lock.owns_lock() || m_finished) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_due) return;
    // Counted from now rather than from the old due time, so a long gap is not followed by a burst
    // of lines.
    m_due = now + m_every;
    const std::string text = Text();
    if (m_terminal)
        std::fprintf(m_stream, "\r%s\033[K", text.c_str());
    else
        std::fprintf(m_stream, "%s\n", text.c_str());
    std::fflush(m_stream);
    m_shown = true;
}

void ProgressLine::Finish() {
    const std::lock_guard<std::mutex> lock(m_showing);
    if (m_finished) return;
    m_finished = true;
    // Only a line rewritten in place needs a last update and a line feed; log lines already end
    // with one.
    if (m_shown && m_terminal) {
        std::fprintf(m_stream, "\r%s\033[K\n", Text().c_str());
        std::fflush(m_stream);
    }
}

std::string ProgressLine::Text() const {
    std::string text = m_what + ": " + std::to_string(m_files.load());
    if (m_totalFiles > 0) text += " of " + std::to_string(m_totalFiles);
    text += " files, " + Size(m_bytes.load());
    if (m_totalBytes > 0) text += " of " + Size(m_totalBytes);
    return text;
}

std::string ProgressLine::Size(int64_t bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = static_cast<double>(bytes);
    // Starts at -1 because the first division leads to units[0]: 1536 bytes become 1.5 and KiB.
    // The limit of 3 keeps larger values in TiB.
    int unit = -1;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Cutting to tenths instead of rounding keeps 9.96 from showing as "10.0"; it shows as 9.9.
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", std::floor(value * 10) / 10, units[unit]);
    return text;
}
