// Icon files named by frontend records, in folders that others may write: a
// pipe, a device, a folder or a huge file in the icon's place gives no
// picture at once, and a real icon (also through a link) still shows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "FrontendIconList.h"
#include "GridControl.h"
#include "IconFile.h"
#include "support/TempDir.h"

namespace {
// Runs a read that might wait on a pipe for ever: after the deadline the pipe
// gets a writer that closes at once, so the read ends (with an end of file)
// and the test can fail instead of hanging.
bool ReturnsWithoutRescue(const std::string& fifo, const std::function<void()>& read) {
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<bool> finished{false};
    std::atomic<bool> rescued{false};
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (done.wait_for(lock, std::chrono::seconds(10), [&] { return finished.load(); })) return;
        rescued = true;
        lock.unlock();
        while (!finished) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // until the reader has let go
        }
    });
    read();
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    done.notify_all();
    watchdog.join();
    return !rescued;
}

class IconFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        QImage picture(32, 32, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(QString::fromStdString(Path("real.png")), "PNG"));
        ASSERT_EQ(::symlink(Path("real.png").c_str(), Path("link-to-real.png").c_str()), 0);
        ASSERT_EQ(::mkfifo(Path("pipe.png").c_str(), 0600), 0);
        ASSERT_EQ(::symlink(Path("pipe.png").c_str(), Path("link-to-pipe.png").c_str()), 0);
        ASSERT_EQ(::symlink("/dev/zero", Path("device.png").c_str()), 0);
        ASSERT_EQ(::mkdir(Path("folder.png").c_str(), 0700), 0);
        // A real icon at its start, and then far more than any icon holds.
        ASSERT_TRUE(picture.save(QString::fromStdString(Path("huge.png")), "PNG"));
        ASSERT_EQ(::truncate(Path("huge.png").c_str(), IconFile::MaxFileBytes + 1), 0);
        const std::string garbage(1000, '\x89');
        const int fd = ::open(Path("garbage.png").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(::write(fd, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
        ::close(fd);
    }
    std::string Path(const std::string& name) const { return m_dir / name; }

    TempDir m_dir;
};

TEST_F(IconFileTest, OnlyARegularFileOfModestSizeIsReadAndNothingWaits) {
    const struct {
        const char* name;
        bool picture;
    } cases[] = {
        {"real.png", true},  {"link-to-real.png", true}, {"missing.png", false}, {"pipe.png", false},
        {"link-to-pipe.png", false}, {"device.png", false}, {"folder.png", false}, {"huge.png", false},
        {"garbage.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage full, scaled;
        EXPECT_TRUE(ReturnsWithoutRescue(Path("pipe.png"), [&] {
            full = IconFile::Read(Path(c.name));
            scaled = IconFile::Read(Path(c.name), QSize(16, 16));
        })) << "the read waited on the pipe";
        EXPECT_EQ(!full.isNull(), c.picture);
        if (c.picture) {
            EXPECT_EQ(full.size(), QSize(32, 32));
            EXPECT_EQ(scaled.size(), QSize(16, 16));
        }
    }
    // The huge file starts with the real icon: it was the size that refused it.
    ASSERT_EQ(::truncate(Path("huge.png").c_str(), IconFile::MaxFileBytes), 0);
    EXPECT_FALSE(IconFile::Read(Path("huge.png")).isNull());
}

TEST_F(IconFileTest, TheFrontendsListShowsTheDefaultIconForAPipeWithoutWaiting) {
    GridControl grid;
    grid.AddImage(QIcon());
    FrontendIconList icons(grid);
    int32_t pipe = 0, real = 0;
    EXPECT_TRUE(ReturnsWithoutRescue(Path("pipe.png"), [&] { pipe = icons.IconIndex(Path("pipe.png")); }));
    EXPECT_EQ(pipe, FrontendIconList::DefaultImage);
    real = icons.IconIndex(Path("real.png"));
    EXPECT_GT(real, FrontendIconList::DefaultImage);
}
}  // namespace
