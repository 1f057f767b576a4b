#include "platform/thread.h"

#include <atomic>
#include <thread>
#include <utility>

namespace velmora::platform {

struct Thread::State {
    std::thread thread;  // started and joined by the owner of the Thread
    std::atomic<bool> running{true};
    uint32_t exitCode = 0;  // written by the body's thread before running turns false
};

Thread::~Thread() {
    if (state && state->thread.joinable() && state->thread.get_id() == std::this_thread::get_id()) {
        state->thread.detach();  // a body that drops its own Thread cannot join itself
        return;
    }
    Join();
}

bool Thread::Start(std::function<uint32_t()> body) {
    if (state && state->thread.joinable()) return false;
    try {
        auto started = std::make_shared<State>();
        started->thread = std::thread([started, run = std::move(body)]() {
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
