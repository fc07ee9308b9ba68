// The receiving end of the server's file push, against a scripted sender.
#include "FileDownload.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "CompressedTransfers.h"
#include "FrameEncoder.h"
#include "Md5Digest.h"
#include "UtilMessage.h"
#include "UtilPaths.h"
#include "WorkstationFixture.h"
#include "support/NssWrapper.h"

namespace {

// Holds one FileDownload in m_download and plays the server towards it: Send passes a command in,
// the sink collects the replies in m_sent, and the Complete and Failed handlers record how the
// transfer ended. Both handlers destroy the object, so a test that goes on after an ending has to
// call NewDownload before its next command.
class DownloadTest : public WorkstationFixture {
protected:
    // The base fixture runs first because the paths below are built from its m_template.
    // NewDownload comes last, once the folder list is filled.
    void SetUp() override {
        WorkstationFixture::SetUp();
        m_templateFolders = {m_template};
        m_target = m_template + "a.mdb";
        // The partial file lies beside the target, named with a leading dot and the suffix
        // .qavpart, so a.mdb is received as .a.mdb.qavpart.
        m_partial = m_template + ".a.mdb.qavpart";
        NewDownload();
    }

    // Replaces the current download, if there is one, with a fresh object wired to the same
    // recorders. m_completed and m_failures are not reset here, so a test that uses several
    // downloads either clears them itself or counts across all of them. AcceptEncoded is not set
    // either.
    void NewDownload() {
        m_download = std::make_unique<FileDownload>();
        m_download->Init("FILE_UPLOAD");
        m_download->SendToServer = Sink();
        // The lambda reads m_templateFolders when it is called, so a test may change the list
        // after the download was made.
        m_download->TemplateFolders = [this] { return m_templateFolders; };
        m_download->Complete = [this] {
            ++m_completed;
            m_download.reset();  // the owner releases it inside the event
        };
        // The reason is copied before the reset, since the reference may point into the object
        // that the reset destroys.
        m_download->Failed = [this](const std::string& reason) {
            m_failures.push_back(reason);
            m_download.reset();
        };
    }

    // Returns the replies to this one command: the list is cleared first and handed back as a
    // copy, which the next Send cannot change. With no download left it records a test failure and
    // returns an empty list instead of using a null pointer.
    std::vector<SentReply> Send(const std::string& command, const std::string& data) {
        m_sent.clear();
        if (!m_download) ADD_FAILURE() << "no download for " << command;
        // The object may be gone when this call returns, because a handler that runs inside it
        // resets m_download.
        if (m_download) m_download->IncomingMessage(command, data);
        return m_sent;
    }
    // The plain form of the begin has three fields. The size stays text so that tests can send one
    // that is not a number, and resume is "1" or "0".
    std::vector<SentReply> Begin(const std::string& path, const std::string& size, const std::string& resume) {
        return Send("FILE_BEGIN", Util::JoinParams({path, size, resume}));
    }
    // Sends bytes from position on in blocks, for as long as the download
    // lasts; the last reply.
    std::vector<SentReply> SendBlocks(const std::string& bytes, size_t from = 0, size_t block = 65536) {
        // Stays empty when from is at or past the end, as no block is sent then.
        std::vector<SentReply> last;
        // m_download is tested before every block because a completion or failure destroys it
        // halfway through the loop. substr shortens the last block: 2500 bytes in blocks of 1000
        // go out as 1000, 1000 and 500.
        for (size_t at = from; at < bytes.size() && m_download; at += block) last = Send("FILE_DATA", bytes.substr(at, block));
        return last;
    }
    // A frontend's template folder below root, the one folder that receives
    // files, root being the one root of the frontends.
    std::string TemplateFolderBelow(const std::string& root) {
        const std::string folder = root + "/Frontends/12/_template/";
        EXPECT_TRUE(Util::CreateLongDirectory(folder));
        // The root is registered above the frontend's folder and the folder itself is listed as a
        // template folder; a begin is accepted just when both hold, as
        // OnlyTemplateFoldersUnderTheRootsReceiveFiles shows.
        SetCustomRoots({root + "/Frontends/"});
        m_templateFolders = {folder};
        return folder;
    }
    // Builds a list of exactly one reply, under the name that NewDownload passes to Init.
    // Comparing with it therefore also proves that no second reply was sent.
    static std::vector<SentReply> Reply(const std::string& command, const std::vector<std::string>& params = {}) {
        return {{"FILE_UPLOAD", command, params}};
    }
    static std::string Bytes(size_t count, char seed) {
        std::string bytes(count, '\0');
        // Neighbouring bytes differ by 13 and the cast wraps them at 256, so the pattern repeats
        // after 256 bytes. Data put 1000 bytes off its place is noticed: 1000 * 13 = 13000, which
        // is 200 more than a multiple of 256.
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(seed + i * 13);
        return bytes;
    }

    std::vector<std::string> m_templateFolders;
    std::unique_ptr<FileDownload> m_download;
    int m_completed = 0;
    // The reasons in the order the downloads failed; its size is the number of failures since the
    // last clear.
    std::vector<std::string> m_failures;
    std::string m_target;
    std::string m_partial;
};

TEST_F(DownloadTest, BlocksArriveAndTheFileTakesItsPlaceWhenComplete) {
    WriteFileText(m_target, "the old version");
    // 65536 * 2 + 10 = 131082 bytes, which makes two full blocks and a last one of 10 bytes.
    const std::string content = Bytes(65536 * 2 + 10, 'a');
    // Resume is asked for, yet the position is 0: there is no partial file, and the old target
    // does not count as one.
    EXPECT_EQ(Begin(m_target, std::to_string(content.size()), "1"), Reply("FILE_BEGIN_OK", {"0"}));
    EXPECT_TRUE(Logged("Incoming file transfer for \"" + m_target + "\" (131082 bytes)")) << LogText();
    EXPECT_TRUE(Logged("Beginning file transfer"));
    // The number in FILE_MORE is the total received so far and not the size of this block, which
    // is why the second block is answered with 131072.
    EXPECT_EQ(Send("FILE_DATA", content.substr(0, 65536)), Reply("FILE_MORE", {"65536"}));
    EXPECT_EQ(Send("FILE_DATA", content.substr(65536, 65536)), Reply("FILE_MORE", {"131072"}));
    // Until the last block the old file stays as it was.
    EXPECT_EQ(ReadFileText(m_target), "the old version");
    EXPECT_EQ(Send("FILE_DATA", content.substr(131072)), Reply("FILE_COMPLETE"));
    EXPECT_EQ(m_completed, 1);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 131082 bytes of content twice.
    EXPECT_TRUE(ReadFileText(m_target) == content);
    EXPECT_FALSE(Exists(m_partial));
}

TEST_F(DownloadTest, ResumeContinuesAfterThePartialFilesLastByte) {
    const std::string content = Bytes(5000, 'x');
    WriteFileText(m_partial, content.substr(0, 1000));
    EXPECT_EQ(Begin(m_target, "5000", "1"), Reply("FILE_BEGIN_OK", {"1000"}));
    EXPECT_TRUE(Logged("Resuming file at position: 1000")) << LogText();
    // The server goes on from the position it was told, so 4000 bytes are enough to reach the 5000
    // announced. Comparing the whole target shows that they were appended to the first 1000 and
    // did not replace them.
    EXPECT_EQ(Send("FILE_DATA", content.substr(1000)), Reply("FILE_COMPLETE"));
    EXPECT_TRUE(ReadFileText(m_target) == content);
}

TEST_F(DownloadTest, WhatCountsAsAlreadyThere) {
    struct Case {
        const char* Name;
        std::string Partial;  // "" for none
        std::string Final;    // "" for none
        const char* Resume;
        std::vector<SentReply> Expected;
        const char* LogLine;
    };
    const std::string full = Bytes(3000, 'q');
    // The announced size is 3000 in every row. A partial file of 3000 bytes completes without
    // data, one of 3004 cannot be a beginning of the file and is started over, resume "0" ignores
    // even a full one, and a finished target is not considered at all.
    const std::vector<Case> cases = {
        {"partial of the full size", full, "", "1", Reply("FILE_COMPLETE"), "Already have complete file"},
        {"partial larger than the size", full + "more", "", "1", Reply("FILE_BEGIN_OK", {"0"}),
         "Beginning file transfer (overwriting larger local file (3000 vs 3004))"},
        {"no resume, complete partial", full, "", "0", Reply("FILE_BEGIN_OK", {"0"}), "Beginning file transfer"},
        // An old file of the right size is never taken for the new one.
        {"final file of the size only", "", full, "1", Reply("FILE_BEGIN_OK", {"0"}), "Beginning file transfer"},
    };
    for (const Case& c : cases) {
        ::unlink(m_partial.c_str());
        ::unlink(m_target.c_str());
        // Removing the log before each row keeps Logged from finding a line of an earlier row; the
        // last two rows expect the same text.
        Globals::SetLogFilePath(m_root / "Test.log");
        ::unlink((m_root / "Test.log").c_str());
        if (!c.Partial.empty()) WriteFileText(m_partial, c.Partial);
        if (!c.Final.empty()) WriteFileText(m_target, c.Final);
        NewDownload();
        // NewDownload leaves the counter alone, and the check below wants exactly one completion
        // for this row.
        m_completed = 0;
        EXPECT_EQ(Begin(m_target, "3000", c.Resume), c.Expected) << c.Name;
        EXPECT_TRUE(Logged(c.LogLine)) << c.Name << "\n" << LogText();
        if (c.Expected[0].Command == "FILE_COMPLETE") {
            EXPECT_EQ(m_completed, 1) << c.Name;
            EXPECT_TRUE(ReadFileText(m_target) == full) << c.Name;
            EXPECT_FALSE(Exists(m_partial)) << c.Name;
        } else {
            // A start from 0 has already emptied the partial file when the reply goes out, so the
            // old 3000 or 3004 bytes cannot mix with the new ones.
            struct stat info {};
            ASSERT_EQ(::stat(m_partial.c_str(), &info), 0) << c.Name;
            EXPECT_EQ(info.st_size, 0) << c.Name;
            // The begin alone leaves the target as it was: present if the row put one there,
            // absent otherwise.
            EXPECT_EQ(Exists(m_target), !c.Final.empty()) << c.Name;
        }
    }
}

TEST_F(DownloadTest, AnEmptyFileIsCompleteAtOnceAndMissingFoldersAreCreated) {
    const std::string deep = m_template + "sub/deeper/empty.bin";
    // With a size of 0 there is nothing to wait for, so the begin itself is answered with
    // FILE_COMPLETE and no FILE_DATA follows. The two missing folder levels are made on the way.
    EXPECT_EQ(Begin(deep, "0", "1"), Reply("FILE_COMPLETE"));
    EXPECT_EQ(m_completed, 1);
    EXPECT_EQ(ReadFileText(deep), "");
    EXPECT_TRUE(Util::DirExists(m_template + "sub/deeper"));
}

TEST_F(DownloadTest, TooMuchDataFailsKeepsTheOldFileAndDropsThePartialOne) {
    WriteFileText(m_target, "old");
    EXPECT_EQ(Begin(m_target, "10", "0"), Reply("FILE_BEGIN_OK", {"0"}));
    // One byte more than the 10 announced is enough to fail the transfer.
    EXPECT_EQ(Send("FILE_DATA", Bytes(11, 'z')), Reply("FILE_FAIL", {"Too much data"}));
    EXPECT_EQ(m_failures, (std::vector<std::string>{"Too much data"}));
    EXPECT_EQ(ReadFileText(m_target), "old");
    EXPECT_FALSE(Exists(m_partial));
    // The next attempt, asked to resume, starts from 0.
    NewDownload();
    // Position 0 despite the resume flag shows that nothing of the failed attempt was kept to
    // continue from.
    EXPECT_EQ(Begin(m_target, "10", "1"), Reply("FILE_BEGIN_OK", {"0"}));
}

// A disk of 256 KiB of the test's own (a tmpfs), removed again however the
// test ends (lazily: a download's partial file may still be open on it).
class SmallDisk {
public:
    // Either mounts the disk or leaves the reason in m_why; it does not fail the test. The caller
    // has to look at Why() before it uses the path, because without the mount the folder would lie
    // on the ordinary disk.
    explicit SmallDisk(const std::string& path) : m_path(path) {
        if (::geteuid() != 0) {
            m_why = "needs root to mount a small tmpfs";
            return;
        }
        Util::CreateLongDirectory(path);
        // RunCommand hands back the output, so the shell appends the exit status as text and the
        // search for "rc=0" tells success from refusal.
        if (RunCommand("mount -t tmpfs -o size=256k tessaly-test " + ShellQuote(path) + " 2>&1; echo rc=$?")
                .find("rc=0") == std::string::npos) {
            m_why = "mounting a tmpfs is refused here";
            return;
        }
        m_mounted = true;
    }
    ~SmallDisk() {
        // After a successful Unmount the flag is false and nothing is unmounted a second time.
        if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same path again in its own destructor.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Empty when the disk is there, else why not.
    const std::string& Why() const { return m_why; }
    const std::string& Path() const { return m_path; }
    // Unmounts at once; false (errno set) while something holds it.
    bool Unmount() {
        // The flag stays true when the call fails, which leaves the lazy unmount to the
        // destructor. errno still holds the cause for the caller's message.
        m_mounted = ::umount2(m_path.c_str(), 0) != 0;
        return !m_mounted;
    }

private:
    std::string m_path, m_why;
    bool m_mounted = false;
};

// A full disk: the failure is the system's 112, and the partial file that
// filled it goes, so the space is free again. A tmpfs of its own stands for
// the disk.
TEST_F(DownloadTest, AFullDiskFailsWith112AndLeavesNoPartialFile) {
    SmallDisk disk(m_root / "disk");
    // The skip ends the test here, so nothing below runs on the ordinary disk.
    if (!disk.Why().empty()) GTEST_SKIP() << disk.Why();
    const std::string folder = TemplateFolderBelow(disk.Path());
    const std::string target = folder + "big.mdb";
    // 65536 * 8 = 524288 bytes, twice the 262144 the disk can hold, so a write has to fail before
    // the last block.
    const std::string content = Bytes(65536 * 8, 'b');
    const std::string size = std::to_string(content.size());
    ASSERT_EQ(Begin(target, size, "1"), Reply("FILE_BEGIN_OK", {"0"}));
    const std::vector<SentReply> last = SendBlocks(content);
    // Asserted because last[0] is read next. SendBlocks stopped at the failure, so last holds the
    // reply to the block that did not fit.
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].Command, "FILE_FAIL");
    // rfind with position 0 tests for a prefix; what follows "from " is left open.
    EXPECT_EQ(last[0].Params.at(0).rfind("Error in FileDownload.IncomingMessage: Error #112 from ", 0), 0u) << last[0];
    EXPECT_FALSE(Exists(folder + ".big.mdb.qavpart"));
    EXPECT_FALSE(Exists(target));
    EXPECT_TRUE(Logged("Removed the partial file of \"" + target + "\"")) << LogText();
    NewDownload();
    EXPECT_EQ(Begin(target, size, "1"), Reply("FILE_BEGIN_OK", {"0"}));
    // The download's partial file keeps the disk busy until the download ends.
    m_download.reset();
    EXPECT_TRUE(disk.Unmount()) << "the disk stays mounted: " << std::strerror(errno);
}

// Nothing is written past the size the server announced, whatever the server
// sends: a block that would pass it is refused before a byte of it is
// written, so a disk too small for that block still answers "Too much data".
TEST_F(DownloadTest, ABlockPastTheAnnouncedSizeIsRefusedBeforeAByteOfItIsWritten) {
    SmallDisk disk(m_root / "disk");
    if (!disk.Why().empty()) GTEST_SKIP() << disk.Why();
    const std::string folder = TemplateFolderBelow(disk.Path());
    const std::string target = folder + "big.mdb";
    // Has the form of a digest, 32 hexadecimal digits, so the announcement is accepted. Its value
    // does not matter, as the transfer fails before a frame is complete.
    const std::string digest(32, 'a');
    struct Case {
        const char* name;
        std::vector<std::string> begin;
    };
    // Both rows allow 10 bytes. In the second the limit is the frame's size, the fifth field, and
    // not the 4000 bytes of the file to be made from it.
    const std::vector<Case> cases = {
        {"a file sent whole", {target, "10", "1"}},
        {"a compressed file's frame", {target, "4000", "1", CompressedTransfers::Compressed, "10", digest, digest, "", ""}},
    };
    for (const Case& c : cases) {
        NewDownload();
        // Needed for the row with the nine fields; the plain row is answered the same way with it
        // set.
        m_download->AcceptEncoded = true;
        m_failures.clear();
        ASSERT_EQ(Send("FILE_BEGIN", Util::JoinParams(c.begin)), Reply("FILE_BEGIN_OK", {"0"})) << c.name;
        // Four of the ten bytes go first, so that the limit has to be checked against what has
        // already arrived plus the new block.
        EXPECT_EQ(Send("FILE_DATA", Bytes(4, 'f')), Reply("FILE_MORE", {"4"})) << c.name;
        // Larger than the whole disk.
        EXPECT_EQ(Send("FILE_DATA", Bytes(1 << 20, 'g')), Reply("FILE_FAIL", {"Too much data"})) << c.name;
        EXPECT_EQ(m_failures, (std::vector<std::string>{"Too much data"})) << c.name;
        EXPECT_FALSE(Exists(target)) << c.name;
    }
    // An unmount that is not lazy succeeds just when no file on the disk is open, so this also
    // proves that both failed downloads closed theirs.
    EXPECT_TRUE(disk.Unmount()) << "the disk stays mounted: " << std::strerror(errno);
}

TEST_F(DownloadTest, FaultyBeginsFailTheTransfer) {
    // Two fields where at least three are needed. This is answered with a fixed text, while the
    // faults below come back as a numbered error raised inside IncomingMessage.
    EXPECT_EQ(Send("FILE_BEGIN", Util::JoinParams({m_target, "10"})),
              Reply("FILE_FAIL", {"Invalid parameters on FILE_BEGIN"}));
    EXPECT_TRUE(Logged("Invalid parameters on FILE_BEGIN"));
    EXPECT_EQ(m_failures.size(), 1u);

    NewDownload();
    // A size with a letter in it is refused as a whole; the leading 12 is not taken as the number.
    // No partial file is made for it.
    const std::vector<SentReply> notANumber = Begin(m_target, "12x", "0");
    ASSERT_EQ(notANumber.size(), 1u);
    EXPECT_EQ(notANumber[0].Command, "FILE_FAIL");
    EXPECT_EQ(notANumber[0].Params.at(0).rfind("Error in FileDownload.IncomingMessage: Error #13 from ", 0), 0u)
        << notANumber[0];
    EXPECT_EQ(m_failures.size(), 2u);
    EXPECT_FALSE(Exists(m_partial));

    NewDownload();
    // Data without a begin before it has no open transfer to go to and fails as well.
    const std::vector<SentReply> noBegin = Send("FILE_DATA", "abc");
    ASSERT_EQ(noBegin.size(), 1u);
    EXPECT_EQ(noBegin[0].Params.at(0).rfind("Error in FileDownload.IncomingMessage: Error #91 from ", 0), 0u)
        << noBegin[0];

    NewDownload();
    // An unexpected command is logged but neither answered nor counted as a failure: the total
    // stays at the three from the downloads above.
    EXPECT_TRUE(Send("FILE_MORE", "").empty());
    EXPECT_TRUE(Logged("Unexpected file transfer message: FILE_MORE"));
    EXPECT_EQ(m_failures.size(), 3u);
}

TEST_F(DownloadTest, OnlyTemplateFoldersUnderTheRootsReceiveFiles) {
    const std::string elsewhere = m_root / "elsewhere/";
    ASSERT_TRUE(Util::CreateLongDirectory(elsewhere));
    // The link sits inside a listed template folder, so the text of the path looks right and just
    // a look at the folders on disk shows that it leads elsewhere.
    ASSERT_EQ(::symlink(elsewhere.c_str(), (m_template + "linked").c_str()), 0);
    const std::string customRoot = m_root / "custom/";
    SetCustomRoots({customRoot});
    // A template row whose folder lies outside every root does not count.
    m_templateFolders = {m_template, m_root / "othercustom/3/_template/", "/etc/"};
    // The paths fail for different reasons: no listed folder, a link, a climb out by "..", no file
    // name, a listed folder outside the roots, a system folder, and a path that is not absolute.
    const std::vector<std::string> refused = {
        m_frontends + "13/_template/a.mdb",  // no template row
        m_template + "linked/a.mdb",         // a link on the way
        m_template + "../../13/_template/a.mdb",
        m_template,                          // the folder itself
        m_root / "othercustom/3/_template/a.mdb",
        "/etc/x",
        "relative/a.mdb",
    };
    for (const std::string& path : refused) {
        NewDownload();
        // The server gets the same system text for every refusal; the particular reason goes to
        // the log, in one line per begin.
        EXPECT_EQ(Begin(path, "5", "0"), Reply("FILE_FAIL", {Win32::GetErrorString(5)})) << path;
        EXPECT_EQ(LinesStarting("Refused FILE_BEGIN for \"" + path + "\": "), 1u) << path;
    }
    EXPECT_EQ(m_failures.size(), refused.size());
    // Refusing comes before any work on the disk: no partial file behind the link, and no folder
    // created for frontend 13 or below othercustom.
    EXPECT_FALSE(Exists(elsewhere + ".a.mdb.qavpart"));
    EXPECT_FALSE(Exists(m_frontends + "13"));
    EXPECT_FALSE(Exists(m_root / "othercustom"));
    EXPECT_FALSE(Exists("/etc/.x.qavpart"));
    EXPECT_TRUE(Logged("Refused FILE_BEGIN for \"" + m_template + "linked/a.mdb\": a symbolic link is in the way"));
}

TEST_F(DownloadTest, ANewBeginInTheSameObjectAbandonsTheTransfer) {
    EXPECT_EQ(Begin(m_target, "10", "0"), Reply("FILE_BEGIN_OK", {"0"}));
    EXPECT_EQ(Send("FILE_DATA", "12345"), Reply("FILE_MORE", {"5"}));
    const std::string other = m_template + "b.mdb";
    // The second begin is sent to the same object, without NewDownload; the first transfer ends
    // without a reply or an event of its own.
    EXPECT_EQ(Begin(other, "3", "1"), Reply("FILE_BEGIN_OK", {"0"}));
    EXPECT_EQ(Send("FILE_DATA", "abc"), Reply("FILE_COMPLETE"));
    EXPECT_EQ(ReadFileText(other), "abc");
    // The abandoned five bytes stay in the first target's partial file, unmixed with the second
    // transfer's data.
    EXPECT_EQ(ReadFileText(m_partial), "12345");
    EXPECT_FALSE(Exists(m_target));
}

TEST_F(DownloadTest, ReleasingTheObjectMidwayLeavesThePartialFileForAResume) {
    WriteFileText(m_target, "old");
    EXPECT_EQ(Begin(m_target, "8", "1"), Reply("FILE_BEGIN_OK", {"0"}));
    EXPECT_EQ(Send("FILE_DATA", "1234"), Reply("FILE_MORE", {"4"}));
    // Stands for a lost connection: the object goes after 4 of 8 bytes, with no failure that would
    // remove the partial file.
    m_download.reset();
    EXPECT_EQ(ReadFileText(m_target), "old");
    EXPECT_EQ(ReadFileText(m_partial), "1234");
    NewDownload();
    // Position 4 is the length of the partial file, so the server sends "5678" and the halves join
    // to eight bytes.
    EXPECT_EQ(Begin(m_target, "8", "1"), Reply("FILE_BEGIN_OK", {"4"}));
    EXPECT_EQ(Send("FILE_DATA", "5678"), Reply("FILE_COMPLETE"));
    EXPECT_EQ(ReadFileText(m_target), "12345678");
}

// ---------------------------------------------------------------- encoded transfers

// Files sent encoded: version 2 of a frontend made from version 1, which the
// workstation holds in a template folder of its own.
class EncodedDownloadTest : public DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        m_oldFolder = m_template + "1/";
        m_newFolder = m_template + "2/";
        ASSERT_TRUE(Util::CreateLongDirectory(m_oldFolder));
        ASSERT_TRUE(Util::CreateLongDirectory(m_newFolder));
        // Both folders have to be listed: the base is read from the first and the target written
        // to the second.
        m_templateFolders = {m_oldFolder, m_newFolder};
        m_old = DatabaseLike(300000, 'o');
        m_new = m_old;
        // The replacement is 20 characters long, as is the text it replaces, so the size stays
        // 300000. The edits fall at 1000, 38000 and so on up to 297000, nine in all, which keeps a
        // patch tiny beside the file.
        for (size_t at = 1000; at < m_new.size(); at += 37000) m_new.replace(at, 20, "an edited row of v2.");
        m_base = m_oldFolder + "a.mdb";
        WriteFileText(m_base, m_old);
        m_target = m_newFolder + "a.mdb";
        // Holds for the download made by the base SetUp; after NewDownload a test has to set it
        // again.
        m_download->AcceptEncoded = true;
    }

    // Bytes that compress about as a database does.
    static std::string DatabaseLike(size_t size, char seed) {
        std::string bytes;
        // Each row mixes fixed words with a varying number and 0 to 12 dots, the same on every
        // run. Row 1 with seed 'o' is "row 7919 of o." and row 13 is "row 2944 of o", as 13 * 7919
        // = 102947 and 102947 - 100003 = 2944.
        for (size_t row = 0; bytes.size() < size; ++row)
            bytes += "row " + std::to_string(row * 7919 % 100003) + " of " + seed + std::string(row % 13, '.');
        bytes.resize(size);
        return bytes;
    }

    // The frame of file (from base when given), as the server makes it.
    std::string Frame(const std::string& file, const std::string* base) {
        const std::string source = m_root / "frame-source", from = m_root / "frame-base", out = m_root / "frame";
        WriteFileText(source, file);
        if (base) WriteFileText(from, *base);
        // The encoder takes descriptors, hence the files. Without a base the second one is -1, and
        // the result is a compressed frame instead of a patch.
        const UniqueFd in(::open(source.c_str(), O_RDONLY)), old(base ? ::open(from.c_str(), O_RDONLY) : -1),
            put(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        const FrameEncoder::Result made = FrameEncoder::Encode(in.Get(), old.Get(), put.Get());
        EXPECT_EQ(made.error, "");
        return ReadFileText(out);
    }

    // All fields are text, as they travel in the message, so a test can put in a wrong size or a
    // malformed digest.
    struct Announcement {
        std::string encoding = CompressedTransfers::Patch;
        std::string size, wireSize, fileMD5, wireMD5, basePath, baseMD5;
    };
    // The announcement of the frame for the file, from the base when there is one.
    Announcement Announce(const std::string& file, const std::string& frame, bool patch) {
        Announcement a;
        a.encoding = patch ? CompressedTransfers::Patch : CompressedTransfers::Compressed;
        a.size = std::to_string(file.size());
        a.wireSize = std::to_string(frame.size());
        // Two digests travel with a frame: one of the finished file and one of the bytes on the
        // wire. They are checked separately, and the tests falsify them one at a time.
        a.fileMD5 = Md5Digest::HexOf(file);
        a.wireMD5 = Md5Digest::HexOf(frame);
        if (patch) {
            a.basePath = m_base;
            // Taken from m_old and not from the file on disk, so a test can change the base file
            // and still announce the digest it had.
            a.baseMD5 = Md5Digest::HexOf(m_old);
        }
        return a;
    }
    // Sends the nine-field begin, always with resume "1". Without a patch the last two fields are
    // empty.
    std::vector<SentReply> BeginEncoded(const Announcement& a) {
        return Send("FILE_BEGIN", Util::JoinParams({m_target, a.size, "1", a.encoding, a.wireSize, a.fileMD5,
                                                    a.wireMD5, a.basePath, a.baseMD5}));
    }
    // The partial files an encoded transfer leaves beside the target.
    std::vector<std::string> Leftovers() {
        // Finds names that start with a dot, which covers both the frame and the half-made file.
        // The directory's order is not fixed, so the tests compare with an empty list or a single
        // name.
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(m_newFolder))
            if (entry.path().filename().string()[0] == '.') found.push_back(entry.path().filename().string());
        return found;
    }

    std::string m_oldFolder, m_newFolder, m_old, m_new, m_base;
};

TEST_F(EncodedDownloadTest, AFileIsMadeFromItsFrameAndTakesItsPlaceOnlyWhenItsDigestIsRight) {
    for (const bool patch : {true, false}) {
        const std::string name = patch ? "patch" : "compressed";
        ::unlink(m_target.c_str());
        NewDownload();
        m_download->AcceptEncoded = true;
        m_completed = 0;
        const std::string frame = Frame(m_new, patch ? &m_old : nullptr);
        // Checks the test's own input: the patch must be under 15000 bytes and the compressed
        // frame under 150000. A patch made without use of the base would not get that small.
        ASSERT_LT(frame.size(), m_new.size() / (patch ? 20 : 2)) << name;
        EXPECT_EQ(BeginEncoded(Announce(m_new, frame, patch)), Reply("FILE_BEGIN_OK", {"0"})) << name;
        // Blocks of 1000 bytes make the frame arrive in pieces; with the default 65536 the patch
        // would fit into one.
        EXPECT_EQ(SendBlocks(frame, 0, 1000), Reply("FILE_COMPLETE")) << name;
        EXPECT_EQ(m_completed, 1) << name;
        EXPECT_TRUE(ReadFileText(m_target) == m_new) << name;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << name;
        EXPECT_EQ(LinesStarting("Incoming file transfer for \"" + m_target + "\" (" + std::to_string(m_new.size()) +
                                " bytes, " + std::to_string(frame.size()) + " on the wire, " +
                                (patch ? "a patch from \"" + m_base + "\")" : "compressed)")),
                  1u)
            << name << LogText();
    }
    // The base is untouched.
    EXPECT_TRUE(ReadFileText(m_base) == m_old);
}

TEST_F(EncodedDownloadTest, EveryFailureKeepsTheOldFileAndSaysWhySoThatTheWholeFileFollows) {
    const std::string frame = Frame(m_new, &m_old);
    std::string flipped = frame;
    // Flips a single bit of the middle byte.
    flipped[flipped.size() / 2] ^= 0x40;
    const std::string zeros(4 << 20, '\0');
    // Four MiB of zeros compress to a small frame that grows far beyond the size its row
    // announces.
    const std::string bomb = Frame(zeros, nullptr);
    // A row can act in two places: before alters the files on disk, and change edits the
    // announcement and the bytes to send. The defaults are a correct patch and no change on disk.
    struct Case {
        const char* name;
        std::function<void(Announcement&, std::string& sent)> change;
        std::string why;  // the start of the reason in "FILE_FAIL"
        std::function<void()> before = [] {};
    };
    const std::vector<Case> cases = {
        {"the base changed", [](Announcement&, std::string&) {}, "the base file \"" + m_base + "\" changed since it arrived",
         [&] { WriteFileText(m_base, m_old + "x"); }},
        {"the base is missing", [](Announcement&, std::string&) {}, "the base file \"" + m_base + "\" cannot be used",
         [&] { ::unlink(m_base.c_str()); }},
        {"the base lies outside the cached versions",
         [&](Announcement& a, std::string&) { a.basePath = m_root / "elsewhere.mdb"; }, "the base file \"" + m_root / "elsewhere.mdb" + "\" cannot be used"},
        {"the file's digest differs", [](Announcement& a, std::string&) { a.fileMD5 = std::string(32, 'a'); },
         "the file made does not match the repository's digest"},
        {"a corrupt frame",
         [&](Announcement& a, std::string& sent) {
             sent = flipped;
             // The wire digest is made to fit the flipped bytes, so the digest check passes and
             // the decoding has to find the damage.
             a.wireMD5 = Md5Digest::HexOf(flipped);
         },
         "the frame is corrupt"},
        {"a frame cut short",
         [&](Announcement& a, std::string& sent) {
             sent = frame.substr(0, frame.size() - 5);
             // Size and digest both describe the shortened frame, so nothing but the missing end
             // of the frame is wrong.
             a.wireSize = std::to_string(sent.size());
             a.wireMD5 = Md5Digest::HexOf(sent);
         },
         "the frame is cut short"},
        {"a file longer than announced", [&](Announcement& a, std::string&) { a.size = std::to_string(m_new.size() - 1); },
         "the frame makes more than the announced size"},
        {"a bomb",
         [&](Announcement& a, std::string& sent) {
             sent = bomb;
             a = Announce(zeros, bomb, false);
             // Set after Announce, which fills in the true size: the frame would make 4194304
             // bytes where 4096 are announced.
             a.size = "4096";
         },
         "the frame makes more than the announced size"},
        {"a frame not of its digest", [](Announcement& a, std::string&) { a.wireMD5 = std::string(32, 'b'); },
         "the frame does not match its digest"},
        {"more bytes than the frame", [&](Announcement&, std::string& sent) { sent = frame + "extra"; }, "Too much data"},
        {"a malformed announcement", [](Announcement& a, std::string&) { a.fileMD5 = "not a digest"; },
         "Invalid encoded FILE_BEGIN: a digest is not 32 hexadecimal digits"},
    };
    for (const Case& c : cases) {
        // Earlier rows changed or removed the base, so both files are written anew. This has to
        // precede c.before(), whose change it would otherwise undo.
        WriteFileText(m_base, m_old);
        WriteFileText(m_target, "the old file");
        c.before();
        NewDownload();
        m_download->AcceptEncoded = true;
        m_failures.clear();
        Announcement a = Announce(m_new, frame, true);
        std::string sent = frame;
        c.change(a, sent);
        std::vector<SentReply> last = BeginEncoded(a);
        // A row may fail at the begin or after the data. The frame is sent just when the begin was
        // accepted, and in both cases last holds the FILE_FAIL.
        if (!last.empty() && last[0].Command == "FILE_BEGIN_OK") last = SendBlocks(sent);
        ASSERT_EQ(last.size(), 1u) << c.name;
        EXPECT_EQ(last[0].Command, "FILE_FAIL") << c.name;
        EXPECT_EQ(last[0].Params.at(0).substr(0, c.why.size()), c.why) << c.name << ": " << last[0];
        EXPECT_EQ(m_failures.size(), 1u) << c.name;
        EXPECT_EQ(ReadFileText(m_target), "the old file") << c.name;
        // Neither the frame nor a half-made file remains, so a following transfer cannot pick up
        // the rejected data.
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << c.name;
    }
    // The library's wording for the flipped bit may differ, so either the full line with the
    // checksum message or a single line with the known beginning is accepted.
    EXPECT_TRUE(Logged("Could not make \"" + m_target + "\" from what the server sent: the frame is corrupt: " +
                       "Restored data doesn't match checksum; the server sends the whole file") ||
                LinesStarting("Could not make \"" + m_target + "\" from what the server sent: the frame is corrupt") == 1)
        << LogText();
}

TEST_F(EncodedDownloadTest, AnEncodedBeginIsAPlainOneUnlessBothEndsAnnouncedIt) {
    // With encoding not accepted the extra six fields are ignored: the size counts for the file
    // itself, and the 300000 plain bytes complete the transfer.
    m_download->AcceptEncoded = false;
    const std::string frame = Frame(m_new, &m_old);
    EXPECT_EQ(BeginEncoded(Announce(m_new, frame, true)), Reply("FILE_BEGIN_OK", {"0"}));
    EXPECT_EQ(Send("FILE_DATA", m_new), Reply("FILE_COMPLETE"));
    EXPECT_TRUE(ReadFileText(m_target) == m_new);
}

TEST_F(EncodedDownloadTest, ACutFrameResumesWhereItStoppedAndAnotherFrameStartsAgain) {
    const std::string frame = Frame(m_new, &m_old);
    const Announcement a = Announce(m_new, frame, true);
    const size_t third = frame.size() / 3;
    // Makes sure that the cut leaves pieces of a useful length.
    ASSERT_GT(third, 10u);
    const std::string at = std::to_string(third), twice = std::to_string(2 * third);
    EXPECT_EQ(BeginEncoded(a), Reply("FILE_BEGIN_OK", {"0"}));
    EXPECT_EQ(Send("FILE_DATA", frame.substr(0, third)), Reply("FILE_MORE", {at}));
    // The link goes: the next login's transfer of the same frame goes on after its last byte.
    NewDownload();
    m_download->AcceptEncoded = true;
    // The same announcement names the same frame, so its partial file is found and the position is
    // the number of frame bytes already there.
    EXPECT_EQ(BeginEncoded(a), Reply("FILE_BEGIN_OK", {at}));
    EXPECT_EQ(Send("FILE_DATA", frame.substr(third, third)), Reply("FILE_MORE", {twice}));
    // A frame from another base (another digest) starts from 0 and the first one's bytes go.
    NewDownload();
    m_download->AcceptEncoded = true;
    const std::string whole = Frame(m_new, nullptr);
    EXPECT_EQ(BeginEncoded(Announce(m_new, whole, false)), Reply("FILE_BEGIN_OK", {"0"}));
    // The frame's file name contains the frame's digest, so the bytes of one frame cannot be
    // continued with those of another. One name in the list means that the begin removed the first
    // frame's file.
    EXPECT_EQ(Leftovers(), std::vector<std::string>{EncodedFile::FrameName("a.mdb", Md5Digest::HexOf(whole))});
    EXPECT_EQ(SendBlocks(whole), Reply("FILE_COMPLETE"));
    EXPECT_TRUE(ReadFileText(m_target) == m_new);
}

// What a kill during the apply leaves (the whole frame and a file half made)
// is taken up by the next transfer: the frame is not sent again, the file is
// made anew.
TEST_F(EncodedDownloadTest, WhatAKillDuringTheApplyLeftIsTakenUpByTheNextTransfer) {
    const std::string frame = Frame(m_new, &m_old);
    const Announcement a = Announce(m_new, frame, true);
    WriteFileText(m_newFolder + EncodedFile::FrameName("a.mdb", a.wireMD5), frame);
    // The first 5000 of 300000 bytes, as an interrupted apply could leave them.
    WriteFileText(m_newFolder + EncodedFile::MadeName("a.mdb"), m_new.substr(0, 5000));
    // The whole frame is found on disk, so the begin applies it at once and answers FILE_COMPLETE
    // without asking for data.
    EXPECT_EQ(BeginEncoded(a), Reply("FILE_COMPLETE"));
    EXPECT_TRUE(ReadFileText(m_target) == m_new);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace
