/*
 * Turns readings of /proc into a verdict on whether a process grew. Sample appends each reading to
 * the CSV file and to a series for that label and pid. JudgeSeries works on those series alone: it
 * takes medians near the start and at the end, compares them, and then gives helpers that failed a
 * second comparison with their peers. Judge wraps it and reads /proc once more to say what the
 * descriptors of a grown process point at, so it has to be called while the processes still run.
 */
#include "ProcessSampler.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "support/OpenDescriptors.h"

namespace {
// Samples around the baseline's moment, and at the end, whose medians are compared.
constexpr double kBaselineWindow = 30;
constexpr size_t kEndSamples = 3;

// Takes a copy because it sorts. With an even count the upper of the two middle values is the
// answer: 1, 2, 3, 4 gives 3.
long Median(std::vector<long> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each figure has its own median, so the result may match no single sample. The descriptor total
// is put together again from its parts so that Own() on the result gives back the median of the
// judged ones: own 10, running 2 and links 5 are stored as 17, and 17 - 2 - 5 is 10.
ProcessSampler::Figures MedianOf(const std::vector<ProcessSampler::Point>& samples) {
    std::vector<long> rss, own, threads, running, links;
    for (const auto& sample : samples) {
        rss.push_back(sample.figures.rssKiB);
        own.push_back(sample.figures.Own());
        threads.push_back(sample.figures.threads);
        running.push_back(sample.figures.runningProcesses);
        links.push_back(sample.figures.links);
    }
    // The median of the descriptors judged, not the difference of two medians.
    return {Median(rss), Median(own) + Median(running) + Median(links), Median(threads), Median(running), Median(links)};
}

// Whether a process descriptor's process still runs: its "Pid:" in fdinfo
// (-1 once it has been reaped), and not a zombie waiting to be.
bool HoldsARunningProcess(const std::string& fdinfo) {
    std::ifstream info(fdinfo);
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("Pid:", 0) != 0) continue;
        const long pid = std::strtol(line.c_str() + 4, nullptr, 10);
        if (pid <= 0) return false;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        // The program's name stands in parentheses and may itself hold spaces or a ')', so the
        // last ')' is the one to look for; the state letter follows it after one space.
        const size_t name = text.rfind(')');
        return name != std::string::npos && name + 2 < text.size() && text[name + 2] != 'Z' && text[name + 2] != 'X';
    }
    // No "Pid:" line, as when the descriptor was closed between the listing and this read: it does
    // not count as a running program.
    return false;
}

// One-sided: a figure that fell always passes. Rounding up gives small counts some room: a
// baseline of 11 at 0.10 allows 12.1, so 13, while a baseline of 0 allows only 0.
bool Within(long end, long baseline, double allowance) {
    return static_cast<double>(end) <= std::ceil(static_cast<double>(baseline) * (1 + allowance));
}

bool EndWithin(const ProcessSampler::Figures& end, const ProcessSampler::Figures& level, double allowance,
               bool judgeMemory) {
    return (!judgeMemory || Within(end.rssKiB, level.rssKiB, allowance)) && Within(end.Own(), level.Own(), allowance) &&
           Within(end.threads, level.threads, allowance);
}

// The highest baseline of each figure among the judged others of the role; false when there are none.
bool RoleLevel(const std::vector<ProcessSampler::Growth>& judged, const ProcessSampler::Growth& one,
               ProcessSampler::Figures& level) {
    bool any = false;
    // Running programs and links stay 0 in the level, so its Own() is exactly the descriptor count
    // set below.
    level = {};
    for (const auto& other : judged) {
        // The others' baselines count whether or not they passed themselves; their end figures are
        // not used, so helpers that grow together do not raise the level for each other.
        if (!other.judged || other.label == one.label || ProcessSampler::RoleOf(other.label) != ProcessSampler::RoleOf(one.label))
            continue;
        any = true;
        // Each figure's highest is taken separately, so the level may combine the memory of one
        // helper with the threads of another.
        level.rssKiB = std::max(level.rssKiB, other.baseline.rssKiB);
        level.threads = std::max(level.threads, other.baseline.threads);
        // Descriptors judged: those that hold no running program.
        level.descriptors = std::max(level.descriptors, other.baseline.Own());
    }
    return any;
}

// Past its own baseline by no more than the first window's step.
bool WithinFirstWindowStep(const ProcessSampler::Growth& growth) {
    // These are absolute steps, not shares: with 20 judged descriptors at the baseline, 23 at the
    // end is within the step and 24 is not.
    const ProcessSampler::Figures& step = ProcessSampler::FirstWindowStep;
    return growth.end.rssKiB - growth.baseline.rssKiB <= step.rssKiB &&
           growth.end.Own() - growth.baseline.Own() <= step.descriptors &&
           growth.end.threads - growth.baseline.threads <= step.threads;
}
}  // namespace

// The file is emptied on opening. The column order here has to match the rows that Sample writes.
ProcessSampler::ProcessSampler(const std::string& csvFile) : m_csv(csvFile, std::ios::trunc) {
    m_csv << "seconds,process,pid,rss_kib,descriptors,threads,real_logged_in,crowd_logged_in,running_held\n";
}

ProcessSampler::Figures ProcessSampler::Read(pid_t pid) {
    Figures figures;
    const std::string folder = "/proc/" + std::to_string(pid);
    // When the process is gone the file does not open and the figures stay 0; Sample takes 0
    // threads as the sign of that.
    std::ifstream status(folder + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) figures.rssKiB = std::stol(line.substr(6));
        if (line.rfind("Threads:", 0) == 0) figures.threads = std::stol(line.substr(8));
    }
    for (const OpenDescriptor& descriptor : OpenDescriptors(pid)) {
        ++figures.descriptors;
        if (descriptor.target == "anon_inode:[pidfd]" && HoldsARunningProcess(folder + "/fdinfo/" + descriptor.number))
            ++figures.runningProcesses;
    }
    return figures;
}

std::string ProcessSampler::DescriptorTargets(pid_t pid) {
    std::map<std::string, int> counts;
    for (const OpenDescriptor& descriptor : OpenDescriptors(pid)) {
        std::string target = descriptor.target;
        if (target == "?") continue;
        // "socket:[1234]" and "pipe:[99]" are told apart by kind only.
        const size_t bracket = target.find(":[");
        // The digit after ":[" is what marks a numbered kind, so "anon_inode:[pidfd]" keeps its
        // full name, and anything with a '/' is left whole as a path.
        if (bracket != std::string::npos && target.back() == ']' && target.find('/') == std::string::npos &&
            std::isdigit(static_cast<unsigned char>(target[bracket + 2])))
            target.resize(bracket);
        ++counts[target];
    }
    std::vector<std::pair<int, std::string>> ordered;
    // Counts are negated so that one ascending sort puts the highest count first and equal counts
    // in order of name.
    for (const auto& [target, count] : counts) ordered.push_back({-count, target});
    std::sort(ordered.begin(), ordered.end());
    std::string text;
    for (const auto& [negative, target] : ordered)
        text += (text.empty() ? "" : ", ") + std::to_string(-negative) + " x " + target;
    return text;
}

void ProcessSampler::Sample(double at, const std::map<std::string, pid_t>& processes, int realLoggedIn,
                            int crowdLoggedIn) {
    for (const auto& [label, pid] : processes) {
        if (pid <= 0) continue;
        Figures figures = Read(pid);
        if (figures.threads == 0) continue;  // ended meanwhile
        // Only the server's links are set apart. A negative count is taken as 0, since it would
        // otherwise add to Own().
        if (RoleOf(label) == "server") figures.links = std::max(realLoggedIn, 0);
        // Label and pid together make a series, so a restarted process starts a new one and its
        // figures do not mix with those of the one before.
        auto series = std::find_if(m_series.begin(), m_series.end(),
                                   [&](const Series& s) { return s.label == label && s.pid == pid; });
        if (series == m_series.end()) {
            m_series.push_back({label, pid, {}});
            // The push may have moved the vector's storage, so the iterator is taken anew.
            series = m_series.end() - 1;
        }
        series->samples.push_back({at, figures});
        m_csv << static_cast<long>(at) << "," << label << "," << pid << "," << figures.rssKiB << ","
              << figures.descriptors << "," << figures.threads << "," << realLoggedIn << "," << crowdLoggedIn << ","
              << figures.runningProcesses << "\n";
    }
    // With no process to sample, the logged-in counts still get their row, the process columns
    // left empty.
    if (processes.empty()) m_csv << static_cast<long>(at) << ",,,,,," << realLoggedIn << "," << crowdLoggedIn << ",\n";
    // Flushed at each sample so that the rows so far are in the file even if the run is cut short.
    m_csv.flush();
}

std::string ProcessSampler::Growth::Describe() const {
    std::ostringstream text;
    text << label << " (pid " << pid << ")";
    if (!judged) return text.str() + ": not judged, it did not live long enough after its start";
    text << ": " << baseline.rssKiB << " -> " << end.rssKiB << " KiB, " << baseline.Own() << " -> " << end.Own()
         << " descriptors";
    if (baseline.runningProcesses != 0 || end.runningProcesses != 0)
        text << " (besides " << baseline.runningProcesses << " -> " << end.runningProcesses
             << " holding programs that run)";
    if (baseline.links != 0 || end.links != 0)
        text << " (besides " << baseline.links << " -> " << end.links << " workstations' links)";
    text << ", " << baseline.threads << " -> " << end.threads << " threads (baseline at "
         << static_cast<long>(baselineAt) << " s)";
    if (atRoleLevel) text << ", at the level its role's others held from their baselines";
    if (!descriptorsAtEnd.empty()) text << "; its descriptors: " << descriptorsAtEnd;
    return text.str();
}

// The last word of the label. Without a space, rfind gives npos, npos + 1 wraps to 0, and the
// whole label is the role.
std::string ProcessSampler::RoleOf(const std::string& label) { return label.substr(label.rfind(' ') + 1); }

std::vector<ProcessSampler::Growth> ProcessSampler::Judge(double baselineAfter, double leastSpan, double allowance,
                                                          bool judgeMemory) const {
    std::vector<Growth> judged = JudgeSeries(m_series, baselineAfter, leastSpan, allowance, judgeMemory);
    // Asks about the process's own baseline rather than ok, so a helper accepted at its role's
    // level is listed too. The targets are those of this moment, not of the last sample.
    for (Growth& growth : judged)
        if (growth.judged && !Within(growth.end.Own(), growth.baseline.Own(), allowance))
            growth.descriptorsAtEnd = DescriptorTargets(growth.pid);
    return judged;
}

std::vector<ProcessSampler::Growth> ProcessSampler::JudgeSeries(const std::vector<Series>& all, double baselineAfter,
                                                                double leastSpan, double allowance, bool judgeMemory) {
    std::vector<Growth> judged;
    std::map<std::string, const Series*> last;  // the last process of each label
    // Later series overwrite earlier ones, which makes the last started process win; this relies
    // on the series being in the order first seen.
    for (const Series& series : all) last[series.label] = &series;
    for (const auto& [label, series] : last) {
        Growth growth;
        growth.label = label;
        growth.pid = series->pid;
        // Every series needs at least one sample; Sample adds one as soon as it creates a series.
        const double first = series->samples.front().at, span = series->samples.back().at - first;
        // With baselineAfter 300, a process sampled over 1000 s has its baseline 300 s after its
        // first sample, one sampled over 400 s at 200 s.
        growth.baselineAt = first + std::min(baselineAfter, span / 2);
        std::vector<Point> around, end;
        for (const Point& sample : series->samples)
            if (std::abs(sample.at - growth.baselineAt) <= kBaselineWindow) around.push_back(sample);
        const size_t from = series->samples.size() > kEndSamples ? series->samples.size() - kEndSamples : 0;
        end.assign(series->samples.begin() + static_cast<long>(from), series->samples.end());
        // The end samples must all lie after the baseline's window, or the same samples would be
        // compared with themselves. With the baseline at 200 s, the earliest of them has to be
        // later than 230 s.
        growth.judged = span >= leastSpan && !around.empty() && end.front().at > growth.baselineAt + kBaselineWindow;
        if (growth.judged) {
            growth.baseline = MedianOf(around);
            growth.end = MedianOf(end);
            growth.ok = EndWithin(growth.end, growth.baseline, allowance, judgeMemory);
        }
        judged.push_back(growth);
    }
    // A second pass, because the role's level needs the baselines of all the others. It changes
    // only ok and atRoleLevel, which RoleLevel does not read, so the order of the helpers does not
    // matter.
    for (Growth& growth : judged) {
        Figures level;
        if (growth.judged && !growth.ok && RoleOf(growth.label) == "helper" && WithinFirstWindowStep(growth) &&
            RoleLevel(judged, growth, level) && EndWithin(growth.end, level, allowance, judgeMemory)) {
            growth.ok = true;
            growth.atRoleLevel = true;
        }
    }
    return judged;
}
