/*
 * Checks the text helpers of Util, largely with tables of inputs and expected results: prefixes,
 * hex dumps, UTF-8 repair, durations in words, HTML turned into plain text, and command lines. The
 * command line tests belong together: GetParam picks one parameter by its index, RemoveFirstParam
 * cuts the first one off, and JoinCommandLine has to quote so that GetParam finds each argument
 * again.
 */
#include <gtest/gtest.h>

#include "LogFixture.h"
#include "Util.h"

namespace {
class UtilText : public LogFixture {};

TEST_F(UtilText, StartsEndsWith) {
    EXPECT_TRUE(Util::StartsWith("FILE_UPLOAD", "FILE"));
    EXPECT_TRUE(Util::StartsWith("abc", ""));
    EXPECT_FALSE(Util::StartsWith("abc", "A"));
    EXPECT_FALSE(Util::StartsWith("ab", "abc"));
    EXPECT_TRUE(Util::EndsWith("abc", "bc"));
    EXPECT_TRUE(Util::EndsWith("abc", ""));
    EXPECT_FALSE(Util::EndsWith("abc", "Bc"));
}

TEST_F(UtilText, NonPrintableAndDumps) {
    // NUL, CR and LF count as printable here, since messages are framed with NULs; a tab, DEL and
    // bytes above 127 do not.
    EXPECT_FALSE(Util::ContainsNonPrintableCharacters(std::string("\0HELLO\0a\r\nb", 11)));
    EXPECT_TRUE(Util::ContainsNonPrintableCharacters("a\tb"));
    EXPECT_TRUE(Util::ContainsNonPrintableCharacters("\x7F"));
    EXPECT_TRUE(Util::ContainsNonPrintableCharacters("\xC5\x81ukasz"));
    EXPECT_EQ(Util::HexDumpString("AB"), "41 00 42 00");
    // Each character is dumped as two bytes, low byte first, which takes six places with the
    // blanks. The last blank is left out, so two characters give 11. HexDumpBytes writes one byte
    // for each character instead.
    EXPECT_EQ(Util::HexDumpString("\x01\xFF").size(), 6u * 2 - 1);
    EXPECT_EQ(Util::HexDumpString("\x01\xFF"), "01 00 FF 00");
    EXPECT_EQ(Util::HexDumpBytes("AB\x01"), "41 42 01");
    EXPECT_EQ(Util::HexDumpIfNonPrintable("plain text"), "plain text");
    EXPECT_EQ(Util::HexDumpIfNonPrintable("a\x01"), "61 00 01 00");
    EXPECT_EQ(Util::LongToHexString(255), "0x000000FF");
    EXPECT_EQ(Util::LongToHexString(-1), "0xFFFFFFFF");
    EXPECT_EQ(Util::LongToHexString(static_cast<int32_t>(0x800427E1)), "0x800427E1");
}

TEST_F(UtilText, TextMadeValidUtf8WhereItLiesIsToValidUtf8sAndValidTextKeepsItsRoom) {
    const std::string texts[] = {
        "plain ASCII text longer than a string's own room",
        "\xC5\x81ukasz \xE2\x82\xAC and more to leave the string's own room",
        "cut \xE2\x82",
        "overlong \xC0\xAF, a surrogate \xED\xA0\x80, past U+10FFFF \xF4\x90\x80\x80",
        "",
    };
    for (const std::string& text : texts) {
        std::string made = text;
        const char* room = made.data();
        Util::MakeValidUtf8(made);
        EXPECT_EQ(made, Util::ToValidUtf8(text)) << Util::EscapeForLog(text);
        // Only text that was valid already is held to its old buffer; a repaired one may change
        // its length and move.
        if (made == text) {
            EXPECT_EQ(made.data(), room) << Util::EscapeForLog(text);
        }
    }
}

TEST_F(UtilText, SecondsToString) {
    struct Case {
        int32_t value;
        bool daysOnly;
        bool ms;
        const char* expected;
    };
    // Units that are zero are left out, "and" stands before the last one, and a minus sign appears
    // once in front: -65 is "-1 minute and 5 seconds". With ms the value counts milliseconds, so
    // 1500 is 1 second and 500 milliseconds. With daysOnly anything below a day is dropped but the
    // days are named even when zero, as in "2 weeks and 0 days".
    const Case cases[] = {
        {3725, false, false, "1 hour, 2 minutes and 5 seconds"},
        {0, false, false, "0 seconds"},
        {90061, false, false, "1 day, 1 hour, 1 minute and 1 second"},
        {-65, false, false, "-1 minute and 5 seconds"},
        {1500, false, true, "1 second and 500 milliseconds"},
        {0, false, true, "0 milliseconds"},
        {60000, false, true, "1 minute"},
        {7200, false, false, "2 hours"},
        {86400 * 15 + 3600, false, false, "2 weeks, 1 day and 1 hour"},
        {86400 * 14, true, false, "2 weeks and 0 days"},
        {3600, true, false, "0 days"},
        {86400 * 3, true, false, "3 days"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Util::SecondsToString(c.value, c.daysOnly, c.ms), c.expected) << c.value;
    }
}

TEST_F(UtilText, DeHTML) {
    EXPECT_EQ(Util::DeHTML("Hello<br>World&amp;co"), "Hello\r\nWorld&co");
    EXPECT_EQ(Util::DeHTML("<p>a</p><p>b</p>"), "a\r\n\r\nb");
    // The second argument asks for a single line: breaks and paragraph ends become one blank.
    EXPECT_EQ(Util::DeHTML("<p>a</p><p>b</p>", true), "a b");
    EXPECT_EQ(Util::DeHTML("Hello<br>World", true), "Hello World");
    EXPECT_EQ(Util::DeHTML("a <b>bold</b>\tand\r\n<i>x</i>"), "a bold and x");
    // A > inside a quoted attribute does not end the tag, and the < and > that come from entities
    // stay in the text instead of being taken for a tag.
    EXPECT_EQ(Util::DeHTML("<a href=\"x>y\">link</a> &lt;&gt;&quot;&nbsp;z"), "link <>\" z");
    EXPECT_EQ(Util::DeHTML("x<BR >y"), "x\r\ny");
}

TEST_F(UtilText, DeHTMLWithoutClosingBracketIsReportedAndEmpty) {
    // The < opens a tag that never ends; the whole text is given up, even the part before it.
    EXPECT_EQ(Util::DeHTML("a < b"), "");
    EXPECT_NE(LogText().find("Error 0x00000005 from Util.DeHTML\r\n"), std::string::npos);
}

TEST_F(UtilText, CommandLineTokenizer) {
    struct Case {
        const char* line;
        int index;
        const char* expected;
    };
    // Blanks at both ends are ignored, but inside the line each single blank separates, so "a  b"
    // has an empty parameter 1. Within quotes a doubled quote stands for one. A quote also ends
    // the word before it and a closing quote ends its own parameter, so a"b c" is two parameters
    // without a blank between them. An index past the end gives an empty text.
    const Case cases[] = {
        {"a b \"c d\"", 2, "c d"},
        {"a b \"c d\"", 0, "a"},
        {"a b \"c d\"", 3, ""},
        {"a  b", 1, ""},
        {"a  b", 2, "b"},
        {"  -service_mode  ", 0, "-service_mode"},
        {"\"say \"\"hi\"\"\" next", 0, "say \"hi\""},
        {"\"say \"\"hi\"\"\" next", 1, "next"},
        {"a\"b c\"", 0, "a"},
        {"a\"b c\"", 1, "b c"},
        {"\"x\"y", 1, "y"},
        {"-start_frontend 12 \"My Frontend", 2, "My Frontend"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Util::GetParam(c.line, c.index), c.expected) << c.line << " @" << c.index;
    }
    EXPECT_EQ(Util::GetFirstParam("\"/opt/Access Tessaly/QAVClient\" -service_helper"), "/opt/Access Tessaly/QAVClient");
}

TEST_F(UtilText, RemoveFirstParam) {
    std::string line = "  \"/opt/Access Tessaly/QAVServer\" -a -b ";
    EXPECT_EQ(Util::RemoveFirstParam(line), "-a -b");
    // The caller's line is trimmed at both ends but keeps its first parameter; the rest is only in
    // the return value.
    EXPECT_EQ(line, "\"/opt/Access Tessaly/QAVServer\" -a -b");
    std::string single = "word";
    EXPECT_EQ(Util::RemoveFirstParam(single), "");
    std::string glued = "abc\"d e\" f";
    EXPECT_EQ(Util::RemoveFirstParam(glued), "\"d e\" f");
    std::string twoBlanks = "a  b";
    // Just one blank goes with the removed parameter, so the second is still there.
    EXPECT_EQ(Util::RemoveFirstParam(twoBlanks), " b");
}

TEST_F(UtilText, JoinedCommandLineSplitsBack) {
    const std::vector<std::vector<std::string>> argvs = {
        {"/usr/bin/QAVClient", "-service_helper"},
        {"/opt/Access Tessaly/QAVClient", "-start_frontend", "12", "My \"quoted\" name"},
        {"x", "", "y", "\"", "trailing blank "},
    };
    for (const auto& argv : argvs) {
        // The third list holds what a plain join with blanks would lose: an empty argument, a lone
        // quote and a blank at the end.
        const std::string line = Util::JoinCommandLine(argv);
        for (size_t i = 0; i < argv.size(); ++i) EXPECT_EQ(Util::GetParam(line, static_cast<int>(i)), argv[i]) << line;
        EXPECT_EQ(Util::GetParam(line, static_cast<int>(argv.size())), "");
    }
}
}  // namespace
