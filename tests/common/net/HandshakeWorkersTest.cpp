// The handshake workers: work taken off the loop, its results back on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HandshakeWorkers.h"
#include "NetTestSupport.h"

// The first job spins until firstMayEnd is set, so a job handed over after it can only finish
// first on another worker.
TEST(HandshakeWorkers, WorkRunsOffTheLoopAndItsResultOnTheLoopInTheOrderTheyEnd) {
    const std::thread::id loop = std::this_thread::get_id();
    std::atomic<bool> firstMayEnd{false};
    std::vector<std::string> done;
    std::thread::id firstRanOn;
    HandshakeWorkers& workers = HandshakeWorkers::Instance();
    ASSERT_TRUE(workers.Run([&] {
        firstRanOn = std::this_thread::get_id();
        while (!firstMayEnd) std::this_thread::yield();
    }, [&] { done.push_back(std::this_thread::get_id() == loop ? "first on the loop" : "first elsewhere"); }));
    // With a single worker the second job would queue behind the spinning one and this wait would
    // run out, so the order is checked only when there are more.
    if (workers.WorkerCount() > 1) {
        ASSERT_TRUE(workers.Run([] {}, [&] { done.push_back("second"); }));
        ASSERT_TRUE(WaitUntil([&] { return !done.empty(); }));
        EXPECT_EQ(done, std::vector<std::string>{"second"});
    }
    firstMayEnd = true;
    // done may already hold "second", so a list that is merely not empty does not show that the
    // first job ended.
    ASSERT_TRUE(WaitUntil([&] { return !done.empty() && done.back() != "second"; }));
    EXPECT_EQ(done.back(), "first on the loop");
    // firstRanOn is a plain variable: it is read only once the first job's result has come, when
    // the worker has long written it.
    EXPECT_NE(firstRanOn, loop);
}

TEST(HandshakeWorkers, JobsHandedOverInABurstRunOnEveryWorkerAtOnce) {
    // The loop wakes one waiting worker for a burst, and the workers wake
    // each other while jobs remain: each job here ends only once every
    // worker has one, so a worker left asleep would hold them all.
    HandshakeWorkers& workers = HandshakeWorkers::Instance();
    ASSERT_TRUE(workers.Run([] {}, nullptr));
    const size_t count = workers.WorkerCount();
    for (int burst = 0; burst < 3; ++burst) {
        // Workers raise started, so it is atomic; done is a plain count because results run on the
        // loop's own thread.
        std::atomic<size_t> started{0};
        size_t done = 0;
        for (size_t i = 0; i < count; ++i)
            ASSERT_TRUE(workers.Run(
                [&] {
                    ++started;
                    // The ten seconds bound the spin: if a worker never takes its job, the others
                    // still come to an end.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (started.load() < count && std::chrono::steady_clock::now() < until) std::this_thread::yield();
                },
                [&] { ++done; }));
        ASSERT_TRUE(WaitUntil([&] { return done == count; }));
        EXPECT_EQ(started.load(), count) << "burst " << burst;
    }
}

// The flags start at the values that would fail the test, or that only a callback changes. Work
// and result set the same ran, so either one running shows. The join makes the plain variables
// readable here.
TEST(HandshakeWorkers, AThreadWithoutTheApplicationsLoopCannotHandWorkOver) {
    bool taken = true, ran = false;
    std::thread other([&] { taken = HandshakeWorkers::Instance().Run([&] { ran = true; }, [&] { ran = true; }); });
    other.join();
    EXPECT_FALSE(taken);
    EXPECT_FALSE(ran);
}


TEST(HandshakeWorkers, WorkThatThrowsEndsNeitherItsWorkerNorItsResult) {
    HandshakeWorkers& workers = HandshakeWorkers::Instance();
    std::vector<std::string> done;
    // The <= hands over kMostWorkers + 1 throwing jobs, one more than the workers there may be. If
    // a throw ended its worker, none would be left for the last jobs. With a most of 4, that is 5
    // throwing jobs and the "next" one: 6 results, or kMostWorkers + 2.
    for (size_t i = 0; i <= HandshakeWorkers::kMostWorkers; ++i)
        ASSERT_TRUE(workers.Run([] { throw std::bad_alloc(); }, [&] { done.push_back("thrown"); }));
    ASSERT_TRUE(workers.Run([] {}, [&] { done.push_back("next"); }));
    ASSERT_TRUE(WaitUntil([&] { return done.size() == HandshakeWorkers::kMostWorkers + 2; }));
    // Only the count of "next" is checked, not its place, since results come in the order the jobs
    // end and several workers may run.
    EXPECT_EQ(std::count(done.begin(), done.end(), "next"), 1);
}

TEST(HandshakeWorkers, WhatTheLoopReleasesInOneTurnIsFreedTogetherOnOneWorker) {
    // A logon storm ends thousands of links: their sessions go to a worker
    // in one job per turn of the loop, not one job each.
    HandshakeWorkers::Instance();
    constexpr int kReleased = 16;
    std::mutex lock;
    std::set<std::thread::id> freedOn;
    std::atomic<int> freed{0};
    // The loop gets no turn between these calls, so all sixteen releases fall into one. The test
    // keeps no copy of a pointer, so its deleter runs on the thread that drops the last reference.
    for (int i = 0; i < kReleased; ++i)
        HandshakeWorkers::Release(std::shared_ptr<void>(new int(i), [&](void* held) {
            delete static_cast<int*>(held);
            const std::lock_guard<std::mutex> guard(lock);
            freedOn.insert(std::this_thread::get_id());
            // Counted after the insert, so a count of 16 means that every thread id is in the set.
            ++freed;
        }));
    ASSERT_TRUE(WaitUntil([&] { return freed.load() == kReleased; }));
    // The last deleter may still hold the lock when its count is seen; taking it here waits for
    // that.
    const std::lock_guard<std::mutex> held(lock);
    EXPECT_EQ(freedOn.size(), 1u);
    EXPECT_EQ(freedOn.count(std::this_thread::get_id()), 0u);
}

TEST(HandshakeWorkers, WhatTheLoopReleasesIsFreedOnAWorkerAndElsewhereWhereItIsLeft) {
    const std::thread::id loop = std::this_thread::get_id();
    std::atomic<bool> freed{false};
    std::thread::id freedOn;
    HandshakeWorkers::Instance();
    HandshakeWorkers::Release(std::shared_ptr<void>(new int(1), [&](void* held) {
        delete static_cast<int*>(held);
        freedOn = std::this_thread::get_id();
        // Set last: once the loop sees it true, freedOn has been written and can be read.
        freed = true;
    }));
    ASSERT_TRUE(WaitUntil([&] { return freed.load(); }));
    EXPECT_NE(freedOn, loop);
    // A thread that cannot hand work over frees it at once.
    std::thread other([&] {
        freed = false;
        HandshakeWorkers::Release(std::shared_ptr<void>(new int(2), [&](void* held) {
            delete static_cast<int*>(held);
            freedOn = std::this_thread::get_id();
            freed = true;
        }));
        // Checked without a wait, as the deleter must have run before Release returned.
        EXPECT_TRUE(freed.load());
        EXPECT_EQ(freedOn, std::this_thread::get_id());
    });
    other.join();
}
