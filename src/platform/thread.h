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

    // False when the thread cannot be started. The body must not throw.
    bool Start(std::function<uint32_t()> body);
    bool IsRunning() const;
    // Waits for the body to return; false when no thread was started.
    bool Join();
    uint32_t ExitCode() const { return exitCode; }

private:
    struct State;
    std::shared_ptr<State> state;
    uint32_t exitCode = 0;
};

}  // namespace velmora::platform
