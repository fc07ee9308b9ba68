// Every window of the system on a display reached as over ssh -X whose X
// server cannot tell that its client forwards (a server that cannot see the
// ssh process, in another pid namespace): the gallery shows each one on
// Xvfb with openbox through the forwarding and judges what the screen shows
// of it, so a window left black, or a program left waiting for shared
// memory that never arrives, fails here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/ChildProcess.h"
#include "support/ForwardedDisplay.h"
#include "support/TempDir.h"
#include "support/TestProcess.h"
#include "support/XvfbServer.h"
#include "tools/gallery/GalleryPictures.h"

TEST(RemoteGallery, EveryWindowDrawsOnAForwardedDisplay) {
    if (::access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "needs openbox (scripts/install-deps)";
    XvfbServer display;
    ASSERT_TRUE(display.Ok()) << display.Error();
    const auto windowManager = StartOpenbox();
    ASSERT_TRUE(windowManager);
    ForwardedDisplay forwarded(display.Display());
    ASSERT_TRUE(forwarded.Ok()) << forwarded.Error();
    TempDir pictures;
    // A gallery left waiting by its display is ended by the time-out.
    const ChildStreams gallery = RunChildWithInput(
        {"/usr/bin/timeout", "-k", "30", "840", "/usr/bin/env", "-u", "QT_QPA_PLATFORM",
         "DISPLAY=" + forwarded.Display(), GALLERY_PATH, pictures.Path()},
        "");
    EXPECT_EQ(gallery.ExitCode, 0) << gallery.Stderr;
    std::set<std::string> drawn;
    for (const auto& entry : std::filesystem::directory_iterator(pictures.Path()))
        drawn.insert(entry.path().filename().string());
    EXPECT_EQ(drawn, GalleryPictures(GALLERY_PATH)) << gallery.Stdout << gallery.Stderr;
}
