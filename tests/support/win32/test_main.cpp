// The Windows test programs' main, in place of GoogleTest's: the tests run on
// a thread of their own, and the process ends only once it has no other
// thread. Under Wine a process that exits while another of its threads is
// still alive may die of a fault in Wine itself as that thread is killed (the
// program's result is then lost), and GoogleTest leaves such a thread behind:
// the first failure or skip recorded on a thread starts a watcher that waits
// for that thread's end.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "threads.h"

namespace {

// Bounded: a thread a test leaves running for ever (an engine never finished)
// delays the exit by this much, not for ever.
void WaitUntilAlone(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (testsupport::ThreadsAlive() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int result = 1;
    std::thread runner([&result] { result = RUN_ALL_TESTS(); });
    runner.join();
    WaitUntilAlone(std::chrono::seconds(10));
    return result;
}
