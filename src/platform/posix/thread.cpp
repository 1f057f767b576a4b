#include "platform/thread.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace velmora::platform {

struct Thread::State {
    std::thread thread;  // started and joined by the owner of the Thread
    std::atomic<bool> running{true};
    uint32_t exitCode = 0;  // written by the body's thread before running turns false
};

namespace {

// Above ordinary threads, below what the system's own real-time work uses.
constexpr int kRealTimeLevel = 10;

// Asks for first-in, first-out scheduling for the calling thread; a refusal
// (no privilege, no limit granted) leaves it at normal priority.
void RaiseToRealTime() {
    sched_param param{};
    param.sched_priority = std::min(kRealTimeLevel, sched_get_priority_max(SCHED_FIFO));
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace

Thread::~Thread() {
    if (state && state->thread.joinable() && state->thread.get_id() == std::this_thread::get_id()) {
        state->thread.detach();  // a body that drops its own Thread cannot join itself
        return;
    }
    Join();
}

bool Thread::Start(std::function<uint32_t()> body, Priority priority) {
    if (state && state->thread.joinable()) return false;
    try {
        auto started = std::make_shared<State>();
        started->thread = std::thread([started, priority, run = std::move(body)]() {
            if (priority == Priority::RealTime) RaiseToRealTime();
            uint32_t code = 0xFFFFFFFFu;
            try {
                code = run();
            } catch (...) {
                // An escaping exception would end the process; it ends the thread only.
            }
            started->exitCode = code;
            started->running.store(false, std::memory_order_release);
        });
        state = std::move(started);
        exitCode = 0;
        return true;
    } catch (...) {
        return false;
    }
}

void Thread::PauseBriefly() { std::this_thread::sleep_for(std::chrono::microseconds(50)); }

bool Thread::IsRunning() const {
    return state && state->thread.joinable() && state->running.load(std::memory_order_acquire);
}

bool Thread::Join() {
    if (!state) return false;
    if (state->thread.joinable()) {
        if (state->thread.get_id() == std::this_thread::get_id()) return false;
        state->thread.join();
    }
    exitCode = state->exitCode;
    return true;
}

}  // namespace velmora::platform
