/*
 * Exercises File on real files in a temporary folder: positions and lengths beyond 32 bits,
 * members on a closed file, failed opens and a read of zero bytes. Errors arrive as QAVError,
 * which a helper turns into a record to compare, unless the Error listener marks them as handled.
 * Reads, writes and seeks share one position, so the steps of the large-file case build on each
 * other and must keep their order.
 */
#include <gtest/gtest.h>

#include "ErrorRecord.h"
#include "File.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace {
// 5368709120 bytes; the shift is done in 64 bits because its left operand is an int64_t.
constexpr int64_t kFiveGiB = int64_t{5} << 30;

// Runs the action and returns the record of the QAVError it raises. If none comes, the test is
// marked as failed and a default record lets the caller's comparisons go on.
ErrorRecord Failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const QAVError& error) {
        return error.Record();
    }
    ADD_FAILURE() << "no error raised";
    return {};
}
}  // namespace

TEST(FileClass, ReadAndWriteAcrossAFiveGiBSparseFile) {
    TempDir dir;
    const std::string path = dir / "sparse";
    File file;
    file.OpenFile(path, File::GenericRead | File::GenericWrite, 3, File::CreateAlways);
    ASSERT_TRUE(file.FileOpen());
    // Extends the file without writing data or moving the position, so it takes hardly any disk
    // space where sparse files are supported.
    file.Length(kFiveGiB);
    EXPECT_EQ(file.Length(), kFiveGiB);
    EXPECT_EQ(file.Position(), 0);

    // A position whose low half is all ones is a position, not a failure.
    const int64_t lowAllOnes = 0xFFFFFFFFll;
    file.Position(lowAllOnes);
    EXPECT_EQ(file.Position(), lowAllOnes);
    // The four bytes cross the 4 GiB boundary: 'A' lies at 2^32 - 1 and "BCD" starts at 2^32.
    file.WriteString("ABCD");
    EXPECT_EQ(file.Position(), lowAllOnes + 4);

    file.SetPosition(-4, 2);  // 4 bytes before the end, above 2^32
    EXPECT_EQ(file.Position(), kFiveGiB - 4);
    file.WriteData({1, 2, 3, 4});
    // Standing exactly at the end counts as end of file, without a read having failed first.
    EXPECT_TRUE(file.IsEOF());
    file.SetPosition(-4, 2);
    EXPECT_FALSE(file.IsEOF());
    std::vector<uint8_t> bytes;
    EXPECT_EQ(file.ReadData(bytes, 10), 4);  // 10 asked, 4 left
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(file.IsEOF());
    EXPECT_EQ(file.ReadData(bytes, 10), 0);  // at the end nothing more
    EXPECT_TRUE(bytes.empty());

    file.Position(lowAllOnes);
    std::string text = "unchanged";
    EXPECT_EQ(file.ReadString(text, 4), 4);
    EXPECT_EQ(text, "ABCD");
    // Relative to the current position: the read ended at lowAllOnes + 4, and two back is
    // lowAllOnes + 2.
    file.SetPosition(-2, 1);
    EXPECT_EQ(file.Position(), lowAllOnes + 2);

    // A shorter length truncates and leaves the position beyond the new end.
    file.Position(kFiveGiB - 1);
    file.Length(int64_t{1} << 32);
    EXPECT_EQ(file.Length(), int64_t{1} << 32);
    EXPECT_EQ(file.Position(), kFiveGiB - 1);
    EXPECT_TRUE(file.IsEOF());
    EXPECT_EQ(file.FileLen(path), int64_t{1} << 32);
    file.Reset();
    EXPECT_FALSE(file.FileOpen());
    EXPECT_EQ(file.Handle(), -1);
}

TEST(FileClass, MembersOnAClosedFileFailWithError54) {
    File file;
    std::vector<uint8_t> bytes;
    std::string text;
    // The expected source is the member that does the check: ReadString fails as File.ReadData,
    // WriteString as File.WriteData and IsEOF as File.EOF.
    const std::vector<std::pair<std::string, std::function<void()>>> members = {
        {"File.Position", [&] { file.Position(); }},
        {"File.Position", [&] { file.Position(5); }},
        {"File.SetPosition", [&] { file.SetPosition(0, 0); }},
        {"File.Length", [&] { file.Length(); }},
        {"File.Length", [&] { file.Length(1); }},
        {"File.ReadData", [&] { file.ReadData(bytes, 1); }},
        {"File.ReadData", [&] { file.ReadString(text, 1); }},
        {"File.WriteData", [&] { file.WriteData({1}); }},
        {"File.WriteData", [&] { file.WriteString("x"); }},
        {"File.EOF", [&] { file.IsEOF(); }},
    };
    for (const auto& [source, action] : members) {
        const ErrorRecord record = Failure(action);
        EXPECT_EQ(record.Number, 54) << source;
        EXPECT_EQ(record.Source, source);
        EXPECT_EQ(record.Description, "Bad file mode");
    }
}

TEST(FileClass, OpenAndLengthFailures) {
    TempDir dir;
    WriteFileText(dir / "exists", "x");
    File file;
    // A folder gives error 53, while a missing path gives an API error with the system's code.
    ErrorRecord record = Failure([&] { file.FileLen(dir.Path()); });
    EXPECT_EQ(record.Number, 53);
    EXPECT_EQ(record.Source, "File.FileLen");

    record = Failure([&] { file.FileLen(dir / "missing"); });
    EXPECT_EQ(record.Number, static_cast<int32_t>(0x80040000));
    EXPECT_EQ(record.Source, "File.FileLen");
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(record.Description.rfind("API Error 2: ", 0), 0u) << record.Description;

    record = Failure([&] { file.OpenFile(dir / "missing", File::GenericRead, 3, File::OpenExisting); });
    EXPECT_EQ(record.Source, "File.OpenFile");
    EXPECT_EQ(record.Description.rfind("API Error 2: ", 0), 0u);
    EXPECT_EQ(file.Handle(), -1);

    record = Failure([&] { file.OpenFile(dir / "exists", File::GenericWrite, 0, File::CreateNew); });
    EXPECT_EQ(record.Description.rfind("API Error 80: ", 0), 0u) << record.Description;

    // The listener may take a failure over; then nothing reaches the caller.
    std::vector<std::pair<int32_t, std::string>> heard;
    file.Error = [&](bool& isHandled, int32_t number, const std::string& source, const std::string&) {
        heard.emplace_back(number, source);
        isHandled = true;
    };
    // Both opens above failed, so the file is closed and Length raises error 54. The listener sets
    // isHandled through its reference, and the call returns normally.
    EXPECT_NO_THROW(file.Length());
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), std::make_pair(54, std::string("File.Length")));
}

TEST(FileClass, ReadingZeroBytesIsAnAssertion) {
    TempDir dir;
    WriteFileText(dir / "f", "abc");
    File file;
    file.OpenFile(dir / "f", File::GenericRead, 3, File::OpenExisting);
    // Starts with one byte so that the emptied vector is visible.
    std::vector<uint8_t> bytes{9};
    EXPECT_EQ(file.ReadData(bytes, 0), 0);  // reported, nothing read
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(file.Position(), 0);
}
