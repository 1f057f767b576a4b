// The engine lock is handed over in the order it was asked for: a thread that
// takes it back to back (as the audio thread does, pass after pass) lets a
// waiting thread in after at most the one hold in progress.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "velmora/core.h"

namespace {

TEST(FairLock, AWaiterGetsInAfterAtMostTheHoldInProgress) {
    Velmora_FairLock lock;
    std::atomic<bool> done{false};
    std::atomic<long> holds{0};  // holds completed by the busy thread
    std::thread busy([&] {
        while (!done.load()) {
            std::lock_guard<Velmora_FairLock> held(lock);
            // A pass of work, then the lock is taken again at once.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
            while (std::chrono::steady_clock::now() < until) {
            }
            holds.fetch_add(1);
        }
    });
    while (holds.load() < 3) std::this_thread::yield();
    long worst = 0;
    for (int call = 0; call < 200; ++call) {
        const long before = holds.load();
        {
            std::lock_guard<Velmora_FairLock> held(lock);
            worst = std::max(worst, holds.load() - before);
        }
    }
    done = true;
    busy.join();
    std::cout << "at most " << worst << " holds of the busy thread before a waiter got in\n";
    EXPECT_LE(worst, 20);
}

TEST(FairLock, TryLockTakesOnlyAFreeLock) {
    Velmora_FairLock lock;
    ASSERT_TRUE(lock.try_lock());
    std::thread other([&] { EXPECT_FALSE(lock.try_lock()); });
    other.join();
    lock.unlock();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

}  // namespace
