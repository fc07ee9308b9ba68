/*
 * Pins down the message format and the helpers around it. A message is context, NUL, command, NUL
 * and data, and the data is itself a list of fields joined by NUL, so SplitMessage and SplitParams
 * undo BuildMessage and JoinParams. Further tests cover 4-byte lengths, small conversions, file
 * reading, checksums and random strings. Several tests read the fixture's LogText to tell a
 * failure that was reported from a call that stayed quiet, and the file tests write below its
 * m_dir.
 */
#include <gtest/gtest.h>

#include <set>

#include "Globals.h"
#include "LogFixture.h"
#include "Util.h"
#include "support/RaisedError.h"

namespace {
using namespace std::string_literals;

class UtilMessage : public LogFixture {};

TEST_F(UtilMessage, BuildAndSplitRoundTrip) {
    EXPECT_EQ(Util::BuildMessage("", "PING", ""), "\0PING\0"s);
    const std::string data = Util::JoinParams({"QAV", "CLIENT", "1.0.0"});
    const std::string message = Util::BuildMessage("ctx", "HELLO", data);
    // An octal escape takes at most three digits, so \0001 is a NUL followed by the digit 1.
    EXPECT_EQ(message, "ctx\0HELLO\0QAV\0CLIENT\0001.0.0"s);
    std::string context, cmd, rest;
    Util::SplitMessage(message, context, cmd, rest);
    EXPECT_EQ(context, "ctx");
    EXPECT_EQ(cmd, "HELLO");
    EXPECT_EQ(rest, data);
    EXPECT_EQ(Util::SplitParams(rest), (std::vector<std::string>{"QAV", "CLIENT", "1.0.0"}));
}

TEST_F(UtilMessage, SplitEdgeCases) {
    struct Case {
        std::string message, context, cmd, data;
    };
    // Without a NUL the whole text is the context. The command is trimmed and put in upper case,
    // the context is not. Only the first two NULs separate: in the last case the NUL after
    // FILE_DATA ends the command, and the three bytes behind it, NULs included, are the data.
    const Case cases[] = {
        {"abc", "abc", "", ""},
        {"\0 hello \0x"s, "", "HELLO", "x"},
        {"c\0cmd"s, "c", "CMD", ""},
        {"c\0cmd\0a\0\0b"s, "c", "CMD", "a\0\0b"s},
        {"FILE_UPLOAD\0FILE_DATA\0\0\xFF\0"s, "FILE_UPLOAD", "FILE_DATA", "\0\xFF\0"s},
    };
    for (const auto& c : cases) {
        // The old values show that each output is overwritten, even when the message has nothing
        // for it.
        std::string context = "old", cmd = "old", data = "old";
        Util::SplitMessage(c.message, context, cmd, data);
        EXPECT_EQ(context, c.context);
        EXPECT_EQ(cmd, c.cmd);
        EXPECT_EQ(data, c.data);
    }
    // An empty text has no fields at all, not one empty field, whereas a NUL at the end does open
    // a last, empty field.
    EXPECT_TRUE(Util::SplitParams("").empty());
    EXPECT_EQ(Util::SplitParams("a\0"s), (std::vector<std::string>{"a", ""}));
}

TEST_F(UtilMessage, AReusedListOfFieldsHoldsEachMessagesFieldsAndNoneOfTheLastOnes) {
    // One list serves message after message, longer and shorter ones in turn.
    const std::string datas[] = {
        "a field longer than a string's own room\0b\0c"s, "x"s, ""s, "\0\0"s, "one\0"s, "p\0q\0r\0s\0t\0u"s, "last"s,
    };
    std::vector<std::string> fields;
    for (const std::string& data : datas) {
        Util::SplitParamsInto(data, fields);
        EXPECT_EQ(fields, Util::SplitParams(data)) << Util::EscapeForLog(data);
        // Joining must give the data back byte for byte, so empty fields count: two NULs alone are
        // three empty fields.
        EXPECT_EQ(Util::JoinParams(fields), data);
    }
}

TEST_F(UtilMessage, NulInContextIsReportedButSent) {
    // Split again, this message would give the context "a", the command "B" and the data "X" with
    // a NUL, which is why a context must not contain one.
    EXPECT_EQ(Util::BuildMessage("a\0b"s, "X", ""), "a\0b\0X\0"s);
    const std::string log = LogText();
    EXPECT_NE(log.find("Error 0x800427E1 from Util.ErrAssert\r\n\r\nAssert failed: context cannot contain null"),
              std::string::npos);
    EXPECT_EQ(log.find("via"), std::string::npos);
}

TEST_F(UtilMessage, TextParametersAreUtf8Bytes) {
    // A name with characters above 255 travels as its UTF-8 bytes, framed like any other.
    const std::string name = "\xC5\x81ukasz \xE2\x82\xAC";
    const std::string message = Util::BuildMessage("", "CONNECT", Util::JoinParams({"UI", name}));
    // The length in front counts bytes, not characters: the name alone is 8 characters but 11
    // bytes. The receiving side reads the first 4 bytes as the length and splits what follows
    // them.
    const std::string frame = Util::LongToString(static_cast<int32_t>(message.size())) + message;
    EXPECT_EQ(Util::StringToLong(frame.substr(0, 4)), static_cast<int32_t>(message.size()));
    std::string context, cmd, data;
    Util::SplitMessage(frame.substr(4), context, cmd, data);
    EXPECT_EQ(cmd, "CONNECT");
    EXPECT_EQ(Util::SplitParams(data).at(1), name);
    EXPECT_EQ(LogText(), "");  // nothing reported
}

TEST_F(UtilMessage, PackingAndLongs) {
    // Two characters are packed into one, so an odd length is filled up with a NUL. The filler
    // stays after unpacking: "abc" comes back as four bytes, while "ab" needs none.
    EXPECT_EQ(Util::WideToNarrow("abc"), "abc\0"s);
    EXPECT_EQ(Util::NarrowToWide(Util::WideToNarrow("abc")), "abc\0"s);
    EXPECT_EQ(Util::WideToNarrow("ab"), "ab");
    // The lowest byte comes first, and negative numbers travel in two's complement, so -1 is four
    // 0xFF bytes.
    EXPECT_EQ(Util::LongToString(1), "\1\0\0\0"s);
    EXPECT_EQ(Util::LongToString(-1), "\xFF\xFF\xFF\xFF"s);
    EXPECT_EQ(Util::StringToLong("\1\0\0\0"s), 1);
    EXPECT_EQ(Util::StringToLong("\xFF\xFF\xFF\xFF"s), -1);
    EXPECT_EQ(Util::StringToLong(Util::LongToString(0x12345678)), 0x12345678);
    // Any length other than 4 is reported in the log and read as 0, so the result alone does not
    // tell a bad length from a real zero.
    EXPECT_EQ(Util::StringToLong("abc"), 0);
    EXPECT_NE(LogText().find("Assert failed: StringToLong: Length must be 4"), std::string::npos);
}

TEST_F(UtilMessage, SmallConversions) {
    EXPECT_EQ(Util::Nz(std::optional<int>{}, 5), 5);
    EXPECT_EQ(Util::Nz(std::optional<int>{3}, 5), 3);
    EXPECT_TRUE(Jet::IsNull(Util::NullIfEmpty("")));
    EXPECT_EQ(Jet::ToText(Util::NullIfEmpty("x")), "x");
    const char* names[] = {"Closing", "Unloaded", "Session Ending", "Task Manager", "MDI Closing", "Owner Closing"};
    // The number is the index into this list, so the order of the names is part of what is
    // checked.
    for (int16_t i = 0; i < 6; ++i) EXPECT_EQ(Util::UnloadModeToString(i), names[i]);
    EXPECT_EQ(Util::UnloadModeToString(9), "Unknown #9");
    EXPECT_EQ(Globals::DestinationLocationToString(1), "USER_PROFILE");
    EXPECT_EQ(Globals::DestinationLocationToString(2), "PROGRAM_FILES");
    EXPECT_EQ(Globals::DestinationLocationToString(3), "CUSTOM");
    // The log must still be empty here, so that the report found below can only come from the
    // invalid location 4. Unlike an unknown unload mode, which gets a text of its own, that one
    // gives an empty text and a report.
    EXPECT_EQ(LogText(), "");
    EXPECT_EQ(Globals::DestinationLocationToString(4), "");
    EXPECT_NE(LogText().find("Assert failed: DestinationLocationToString: Invalid location #4"), std::string::npos);
}

TEST_F(UtilMessage, ReadFromFile) {
    const std::string path = m_dir / "data.bin";
    WriteFileText(path, "a\0b\xFF"s);
    // The second argument limits the size: with it 2 MiB are refused, without it they are read
    // whole. The third chooses how a failure shows: true returns an empty text, false raises the
    // error, 6 for too large, 53 for a missing file and 5 for an empty path.
    EXPECT_EQ(Util::ReadFromFile(path, true, false), "a\0b\xFF"s);
    WriteFileText(path, std::string(2 * 1048576, 'x'));
    EXPECT_EQ(Util::ReadFromFile(path, true, true), "");
    EXPECT_EQ(Util::ReadFromFile(path, false, false).size(), 2u * 1048576);
    EXPECT_EQ(ErrorNumberOf([&] { Util::ReadFromFile(path, true, false); }), 6);
    EXPECT_EQ(ErrorNumberOf([&] { Util::ReadFromFile(m_dir / "missing", false, false); }), 53);
    EXPECT_EQ(ErrorNumberOf([&] { Util::ReadFromFile("", false, false); }), 5);
    EXPECT_EQ(Util::ReadFromFile(m_dir / "missing", false, true), "");
    // 0x35 is 53, the number raised above for the missing file.
    EXPECT_NE(LogText().find("Error 0x00000035 from Util.ReadFromFile\r\n"), std::string::npos);
}

TEST_F(UtilMessage, CheckValue) {
    const auto [leading, trailing] = Globals::CheckValueKeys();
    ASSERT_EQ(leading.size(), 8u);
    ASSERT_EQ(trailing.size(), 8u);
    EXPECT_NE(leading, trailing);
    const std::string text = "DOMAIN\\user\0/usr/bin/QAVServer"s;
    const std::string digest = Util::MD5SumAsHex(leading + text + trailing);
    const std::string check = Globals::GenerateQAVChecksum(text);
    // The text is hashed between the two keys. Of the 32 hex digits of the digest the first 8 and
    // the last 8 are kept and the 16 in the middle dropped, which gives the 16 characters checked
    // below.
    EXPECT_EQ(check, digest.substr(0, 8) + digest.substr(24));
    EXPECT_EQ(check.size(), 16u);
    // A known text with the built-in keys: both programs compute the same value.
    EXPECT_EQ(Globals::GenerateQAVChecksum("abc"), Util::MD5SumAsHex("Tq7#vW2kabcm9X!pR4z").substr(0, 8) +
                                                      Util::MD5SumAsHex("Tq7#vW2kabcm9X!pR4z").substr(24));
    EXPECT_NE(Globals::GenerateQAVChecksum("abd"), Globals::GenerateQAVChecksum("abc"));
}

TEST_F(UtilMessage, DigestOfFileEqualsMd5sum) {
    const std::string path = m_dir / "file.bin";
    // These 12411 bytes are no multiple of 4096, so reading in blocks of that size ends on a
    // partial one of 123 bytes.
    std::string content(3 * 4096 + 123, '\0');
    uint32_t x = 7;
    for (char& c : content) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after a short
        // period. The fixed start value gives the same file on every run.
        c = static_cast<char>(x >> 24);
    }
    WriteFileText(path, content);
    FILE* pipe = ::popen(("md5sum '" + path + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[64] = {};
    // md5sum prints the 32 hex digits first and the file name after them, so only the digits are
    // read.
    ASSERT_EQ(std::fread(buffer, 1, 32, pipe), 32u);
    ::pclose(pipe);
    EXPECT_EQ(Util::MD5SumOfFile(path), std::string(buffer, 32));
    EXPECT_EQ(Util::MD5SumAsHex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_THROW(Util::MD5SumOfFile(m_dir / "missing"), QAVError);
    // A missing file is error 2 here, while ReadFromFile gives 53 for it.
    EXPECT_NE(LogText().find("Error 0x00000002 from Util.MD5SumOfFile"), std::string::npos);
}

TEST_F(UtilMessage, RandomStrings) {
    std::set<std::string> seen;
    std::set<char> characters;
    for (int i = 0; i < 200; ++i) {
        const std::string s = Util::RandomString(16);
        ASSERT_EQ(s.size(), 16u);
        for (char c : s) {
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << s;
            characters.insert(c);
        }
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 200u);
    // The 3200 characters come from 62 letters and digits. Without the digits at most 52 different
    // ones could appear, and without one case of letters at most 36.
    EXPECT_GT(characters.size(), 55u);  // all three classes show up
    EXPECT_EQ(Util::RandomString(0), "");
    for (int i = 0; i < 100; ++i) {
        const int32_t v = Util::RandomLong(-2, 2);
        EXPECT_GE(v, -2);
        EXPECT_LE(v, 2);
    }
}

TEST_F(UtilMessage, ARandomStringLongerThanOneDrawOfTheSourceGoesOnRandomly) {
    // The kernel's words come in batches: a string that needs several
    // batches must not repeat one, nor leave the alphabet at a batch's end.
    const std::string s = Util::RandomString(4096);
    ASSERT_EQ(s.size(), 4096u);
    for (char c : s) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << s;
    std::set<std::string> pieces;
    // Cut into 128 pieces of 32 characters, a stretch repeated at such a boundary would put equal
    // pieces in the set and make it smaller than 128.
    for (size_t at = 0; at < s.size(); at += 32) pieces.insert(s.substr(at, 32));
    EXPECT_EQ(pieces.size(), s.size() / 32);
}
}  // namespace
