#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "Globals.h"
#include "LogFixture.h"
#include "Util.h"

namespace {
using namespace std::string_literals;

class GlobalsLog : public LogFixture {
protected:
    // The message parts of the file's lines, without the prefix.
    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        const std::string text = LogText();
        size_t start = 0;
        while (start < text.size()) {
            auto end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            const auto close = line.find("] ");
            messages.push_back(close == std::string::npos ? line : line.substr(close + 2));
            start = end + 2;
        }
        return messages;
    }
};

TEST_F(GlobalsLog, LineFormatWithAndWithoutRole) {
    Globals::LogMessage("first");
    Globals::Role() = "Control Panel";
    Globals::LogMessage("second");
    Globals::LogMessage("third", true);
    Globals::LogGUIEvent("Button OK");
    const std::string pid = std::to_string(::getpid());
    const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )";
    const std::regex expected(stamp + R"(\[Server )" + pid + R"(\] first\r\n)" +  //
                              stamp + R"(\[Server Control Panel )" + pid + R"(\] second\r\n)" +
                              stamp + R"(\[Server )" + pid + R"(\] third\r\n)" +  //
                              stamp + R"(\[Server Control Panel )" + pid + R"(\] \[GUI\] Button OK\r\n)");
    EXPECT_TRUE(std::regex_match(LogText(), expected)) << LogText();
}

TEST_F(GlobalsLog, EveryMessageIsOneLine) {
    // Control characters are written escaped, NUL included, bytes that are
    // not UTF-8 become U+FFFD; only a multi-line message keeps its CR LF pairs.
    struct Case {
        std::string message;
        bool multiline;
        std::string written;
    };
    const Case cases[] = {
        {"a\0b\r\nc\x01"s, false, "a\\x00b\\r\\nc\\x01"},
        {"name\n2026-01-01 00:00:00 [Server Service 1] forged", false,
         "name\\n2026-01-01 00:00:00 [Server Service 1] forged"},
        {"tab\tdel\x7F esc\x1B", false, "tab\\tdel\\x7F esc\\x1B"},
        {"bad \xC3\x28 and \xFF end", false, "bad \xEF\xBF\xBD( and \xEF\xBF\xBD end"},
        {"\xC5\x81ukasz DOMAIN\\user", false, "\xC5\x81ukasz DOMAIN\\user"},
        {"Error 1\r\n\r\nwhat\nand\r", true, "Error 1\r\n\r\nwhat\\nand\\r"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(LogPath());
        if (c.multiline)
            Globals::LogMultilineMessage(c.message);
        else
            Globals::LogMessage(c.message);
        const std::string text = LogText();
        EXPECT_TRUE(Util::EndsWith(text, "] " + c.written + "\r\n")) << text;
    }
}

TEST_F(GlobalsLog, AFileRenamedOrTrimmedUnderTheLogIsSeen) {
    Globals::LogMessage("first");
    std::filesystem::rename(LogPath(), LogPath() + ".1");  // a rotation
    Globals::LogMessage("second");
    EXPECT_EQ(Messages(), std::vector<std::string>{"second"});
    EXPECT_TRUE(Util::EndsWith(ReadFileText(LogPath() + ".1"), "] first\r\n"));
    // Another process trims the file in place: the next line follows what it kept.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        WriteFileText(LogPath(), std::string(3000, 'x') + "\r\nkept\r\n");
        Globals::TrimLogFile(100, 2048);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    Globals::LogMessage("third");
    const auto messages = Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front(), "kept");
    EXPECT_EQ(messages.back(), "third");
    EXPECT_EQ(LogText().find('x'), std::string::npos);
}

TEST_F(GlobalsLog, EachLineNamesTheProcessThatWroteItAlsoAfterAFork) {
    // The parent has written (and so knows its id) before the fork.
    Globals::LogMessage("parent");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Globals::LogMessage("child");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    Globals::LogMessage("parent again");
    const std::string text = LogText();
    for (const auto& [pid, message] : std::vector<std::pair<pid_t, std::string>>{
             {::getpid(), "parent"}, {child, "child"}, {::getpid(), "parent again"}})
        EXPECT_NE(text.find(" " + std::to_string(pid) + "] " + message + "\r\n"), std::string::npos) << text;
}

TEST_F(GlobalsLog, TheLogIsTrimmedAsItGrows) {
    // However fast lines come, the file never passes the trim limit by more
    // than the line that reached it.
    const std::string line(900, 'g');
    bool trimmed = false;
    for (int i = 0; i < 4000; ++i) {
        Globals::LogMessage(std::to_string(i) + " " + line);
        const auto size = std::filesystem::file_size(LogPath());
        ASSERT_LT(size, static_cast<uintmax_t>(Globals::LogTrimMaxBytes)) << "after line " << i;
        trimmed = trimmed || size < 1100000;
    }
    EXPECT_TRUE(trimmed);
    const auto messages = Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Log file trimmed"), messages.end());
    EXPECT_TRUE(std::any_of(messages.end() - 3, messages.end(),
                            [](const std::string& m) { return Util::StartsWith(m, "3999 "); }));
}

TEST_F(GlobalsLog, LinesOfPeersThatHaveNotSaidWhoTheyAreShareOneBudgetAndTheRestIsCounted) {
    const std::string line(1000, 'u');
    {
        Globals::PeerLogScope peer;
        for (int i = 0; i < 2000; ++i) Globals::LogMessage("peer " + line);
        // Within a named peer's scope an unnamed one charges that peer.
        Globals::PeerLogScope named("10.0.0.9");
        Globals::PeerLogScope unnamed;
        Globals::LogMessage("named peer");
    }
    const auto size = std::filesystem::file_size(LogPath());
    EXPECT_LE(size, Globals::PeerLogBytesPerMinute + 4096);
    EXPECT_GT(size, Globals::PeerLogBytesPerMinute / 2);
    // Lines outside the scope are never held back; the count waits for the
    // minute's end, or for a service that stops.
    Globals::LogMessage("service line");
    Globals::FlushSuppressedLines();
    auto messages = Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], "named peer");
    EXPECT_EQ(messages.back(), "service line");
    Globals::FlushSuppressedLines(true);
    messages = Messages();
    const std::string suffix = " similar lines suppressed (peers that have not logged in)";
    const std::string summary = messages.back();
    EXPECT_TRUE(Util::StartsWith(summary, "Warning: ")) << summary;
    EXPECT_TRUE(Util::EndsWith(summary, suffix)) << summary;
    // Every peer line is either written or counted.
    long accounted = 0;
    for (const auto& m : messages) {
        if (Util::StartsWith(m, "peer ")) ++accounted;
        if (Util::EndsWith(m, suffix)) accounted += std::stol(m.substr(9));
    }
    EXPECT_EQ(accounted, 2000);
    Globals::FlushSuppressedLines(true);  // nothing left to report
    EXPECT_EQ(Messages().size(), messages.size());
}

TEST_F(GlobalsLog, EachNamedPeerHasItsOwnLineBudgetAndWhatItLostIsToldAtTheEnd) {
    const int64_t flood = Globals::PeerLogLinesPerMinute + 500;
    EXPECT_EXIT(
        {
            {
                Globals::PeerLogScope peer("uid 5001");
                for (int64_t i = 0; i < flood; ++i) Globals::LogMessage("flood " + std::to_string(i));
            }
            {
                Globals::PeerLogScope other("uid 5002");
                Globals::LogMessage("other peer");
            }
            Globals::LogMessage("service line");
            // Within the minute the count waits for its end (or the exit).
            Globals::FlushSuppressedLines();
            Globals::LogMessage("before exit");
            Globals::Terminate(0);
        },
        ::testing::ExitedWithCode(0), "");
    const auto messages = Messages();
    const auto flooded = std::count_if(messages.begin(), messages.end(),
                                       [](const std::string& m) { return Util::StartsWith(m, "flood "); });
    EXPECT_EQ(flooded, Globals::PeerLogLinesPerMinute);
    const auto at = [&](const std::string& m) { return std::find(messages.begin(), messages.end(), m); };
    EXPECT_NE(at("other peer"), messages.end());
    EXPECT_NE(at("service line"), messages.end());
    const auto count = at("500 lines from uid 5001 not written");
    ASSERT_NE(count, messages.end()) << LogText().substr(LogText().size() - 500);
    EXPECT_GT(count, at("before exit"));
}

TEST_F(GlobalsLog, TrimKeepsTheStartUpLinesOfThisProcessOnce) {
    // Wherever the start-up lines lie, before the kept part, across its
    // start or within it, the trimmed file holds each of them once: at the
    // top or where they were; of a start-up longer than is kept of it, its
    // warnings and its last line.
    struct Case {
        const char* name;
        size_t before;  // bytes of older lines before the start
        size_t block;   // bytes of start-up lines between its first line and its warning
        size_t after;   // bytes of lines after it
        bool atTop;
    };
    const Case cases[] = {
        {"cut by the trim", 100000, 0, 1600000, true},
        {"within the kept part", 700000, 0, 900000, false},
        {"cut within them", 600000, 20000, 1038576, true},
        {"longer than is kept of them", 100000, Globals::StartupLinesMaxBytes + 20000, 1600000, true},
    };
    const std::string filler = std::string(98, '.') + "\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string old;
        while (old.size() < c.before) old += filler;
        WriteFileText(LogPath(), old);
        Globals::BeginStartupLines();
        Globals::LogMessage("Initializing service");
        for (size_t n = 0, written = 0; written < c.block; ++n, written += 100)
            Globals::LogMessage("start-up line " + std::to_string(n) + " " + std::string(40, 's'));
        Globals::LogMessage("Warning: a warning of the start-up");
        Globals::LogMessage("Service started");
        Globals::EndStartupLines();
        std::string later;
        while (later.size() < c.after) later += filler;
        WriteFileText(LogPath(), ReadFileText(LogPath()) + later);
        // Past the limit: this line trims the file.
        Globals::LogMessage("last line");
        const auto messages = Messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(), "Log file trimmed"), messages.end());
        for (const char* line : {"Initializing service", "Warning: a warning of the start-up", "Service started"})
            EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << line;
        std::set<std::string> startupLines;
        for (const auto& m : messages) {
            if (Util::StartsWith(m, "start-up line ")) {
                EXPECT_TRUE(startupLines.insert(m).second) << m << " twice";
            }
        }
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages[0] == "Initializing service", c.atTop) << messages[0];
        EXPECT_NE(std::find(messages.begin(), messages.end(), "last line"), messages.end());
        EXPECT_LE(LogText().size(), 1048576u + 2 * Globals::StartupLinesMaxBytes + 1000);
    }
    // Later tests of this process start without start-up lines.
    Globals::ForgetStartupLines();
}

TEST_F(GlobalsLog, DefaultPathIsBesideTheExecutable) {
    Globals::SetLogFilePath("");
    EXPECT_EQ(Globals::LogFilePath(), Util::AppPath() + "test_common_foundation.log");
}

TEST_F(GlobalsLog, TrimLeavesAFileBelowTheLimit) {
    const std::string content = std::string(1572861, 'x') + "\r\n";
    WriteFileText(LogPath(), content);
    EXPECT_FALSE(Globals::TrimLogFile(1048576, 1572864));
    EXPECT_EQ(LogText(), content);
    std::filesystem::remove(LogPath());
    EXPECT_FALSE(Globals::TrimLogFile(1048576, 1572864));
}

TEST_F(GlobalsLog, TrimKeepsWholeLinesOfTheLastMegabyte) {
    // 1572864 bytes: lines of 100 bytes, numbered.
    std::string content;
    for (int i = 0; content.size() < 1572864; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line += std::string(98 - line.size(), '.') + "\r\n";
        content += line;
    }
    content.resize(1572864);
    WriteFileText(LogPath(), content);
    ASSERT_TRUE(Globals::TrimLogFile(1048576, 1572864));
    const std::string tail = content.substr(1572864 - 1048576);
    const std::string expectedStart = tail.substr(tail.find("\r\n") + 2);
    const std::string text = LogText();
    ASSERT_TRUE(Util::StartsWith(text, expectedStart));
    EXPECT_LE(text.size(), 1048576u + 200);
    const auto messages = Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], "Trimming log file");
    EXPECT_EQ(messages.back(), "Log file trimmed");
}

TEST_F(GlobalsLog, TrimCutsALongLineThatStraddlesTheCutWhole) {
    // A line of 300 KiB runs across the cut: the kept text starts after it.
    const std::string before(1572864 - 1048576 - 1000, 'a');
    const std::string longLine = std::string(300 * 1024, 'b') + "\r\n";
    std::string after;
    while (before.size() + longLine.size() + after.size() < 1572864) after += "kept line\r\n";
    WriteFileText(LogPath(), before + longLine + after);
    ASSERT_TRUE(Globals::TrimLogFile(1048576, 1572864));
    const std::string text = LogText();
    EXPECT_TRUE(Util::StartsWith(text, after)) << text.substr(0, 40);
    EXPECT_EQ(text.find('b'), std::string::npos);
}

TEST_F(GlobalsLog, TrimEmptiesAFileWithoutLineBreaks) {
    WriteFileText(LogPath(), std::string(1572864, 'x'));
    ASSERT_TRUE(Globals::TrimLogFile(1048576, 1572864));
    EXPECT_EQ(Messages(), std::vector<std::string>{"Log file trimmed"});
}

TEST_F(GlobalsLog, TrimLosesNoLineThatAnotherProcessAppends) {
    // A child appends numbered lines while this process trims as often as it
    // can; the child's numbers in the file must run without a gap to the end.
    constexpr int Lines = 4000;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < Lines; ++i) Globals::LogMessage("child " + std::to_string(i));
        ::_exit(0);
    }
    int trims = 0;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (Globals::TrimLogFile(1024, 2048)) ++trims;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_GT(trims, 0);
    int expected = -1;
    for (const auto& message : Messages()) {
        if (!Util::StartsWith(message, "child ")) continue;
        const int number = std::stoi(message.substr(6));
        if (expected >= 0) {
            ASSERT_EQ(number, expected) << "line lost";
        }
        expected = number + 1;
    }
    EXPECT_EQ(expected, Lines);
}

TEST_F(GlobalsLog, ProtocolTrace) {
    struct Case {
        std::string data;
        bool outgoing;
        std::string peer;
        std::string expected;
    };
    const std::string longText(5000, 'p');
    const std::string fileData = "FILE_UPLOAD\0FILE_DATA\0"s + std::string(9000, '\xAB');
    const std::string binary = "\0PING\0\x01"s;
    const Case cases[] = {
        {"\0HELLO\0QAV\0CLIENT"s, true, "WS1", "WS1: --> \\x00HELLO\\x00QAV\\x00CLIENT"},
        {"\0PONG\0"s, false, "", "<-- \\x00PONG\\x00"},
        {longText, false, "", "<-- " + longText.substr(0, 1024) + " [...]"},
        {fileData, true, "x", "x: --> FILE_UPLOAD\\x00FILE_DATA\\x00[...]"},
        {binary, false, "", "<-- " + Util::HexDumpString(binary)},
        {"\0CONNECT\0\xC5\x81ukasz"s, false, "", "<-- " + Util::HexDumpString("\0CONNECT\0\xC5\x81ukasz"s)},
        // A line break from a peer cannot start a line of its own.
        {"\0GENERAL_ERROR\0a\r\nb"s, false, "", "<-- \\x00GENERAL_ERROR\\x00a\\r\\nb"},
        // The login token is a secret: masked, whatever follows.
        {"\0LOGIN\0"s + std::string(32, 'T') + "\0{uuid}\0PC"s, false, "", "<-- \\x00LOGIN\\x00********\\x00{uuid}\\x00PC"},
        {"c\0login\0secret"s, true, "#1", "#1: --> c\\x00login\\x00********"},
        {"\0 Login \0secret"s, false, "", "<-- \\x00 Login \\x00********"},
        {"\0LOGIN\0"s + std::string(40, 'T') + "\0\x01"s, false, "",
         "<-- " + Util::HexDumpString("\0LOGIN\0********\0\x01"s)},
        {std::string(2000, '\x01'), false, "", "<-- " + Util::HexDumpString(std::string(1024, '\x01')) + " [...]"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(LogPath());
        Globals::MaybeLogProtocolData(c.data, c.outgoing, c.peer);
        const auto messages = Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], c.expected);
    }
}

// A peer's trace past its budget is held back before its label is made: the
// label is written for each line that is written and for no other.
TEST_F(GlobalsLog, AProtocolTraceLabelIsMadeOnlyForALineWritten) {
    int64_t labels = 0;
    const auto label = [&labels](std::string& line) {
        ++labels;
        line += "#7[10.0.0.7]";
    };
    {
        Globals::PeerLogScope peer("10.0.0.7");
        // Twice a minute's lines: a minute that ends meanwhile still holds some back.
        for (int64_t i = 0; i < 2 * Globals::PeerLogLinesPerMinute; ++i)
            Globals::MaybeLogProtocolDataLabelled("\0PING\0"s + std::to_string(i), i % 2 == 0, label);
    }
    const auto messages = Messages();
    const auto traced = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
        return Util::StartsWith(m, "#7[10.0.0.7]: --> \\x00PING\\x00") ||
               Util::StartsWith(m, "#7[10.0.0.7]: <-- \\x00PING\\x00");
    });
    EXPECT_GT(traced, 0);
    EXPECT_LT(traced, 2 * Globals::PeerLogLinesPerMinute) << "the trace's budget held none back";
    EXPECT_EQ(labels, traced);
    // Every line held back is counted all the same.
    Globals::FlushSuppressedLines(true);
    EXPECT_EQ(Messages().back(), std::to_string(2 * Globals::PeerLogLinesPerMinute - traced) + " lines from 10.0.0.7 not written");
}

TEST_F(GlobalsLog, TerminateLogsRunsTheHookAndExits) {
    const std::string marker = m_dir / "closed";
    EXPECT_EXIT(
        {
            Globals::Role() = "Service";
            Globals::Hooks().Globals_Terminate = [marker] { WriteFileText(marker, "yes"); };
            Globals::Terminate(3);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(Messages(), std::vector<std::string>{"Terminating with return value #3"});
    EXPECT_NE(LogText().find("[Server Service "), std::string::npos);
    EXPECT_EQ(ReadFileText(marker), "yes");
}

TEST_F(GlobalsLog, QuietTerminateWritesNothingAndSkipsTheHook) {
    const std::string marker = m_dir / "closed";
    EXPECT_EXIT(
        {
            Globals::Hooks().Globals_Terminate = [marker] { WriteFileText(marker, "yes"); };
            Globals::Terminate(1, false, true);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(LogText(), "");
    EXPECT_FALSE(std::filesystem::exists(marker));
}
}  // namespace
