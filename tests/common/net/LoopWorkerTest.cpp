// Work away from the event loop: the loop keeps running meanwhile, the
// completion runs on the loop thread, one piece at a time, and an abandoned
// piece never completes.
#include "LoopWorker.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <thread>

#include "NetTestSupport.h"

TEST(LoopWorker, TheLoopRunsWhileTheWorkDoesAndCompletesOnItsThread) {
    LoopWorker worker;
    std::atomic<bool> release{false};
    std::thread::id workThread;
    std::thread::id doneThread;
    bool done = false;
    int idle = 0;
    worker.Idle = [&] { ++idle; };
    ASSERT_TRUE(worker.Start(
        [&] {
            workThread = std::this_thread::get_id();
            while (!release) std::this_thread::yield();
        },
        [&] {
            doneThread = std::this_thread::get_id();
            done = true;
        }));
    EXPECT_TRUE(worker.Busy());
    EXPECT_FALSE(worker.Start([] {}, [] {})) << "one piece at a time";
    // A timer of the loop fires while the work holds on.
    bool ticked = false;
    QTimer::singleShot(10, [&] { ticked = true; });
    EXPECT_TRUE(WaitUntil([&] { return ticked; }));
    EXPECT_FALSE(done);
    release = true;
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    EXPECT_FALSE(worker.Busy());
    EXPECT_EQ(idle, 1);
    EXPECT_EQ(doneThread, std::this_thread::get_id());
    EXPECT_NE(workThread, std::this_thread::get_id());
}

TEST(LoopWorker, AnAbandonedPieceIsCancelledAndNeverCompletes) {
    LoopWorker worker;
    bool done = false;
    ASSERT_TRUE(worker.Start(
        [&worker] {
            while (!worker.CancelFlag()) std::this_thread::yield();
        },
        [&] { done = true; }));
    worker.Abandon();
    EXPECT_FALSE(worker.Busy());
    RunFor(100);
    EXPECT_FALSE(done);
    // The worker takes new work afterwards.
    ASSERT_TRUE(worker.Start([] {}, [&] { done = true; }));
    EXPECT_TRUE(WaitUntil([&] { return done; }));
}
