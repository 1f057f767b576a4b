#pragma once
// A joinable thread whose body returns an exit code. Never terminated from
// outside: the owner asks it to stop and joins it.

#include <cstdint>
#include <functional>
#include <memory>

namespace velmora::platform {

class Thread final {
public:
    Thread() = default;
    ~Thread();  // joins a thread still running
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // How the thread is scheduled: audio work asks for real-time (POSIX:
    // first-in, first-out at a modest priority; Windows: the highest normal
    // priority, and the "Pro Audio" multimedia class where the system has
    // one) and runs normally where that is refused.
    enum class Priority { Normal, RealTime };

    // False when the thread cannot be started. The body must not throw. On
    // Windows a thread that has not begun within two seconds is called off
    // (its body never runs) and Start is false: no thread begins while its
    // creator holds the loader lock, as inside a DLL entry point.
    bool Start(std::function<uint32_t()> body, Priority priority = Priority::Normal);
    // Why Start can fail on this system, for a caller's message.
    static const char* StartFailure();
    // True until the body has returned.
    bool IsRunning() const;
    // Waits for the body to return; false when no thread was started.
    bool Join();
    // The same, waiting at most the given time: false when the body is still
    // running (it goes on) or no thread was started.
    bool JoinFor(uint32_t milliseconds);
    uint32_t ExitCode() const { return exitCode; }

    // Gives up the processor for a moment (well under a millisecond), so that
    // threads of normal priority get to run beside a busy real-time one.
    static void PauseBriefly();

private:
    struct State;
    std::shared_ptr<State> state;
    uint32_t exitCode = 0;
};

}  // namespace velmora::platform
