/*
 * Elapsed time comes from the steady clock, so wall-clock steps do not disturb the stamps; each
 * line is flushed at once.
 */
#include "SoakLog.h"

#include <cstdio>

SoakLog::SoakLog(const std::string& file) : m_start(std::chrono::steady_clock::now()), m_file(file, std::ios::app) {}

double SoakLog::Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

void SoakLog::Line(const std::string& text) {
    const int seconds = static_cast<int>(Elapsed());
    char stamp[16];
    // 125.9 seconds is cut to 125 and stamped 2:05.
    std::snprintf(stamp, sizeof stamp, "%3d:%02d ", seconds / 60, seconds % 60);
    m_file << stamp << text << std::endl;
    std::printf("%s%s\n", stamp, text.c_str());
    std::fflush(stdout);
}
