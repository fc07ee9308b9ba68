/*
 * Runs a command and finds out which test or program left files behind or altered them. Run
 * pictures the watched places, starts the watchers and the command, and until it ends gathers
 * writes into m_writes and first sightings into m_appeared. Report, to be called after Run,
 * pictures the places again and hands each difference, with the writers found for it, to Count.
 * Count files it under m_changed, which makes Report return false, or under m_notCounted, which is
 * only written out.
 */
#include "MachineCheck.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <exception>
#include <fstream>

namespace {
constexpr int64_t kSecond = 1000000000;
constexpr int kPicturesPerLookForOtherRuns = 5;
constexpr size_t kShownPerTest = 8;
constexpr size_t kShownNotCounted = 20;

// "/tmp/a" gives "/tmp", and "/tmp" gives an empty string, as does a name without a slash; this is
// what ends the upward walk in WritersOf.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "" : path.substr(0, slash);
}

// Follows the shell's convention: a command ended by SIGKILL (9) gives 137.
int ExitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}
}  // namespace

// Members are initialised in the order the class declares them, not in the order written here.
// m_run has to be declared before m_processes and m_owner, which read it, and runFolder is empty
// once moved from.
MachineCheck::MachineCheck(const std::string& root, std::string runFolder)
    : m_places(root), m_run(std::move(runFolder)), m_processes(m_run + "/processes"), m_owner(m_run, m_processes, m_tree),
      m_others(m_owner), m_watch(m_places) {}

pid_t MachineCheck::Start(const std::vector<std::string>& argv) {
    std::vector<char*> arguments;
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    ::setenv("TESSALY_TEST_RUN", m_run.c_str(), 1);
    // Taken before the fork so that the child can compare it with its parent.
    const pid_t check = ::getpid();
    // The signals are ignored only after the fork: an ignored signal stays ignored across exec,
    // and the command would then outlive an interrupt.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A check that dies takes its command with it: no run goes on unchecked.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl; a check that died earlier
        // shows as a changed parent.
        if (::getppid() != check) ::_exit(127);
        ::execvp(arguments[0], arguments.data());
        ::_exit(127);
    }
    // An interrupted run ends the command (its process group has the signal
    // too); the check still tells what it left.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    return pid;
}

int MachineCheck::Run(const std::vector<std::string>& argv) {
    m_ownBefore = m_places.OwnPlaces();
    m_sharedBefore = m_places.SharedPlaces();
    m_lastPicture = m_lastTake = BootNanoseconds();
    std::string why;
    // A failed start does not stop the run; the reason is kept for Count to add to changes without
    // a known writer.
    if (!m_tree.Start(why) || !m_watch.Start(why)) m_unwatched = "the writers were not watched: " + why;
    m_others.Look();

    const pid_t child = Start(argv);
    if (child < 0) return 127;
    // Becomes readable when the command ends, which wakes poll at once. If it is -1, poll skips it
    // and waitpid below blocks instead.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    int status = 0;
    for (int pictures = 0;;) {
        pollfd ready[3] = {{ended, POLLIN, 0}, {m_tree.Descriptor(), POLLIN, 0}, {m_watch.Descriptor(), POLLIN, 0}};
        ::poll(ready, 3, 1000);
        // However the check fails, the command is waited for: a run is never left behind.
        try {
            TakeWrites();
            if (BootNanoseconds() - m_lastPicture >= kSecond) {
                PictureSharedPlaces();
                if (++pictures % kPicturesPerLookForOtherRuns == 0) m_others.Look();
            }
        } catch (const std::exception& failure) {
            // Recorded as a change, so that Report cannot return true after a failed check.
            m_changed["the check itself failed (" + std::string(failure.what()) + ")"].insert("unknown");
        }
        const pid_t done = ::waitpid(child, &status, ended >= 0 ? WNOHANG : 0);
        if (done == child || (done < 0 && errno != EINTR)) break;
    }
    if (ended >= 0) ::close(ended);
    // Writes made just before the command ended may still be queued.
    TakeWrites();
    PictureSharedPlaces();
    m_others.Look();
    return ExitStatus(status);
}

void MachineCheck::TakeWrites() {
    if (m_watch.Descriptor() < 0) return;
    // The processes first: a writer's start comes before its write.
    m_tree.Take();
    // What is read now was written since the last read began.
    const int64_t since = m_lastTake;
    // Set before the read, so that a write arriving during it is still inside the next window.
    // With reads starting at 10 s and 11 s, the second looks for writers from 10 s until its own
    // end.
    m_lastTake = BootNanoseconds();
    const auto changes = m_watch.Take();
    const int64_t until = BootNanoseconds();
    for (const auto& change : changes) {
        const Writer writer = m_owner.Of(change.Pid, since, until);
        auto& writers = m_writes[change.Path];
        bool known = false;
        // Command is not compared: the first writer seen stands for later ones of the same run and
        // test.
        for (const auto& seen : writers) known = known || (seen.Of == writer.Of && seen.Test == writer.Test);
        if (!known) writers.push_back(writer);
    }
}

void MachineCheck::PictureSharedPlaces() {
    const Picture now = m_places.SharedPlaces();
    const int64_t at = BootNanoseconds();
    // Only the first sighting counts; an entry that vanishes and returns keeps its first window.
    for (const auto& entry : now)
        if (!m_sharedBefore.count(entry.first) && !m_appeared.count(entry.first))
            m_appeared[entry.first] = Appearance{m_lastPicture, at};
    m_lastPicture = at;
}

// Takes each number in the entry's name as a possible process id: "work-4312-7" tries 4312 and 7.
// Processes of this run count only if alive in the window in which the entry appeared.
std::vector<Writer> MachineCheck::WritersNamedBy(const std::string& key) const {
    std::vector<Writer> writers;
    const auto appeared = m_appeared.find(key);
    if (appeared == m_appeared.end()) return writers;
    const std::string name = key.substr(key.find(' ') + 1);
    for (size_t at = 0; at < name.size();) {
        if (!std::isdigit(static_cast<unsigned char>(name[at]))) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
        // Nine digits always fit a pid_t; longer numbers are skipped whole.
        if (end - at <= 9) {
            const pid_t pid = static_cast<pid_t>(std::stol(name.substr(at, end - at)));
            for (const auto* process : m_processes.AliveBetween(pid, appeared->second.After, appeared->second.By))
                writers.push_back(Writer{Writer::Run::This, process->Test, ""});
            if (pid > 1 && m_others.IsAnotherRuns(pid)) writers.push_back(Writer{Writer::Run::Other, "", ""});
        }
        at = end;
    }
    return writers;
}

// Falls back to the nearest folder above with a recorded write, so a file inside a new folder gets
// the writers of that folder.
std::vector<Writer> MachineCheck::WritersOf(std::string path) const {
    for (; !path.empty(); path = FolderOf(path)) {
        const auto found = m_writes.find(path);
        if (found != m_writes.end()) return found->second;
    }
    return {};
}

// A writer of this run outweighs another run's, and a change with several tests as writers is
// filed under each of them.
void MachineCheck::Count(const std::vector<Writer>& writers, const std::string& what) {
    std::set<std::string> tests;
    bool other = false;
    for (const auto& writer : writers) {
        if (writer.Of == Writer::Run::This)
            tests.insert(!writer.Test.empty()     ? writer.Test
                         : writer.Command.empty() ? std::string("a program of this run that has ended")
                                                  : "a program of this run (" + writer.Command + ")");
        other = other || writer.Of == Writer::Run::Other;
    }
    if (!tests.empty()) {
        for (const auto& test : tests) m_changed[test].insert(what);
    } else if (other) {
        m_notCounted.push_back(what + ": by another run or the machine");
    } else if (m_others.Seen()) {
        m_notCounted.push_back(what + ": no writer seen, while another run was in progress");
    } else {
        std::string writer = "a writer the check could not tell";
        if (!m_unwatched.empty()) writer += " (" + m_unwatched + ")";
        else if (m_watch.Lost() || m_tree.Lost()) writer += " (the kernel dropped events under load)";
        m_changed[writer].insert(what);
    }
}

bool MachineCheck::Report() {
    m_processes.Refresh();
    const Picture ownAfter = m_places.OwnPlaces();
    std::map<std::string, std::string> changes;  // path -> what became of it
    for (const auto& [key, state] : ownAfter) {
        const auto before = m_ownBefore.find(key);
        if (before == m_ownBefore.end()) changes[key.substr(5)] = "created";
        else if (before->second != state) changes[key.substr(5)] = "changed";
    }
    for (const auto& entry : m_ownBefore)
        if (!ownAfter.count(entry.first)) changes[entry.first.substr(5)] = "removed";
    // Writes below the temporary folder are left out here; what remains of them is found by the
    // shared places loop below.
    const std::string temporary = m_places.TemporaryFolder() + "/";
    for (const auto& [path, writers] : m_writes) {
        if (path.rfind(temporary, 0) == 0 || changes.count(path)) continue;
        for (const auto& writer : writers)
            if (writer.Of == Writer::Run::This) changes[path] = "wrote (and left as it was)";
    }
    for (const auto& [path, what] : changes) Count(WritersOf(path), what + " " + path);

    for (const auto& entry : m_places.SharedPlaces()) {
        if (m_sharedBefore.count(entry.first)) continue;
        std::vector<Writer> writers;
        if (entry.first.rfind("tmp ", 0) == 0) writers = WritersOf(entry.first.substr(4));
        for (const auto& writer : WritersNamedBy(entry.first)) writers.push_back(writer);
        Count(writers, "left " + entry.first);
    }

    std::ofstream changed(m_run + "/Changed.txt");
    for (const auto& [test, whats] : m_changed) {
        changed << "  " << test << ":";
        size_t shown = 0;
        for (const auto& what : whats) {
            // With ten changes, eight are shown, followed by "and 2 more".
            if (shown++ == kShownPerTest) {
                changed << " and " << whats.size() - kShownPerTest << " more";
                break;
            }
            changed << (shown == 1 ? " " : "; ") << what;
        }
        changed << "\n";
    }
    std::ofstream notCounted(m_run + "/NotCounted.txt");
    for (size_t i = 0; i < m_notCounted.size() && i < kShownNotCounted; ++i) notCounted << "  " << m_notCounted[i] << "\n";
    if (m_notCounted.size() > kShownNotCounted) notCounted << "  and " << m_notCounted.size() - kShownNotCounted << " more\n";
    if (m_others.Seen() && !m_notCounted.empty()) notCounted << "  (another run: " << m_others.Example() << ")\n";
    return m_changed.empty();
}
