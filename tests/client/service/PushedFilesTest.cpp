// Which file "UPDATED_BINARY" may name: one that this server pushed on this
// link, inside the frontend roots, still the same file.
#include "PushedFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include "UtilMessage.h"
#include "UtilPaths.h"
#include "WorkstationFixture.h"

namespace {

class PushedFilesTest : public WorkstationFixture {
protected:
    // Pushes the content to path as the server would, and records its arrival.
    void Push(const std::string& path, const std::string& content) {
        FileDownload download;
        download.Init("FILE_UPLOAD");
        download.SendToServer = Sink();
        download.TemplateFolders = [this] { return std::vector<std::string>{m_template}; };
        bool complete = false;
        download.Complete = [&] { complete = true; };
        download.IncomingMessage("FILE_BEGIN", Util::JoinParams({path, std::to_string(content.size()), "0"}));
        download.IncomingMessage("FILE_DATA", content);
        ASSERT_TRUE(complete) << path;
        m_pushed.Record(download.Arrived());
    }

    PushedFiles m_pushed;
};

TEST_F(PushedFilesTest, OnlyAFileThisLinkPushedIsTaken) {
    const std::string pushed = m_template + "QAVClient-new";
    Push(pushed, "#!/bin/sh\n");
    const std::string never = m_template + "never-pushed";
    WriteFileText(never, "#!/bin/sh\n");
    const std::string outside = m_root / "etc/shadow";
    ASSERT_TRUE(Util::CreateLongDirectory(m_root / "etc"));
    WriteFileText(outside, "root:x:");
    ::chmod(outside.c_str(), 0600);
    const std::string link = m_template + "link-to-pushed";
    ASSERT_EQ(::symlink(pushed.c_str(), link.c_str()), 0);
    const std::string folder = m_template + "folder";
    ASSERT_TRUE(Util::CreateLongDirectory(folder));

    const struct {
        std::string path;
        int32_t code;
        std::string why;
    } cases[] = {
        {pushed, 0, ""},
        {outside, 5, "it lies outside the frontend roots, and custom bases need the machine setting \"Custom Frontend "
                     "Roots\""},
        {"/etc/shadow", 5, "it lies outside the frontend roots, and custom bases need the machine setting \"Custom "
                           "Frontend Roots\""},
        {"/etc/nothing-here", 5, "it lies outside the frontend roots, and custom bases need the machine setting "
                                 "\"Custom Frontend Roots\""},
        {never, 5, "this server did not push it on this link"},
        {link, 5, "a symbolic link is in the way"},
        {folder, 5, "it is not a regular file"},
        {m_template + "missing", 87, ""},
        {m_template + "../_template/QAVClient-new", 5, "it lies outside the frontend roots, and custom bases need the "
                                                       "machine setting \"Custom Frontend Roots\""},
    };
    for (const auto& c : cases) {
        const PushedFiles::Verdict verdict = m_pushed.Vet(c.path);
        EXPECT_EQ(verdict.Code, c.code) << c.path;
        EXPECT_EQ(verdict.Why, c.why) << c.path;
        EXPECT_EQ(verdict.File.Valid(), c.code == 0) << c.path;
    }
}

// The service runs the new executable as root: a pushed file that another
// account can change, or that lies below a folder another account can
// change, is not taken.
TEST_F(PushedFilesTest, APushedFileOthersCanChangeIsNotTaken) {
    const std::string pushed = m_template + "QAVClient-new";
    Push(pushed, "#!/bin/sh\n");
    ASSERT_EQ(m_pushed.Vet(pushed).Code, 0) << "control: pushed and nobody else's";
    ::chmod(pushed.c_str(), 0757);
    PushedFiles::Verdict verdict = m_pushed.Vet(pushed);
    EXPECT_EQ(verdict.Code, 5);
    EXPECT_EQ(verdict.Why, "\"" + pushed + "\" can be written by everyone");
    EXPECT_FALSE(verdict.File.Valid());
    ::chmod(pushed.c_str(), 0755);
    ::chmod(m_template.c_str(), 0777);
    verdict = m_pushed.Vet(pushed);
    EXPECT_EQ(verdict.Code, 5);
    EXPECT_EQ(verdict.Why, "\"" + m_template.substr(0, m_template.size() - 1) + "\" can be written by everyone");
}

TEST_F(PushedFilesTest, AFileReplacedSinceOrALinkThatWentUpAgainNoLongerCounts) {
    const std::string pushed = m_template + "QAVClient-new";
    Push(pushed, "first");
    ASSERT_EQ(m_pushed.Vet(pushed).Code, 0);
    // Another file put in its place (by whatever means) is not the one pushed.
    WriteFileText(m_template + "other", "second");
    ASSERT_EQ(::rename((m_template + "other").c_str(), pushed.c_str()), 0);
    EXPECT_EQ(m_pushed.Vet(pushed).Why, "this server did not push it on this link");
    // Pushed again, it counts again; after the link went, nothing does.
    Push(pushed, "third");
    EXPECT_EQ(m_pushed.Vet(pushed).Code, 0);
    m_pushed.Clear();
    EXPECT_EQ(m_pushed.Vet(pushed).Why, "this server did not push it on this link");
}

}  // namespace
