#pragma once
// The soak's own account of its run: one line per step it takes, with the
// run's elapsed time, on standard output and in soak.log of the run's folder.

#include <chrono>
#include <fstream>
#include <string>

class SoakLog {
public:
    explicit SoakLog(const std::string& file);
    void Line(const std::string& text);
    // Seconds since the log was made (the start of the run).
    double Elapsed() const;

private:
    std::chrono::steady_clock::time_point m_start;
    std::ofstream m_file;
};
