// The root helper that one sudo starts for a connection: each program's
// answer exactly as it wrote it, however many run and whatever they write;
// a password sudo left unread never taken for a request; the helper and its
// folder gone when the session ends. Run here, as root, through a stand-in
// connection that starts the command line on this machine (sudo is left out:
// the helper then finds the password on its input, as it does behind a rule
// that asks for none).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "RemoteErrors.h"
#include "RootSession.h"
#include "support/ChildProcess.h"
#include "support/TestProcess.h"

namespace fs = std::filesystem;

namespace {
// A program of this machine with its three streams on pipes.
class LocalConversation : public RemoteConversation {
public:
    // Returns early with the three descriptors still at -1 when a pipe cannot be made, so nothing
    // is started. The pipes are close-on-exec: the program keeps just the copies dup2 puts on 0, 1
    // and 2, and holds no spare write end that would keep its own input from ending.
    explicit LocalConversation(const std::vector<std::string>& argv) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            // Runs in the child. The pointers refer to the strings of argv, which the fork copied
            // and which stay put until execvp replaces the process; execvp needs the null at the
            // end. A program that cannot be started leaves with 127, as a shell would report it.
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The parent closed the program's ends just before. If it kept out[1] or err[1] open, Read
        // would never see the end of either stream.
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
    }
    // The input is closed before the wait in ExitStatus: a program still reading its input sees
    // the end and can leave, where the other order would wait for it for ever.
    ~LocalConversation() override {
        CloseInput();
        ::close(m_out);
        ::close(m_err);
        ExitStatus();
    }
    // A pipe may take less than was offered, so the rest is sent in further rounds. An empty
    // string sends nothing and answers 0.
    int32_t Write(const std::string& bytes) override {
        size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(m_in, bytes.data() + written, bytes.size() - written);
            if (n <= 0) return RemoteErrors::ConnectionAborted;
            written += static_cast<size_t>(n);
        }
        return 0;
    }
    // Setting m_in to -1 makes a second call harmless. The destructor calls this again after a
    // session has already closed the input, and the number could belong to another file by then.
    void CloseInput() override {
        if (m_in >= 0) ::close(m_in);
        m_in = -1;
    }
    // Waits at most 50 ms and then answers 0 even when nothing came, so the caller has to keep
    // calling until ended is true. A stream that has ended is passed as -1, which poll ignores;
    // otherwise its hang-up would make each call return at once.
    int32_t Read(std::string& out, std::string& err, bool& ended) override {
        pollfd fds[2] = {{m_outOpen ? m_out : -1, POLLIN, 0}, {m_errOpen ? m_err : -1, POLLIN, 0}};
        ::poll(fds, 2, 50);
        ReadFrom(fds[0], m_out, out, m_outOpen);
        ReadFrom(fds[1], m_err, err, m_errOpen);
        ended = !m_outOpen && !m_errOpen;
        return 0;
    }
    // Waits for the program the first time and keeps the result, because a process can be waited
    // for just once. A program killed by a signal gives -1 here, as does one that was never
    // started.
    int ExitStatus() override {
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_pid = -1;
        }
        return m_status;
    }

private:
    // A hang-up counts as readable: the pipe may still hold bytes, and it takes a read that
    // returns 0 to learn that the stream is finished. At most 64 KiB are taken in one call.
    static void ReadFrom(const pollfd& polled, int fd, std::string& to, bool& open) {
        if (!open || !(polled.revents & (POLLIN | POLLHUP))) return;
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) open = false;
        else to.append(buffer, static_cast<size_t>(n));
    }

    pid_t m_pid = -1;
    int m_in = -1, m_out = -1, m_err = -1;
    bool m_outOpen = true, m_errOpen = true;
    int m_status = -1;
};

// Only Converse does real work. The other calls answer with errors, so a session that tried to go
// through one of them would fail the tests.
class LocalShell : public RemoteShell {
public:
    int32_t Execute(const std::vector<std::string>&, const std::string&, CommandResult&) override {
        return RemoteErrors::ConnectionAborted;
    }
    int32_t Stat(const std::string&, RemoteFileInfo&) override { return RemoteErrors::FileNotFound; }
    int32_t ReadAt(const std::string&, uint64_t, size_t, std::string&) override { return RemoteErrors::FileNotFound; }
    int32_t Upload(const std::string&, const std::string&, uint32_t) override { return RemoteErrors::AccessDenied; }
    int32_t Converse(const std::vector<std::string>& argv, std::unique_ptr<RemoteConversation>& conversation) override {
        conversation = std::make_unique<LocalConversation>(argv);
        return 0;
    }
};

constexpr const char* Marker = "tessaly-session-test";

// A process that has ended but has not been waited for still has its folder in /proc, so this
// turns false only once it has been reaped.
bool ProcessRuns(pid_t pid) {
    std::error_code ignored;
    return fs::exists("/proc/" + std::to_string(pid), ignored);
}
}  // namespace

TEST(RootSessionTest, EachProgramsAnswerComesBackExactlyAndAnUnreadPasswordIsNoRequest) {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper answers only when it runs as root";
    struct Case {
        std::vector<std::string> Argv;
        int Status;
        std::string Out;
        std::string Err;
    };
    // printf receives a backslash and a zero and writes a real NUL, which is why that expected
    // text is built with its length, 3. The shell that kills itself is reported as 128 + 9 = 137.
    // The megabyte of zeros is far more than a pipe holds at once.
    const Case cases[] = {
        {{"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\n", "err\n"},
        {{"/usr/bin/printf", "a\\0b"}, 0, std::string("a\0b", 3), ""},
        {{"/usr/bin/printf", "%s", "no line end"}, 0, "no line end", ""},
        {{"/usr/bin/printf", "[%s]", "", " two  words ", "$(id)", "line\nbreak", "'\"\\", "7"},
         0, "[][ two  words ][$(id)][line\nbreak]['\"\\][7]", ""},
        // A program that reads its input finds none, and the next request stays whole.
        {{"/bin/cat"}, 0, "", ""},
        {{"/usr/bin/head", "-c", "1048576", "/dev/zero"}, 0, std::string(1048576, '\0'), ""},
        {{"/bin/sh", "-c", "kill -KILL $$"}, 137, "", ""},
        {{"/bin/sh", "-c", "exit 1"}, 1, "", ""},
    };
    LocalShell shell;
    RootSession session;
    CommandResult failed;
    // A password that looks like a request's first word.
    ASSERT_EQ(session.Start(shell, RootSession::HelperCommand(Marker), "1", Marker, failed), RootSession::Outcome::Ready)
        << failed.Stderr;
    // The cases share one session, so bytes left over from one answer would show up in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Argv.back());
        CommandResult result;
        // Run answers 0 whenever the helper delivered a result; how the program itself fared is in
        // ExitStatus.
        ASSERT_EQ(session.Run(c.Argv, result), 0);
        EXPECT_EQ(result.ExitStatus, c.Status);
        // Compared inside EXPECT_TRUE so that a failure prints the size and the first 80 bytes
        // instead of a megabyte.
        EXPECT_TRUE(result.Stdout == c.Out) << result.Stdout.size() << " bytes: " << result.Stdout.substr(0, 80);
        EXPECT_EQ(result.Stderr, c.Err);
    }
    // A program that does not exist is an ordinary result with status 127 and its path on the
    // error stream, not a failure of the session.
    CommandResult missing;
    ASSERT_EQ(session.Run({"/nonexistent/program"}, missing), 0);
    EXPECT_EQ(missing.ExitStatus, 127);
    EXPECT_NE(missing.Stderr.find("/nonexistent/program"), std::string::npos);
    CommandResult refused;
    // An argument of a program ends at its first NUL, so this vector could not arrive whole. It is
    // refused, and the session stays usable.
    EXPECT_EQ(session.Run({"/bin/echo", std::string("nul\0inside", 10)}, refused), RemoteErrors::InvalidParameter);
    EXPECT_TRUE(session.IsReady());
}

TEST(RootSessionTest, TheHelperAndItsFolderGoWhenTheSessionEnds) {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper answers only when it runs as root";
    LocalShell shell;
    RootSession session;
    CommandResult failed;
    ASSERT_EQ(session.Start(shell, RootSession::HelperCommand(Marker), "", Marker, failed), RootSession::Outcome::Ready);
    CommandResult where;
    // The shell's parent is the helper, and descriptor 1 of readlink is the file in which the
    // helper collects the output; that file lies in the helper's folder.
    ASSERT_EQ(session.Run({"/bin/sh", "-c", "echo $PPID; readlink /proc/self/fd/1"}, where), 0);
    const auto lineEnd = where.Stdout.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << where.Stdout;
    const pid_t helper = static_cast<pid_t>(std::stol(where.Stdout.substr(0, lineEnd)));
    // For "4711\n/tmp/x/out\n" the first line ends at 4 and the size is 16, so the path is the 16
    // - 4 - 2 = 10 characters from 5 on, without the last line end. Its parent is /tmp/x.
    const std::string folder = fs::path(where.Stdout.substr(lineEnd + 1, where.Stdout.size() - lineEnd - 2)).parent_path();
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    CommandResult again;
    ASSERT_EQ(session.Run({"/bin/sh", "-c", "echo $PPID"}, again), 0);
    EXPECT_EQ(again.Stdout, std::to_string(helper) + "\n") << "one helper serves every program";

    session.End();
    EXPECT_FALSE(session.IsReady());
    // The helper ends on its own time after End, so the test waits for it first and looks for the
    // folder afterwards.
    EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(helper); }, std::chrono::seconds(10)));
    EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_EQ(session.Run({"/bin/true"}, again), RemoteErrors::ConnectionAborted);
}

TEST(RootSessionTest, AHelperNotRunningAsRootOrAProgramThatEndsFirstStartsNoSession) {
    if (::geteuid() != 0) GTEST_SKIP() << "setpriv needs root";
    struct Case {
        std::vector<std::string> CommandLine;
        RootSession::Outcome Outcome;
        std::string Stderr;
    };
    // The second program reads its input to the end before it writes "refused" and leaves, so that
    // text can arrive only if Start closes the input. Both error lines, from before and after that
    // point, have to be kept.
    const Case cases[] = {
        {AsNobody(RootSession::HelperCommand(Marker)), RootSession::Outcome::Unavailable, ""},
        {{"/bin/sh", "-c", "echo 'Sorry, try again.' >&2; cat >/dev/null; echo refused >&2; exit 1"},
         RootSession::Outcome::Ended, "Sorry, try again.\nrefused\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.CommandLine.back());
        LocalShell shell;
        RootSession session;
        CommandResult failed;
        EXPECT_EQ(session.Start(shell, c.CommandLine, "secret", Marker, failed), c.Outcome);
        EXPECT_FALSE(session.IsReady());
        EXPECT_EQ(failed.Stderr, c.Stderr);
        // The exit status is compared just for the program that ended by itself; for the helper
        // without root rights the outcome and the empty error text are what counts.
        if (c.Outcome == RootSession::Outcome::Ended) {
            EXPECT_EQ(failed.ExitStatus, 1);
        }
    }
}
