#pragma once
// The progress line of a console switch's long work ("Backing up: 120 of 560
// files, 512 MiB of 1.0 GiB"), on standard error so that standard output
// keeps only what the switch answers. On a terminal the line is rewritten in
// place at most twice a second; elsewhere (a log, a cron mail) a line is
// written at most every ten seconds. Work that ends before the first line is
// due shows none.
//
// Several threads may count their progress at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class ProgressLine {
public:
    // what: the work's name ("Backing up"); stream: where it goes.
    explicit ProgressLine(std::string what, std::FILE* stream = stderr);
    ~ProgressLine() { Finish(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void SetTotal(int64_t files, int64_t bytes);
    // Counts work done and shows the line when it is due.
    void Add(int64_t files, int64_t bytes);
    // Ends a line rewritten in place (once).
    void Finish();

    // "1.5 GiB", "512 MiB", "17 KiB", "12 bytes".
    static std::string Size(int64_t bytes);

private:
    void ShowWhenDue();
    std::string Text() const;

    std::string m_what;
    std::FILE* m_stream;
    bool m_terminal;
    std::chrono::steady_clock::duration m_every;
    std::atomic<int64_t> m_files{0}, m_bytes{0};
    int64_t m_totalFiles = 0, m_totalBytes = 0;
    std::mutex m_showing;
    std::chrono::steady_clock::time_point m_due;
    bool m_shown = false;
    bool m_finished = false;
};
