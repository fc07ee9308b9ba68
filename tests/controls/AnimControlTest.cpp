// cAnimControl: the built-in clips over the owner, files, and the refusals.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QLabel>
#include <QMovie>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "AnimationClips.h"
#include "GifWriter.h"
#include "cAnimControl.h"
#include "support/FileText.h"
#include "support/RaisedError.h"
#include "support/TempDir.h"

namespace {

// Runs the call and returns the description of the QAVError it raises, or an empty string when it
// raises none. Exceptions of other types pass through and fail the test.
std::string DescriptionOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const QAVError& e) {
        return e.Record().Description;
    }
    return {};
}

}  // namespace

TEST(cAnimControl, CopyClipPlaysOverTheOwner)
{
    QWidget owner;
    owner.resize(300, 80);
    owner.show();
    cAnimControl anim;
    anim.SetOwner(&owner);
    // Auto play is set before the resource number because setting the number opens the clip, which
    // must then start without a StartPlay().
    anim.SetAutoPlay(true);
    anim.SetTransparent(true);
    // A path and capital letters in the library name are accepted. The clip itself comes from the
    // built-in data.
    anim.SetResourceFileName("/usr/bin/SHELL32.DLL");
    anim.SetResourceId(AnimationClips::CopyClip);
    ASSERT_NE(nullptr, anim.hWnd());
    ASSERT_NE(nullptr, anim.Movie());
    EXPECT_EQ(QMovie::Running, anim.Movie()->state());
    EXPECT_EQ(owner.rect(), anim.hWnd()->geometry());
    EXPECT_TRUE(anim.hWnd()->isVisible());
    EXPECT_EQ(anim.Movie(), anim.hWnd()->movie());
    // Width and height are those of the clip, 272 x 60, not those of the 300 x 80 owner that the
    // window covers.
    EXPECT_EQ(272, anim.Width());
    EXPECT_EQ(60, anim.Height());
    QSignalSpy frames(anim.Movie(), &QMovie::frameChanged);
    EXPECT_TRUE(frames.wait(2000));
    anim.StopPlay();
    EXPECT_NE(QMovie::Running, anim.Movie()->state());
    // The window follows its owner when that is resized, even after play has stopped.
    owner.resize(400, 100);
    EXPECT_EQ(owner.rect(), anim.hWnd()->geometry());
}

TEST(cAnimControl, BuiltInClipsAreValidAnimations)
{
    for (int32_t id : {AnimationClips::MoveClip, AnimationClips::CopyClip}) {
        // The movie reads from the buffer and the buffer from the array, so they are declared in
        // this order and destroyed in reverse.
        QByteArray data = AnimationClips::Clip(id);
        QBuffer buffer(&data);
        QMovie movie(&buffer);
        ASSERT_TRUE(movie.isValid()) << id;
        EXPECT_EQ(16, movie.frameCount()) << id;
    }
    // An unknown number gives empty data and no error.
    EXPECT_TRUE(AnimationClips::Clip(162).isEmpty());
}

TEST(cAnimControl, RefusalsAndNothingToOpen)
{
    QWidget owner;
    cAnimControl anim;
    anim.StartPlay();  // no window, no clip: nothing
    anim.StopPlay();
    anim.SetOwner(nullptr);
    EXPECT_EQ(nullptr, anim.hWnd());
    anim.SetOwner(&owner);
    ASSERT_NE(nullptr, anim.hWnd());
    // Number 0 means no clip, so nothing is opened and nothing raised.
    anim.SetResourceId(0);
    EXPECT_EQ(nullptr, anim.Movie());
    anim.SetResourceFileName("shell32.dll");  // while the number is 0: nothing
    EXPECT_EQ(nullptr, anim.Movie());
    anim.StartPlay();
    anim.StopPlay();

    // A file that cannot be opened raises 45002, while a library other than the accepted one
    // raises 45003 further down.
    EXPECT_EQ(45002, ErrorNumberOf([&] { anim.SetFilename("/nonexistent/clip.gif"); }));
    EXPECT_EQ("Failed to open the file '/nonexistent/clip.gif'",
              DescriptionOf([&] { anim.SetFilename("/nonexistent/clip.gif"); }));
    // The message names 999, so it is the second of the two calls that raises.
    EXPECT_EQ("Failed to open the AVI from the resource 999", DescriptionOf([&] {
                  anim.SetResourceFileName("");
                  anim.SetResourceId(999);
              }));
    // No library is loaded for a clip.
    EXPECT_EQ(45003, ErrorNumberOf([&] { anim.SetResourceFileName("/usr/lib/libother.so"); }));
    EXPECT_EQ("Failed to load the resource library 'libother.so'",
              DescriptionOf([&] { anim.SetResourceFileName("libother.so"); }));
    // None of the refused calls leaves a movie behind.
    EXPECT_EQ(nullptr, anim.Movie());
}

TEST(cAnimControl, FileClipAndRestyling)
{
    TempDir dir;
    // The clip is binary; a std::string built from the QByteArray keeps its full length, zero
    // bytes included.
    WriteFileText(dir / "clip.gif", AnimationClips::Clip(AnimationClips::MoveClip).toStdString());
    QWidget owner;
    owner.resize(200, 100);
    cAnimControl anim;
    anim.SetOwner(&owner);
    // Setting the name opens the file at once but leaves it stopped.
    anim.SetFilename(dir / "clip.gif");
    ASSERT_NE(nullptr, anim.Movie());
    EXPECT_NE(QMovie::Running, anim.Movie()->state());  // no AutoPlay
    anim.StartPlay(2, 5, 1);  // frames 2 to 5 once
    EXPECT_EQ(QMovie::Running, anim.Movie()->state());
    // Play must end by itself after the one pass; five seconds is only the upper limit of the
    // wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return anim.Movie()->state() != QMovie::Running; }, 5000));
    // A new style: a new, empty window.
    anim.SetCentre(true);
    EXPECT_EQ(nullptr, anim.Movie());
    ASSERT_NE(nullptr, anim.hWnd());
    EXPECT_EQ(nullptr, anim.hWnd()->movie());
}
