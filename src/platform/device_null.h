#pragma once
// The null device: no output, but every block is played in real time, so the
// engine keeps time and its sounds progress and end. A device thread paces the
// blocks by deadlines on the monotonic clock.

#include <atomic>
#include <memory>
#include <string>

#include "platform/device_queue.h"
#include "platform/device_table.h"
#include "platform/thread.h"

namespace velmora::platform {

// "null": the table's row for this device.
extern const DeviceRow kNullDeviceRow;

class NullDevice final : public QueuedDevice {
public:
    // Null with a message when the device thread cannot be started.
    static std::unique_ptr<OutputDevice> Open(const PcmFormat& format, WindowHandle notify,
                                              std::string& error);
    ~NullDevice() override { Close(); }

    void Reset() override;
    void Close() noexcept override;
    std::string Name() const override { return "null"; }
    // Times the queue ran empty after a block had played (not at the start or
    // after a reset): each is a block the engine delivered late.
    uint64_t Underruns() const override { return lateBlocks.load(std::memory_order_relaxed); }

private:
    NullDevice(const PcmFormat& format, WindowHandle notify);
    uint32_t Run();

    std::mutex control;       // serializes Reset and Close
    Thread thread;            // started by Open, joined by Close
    Pacer pacer;              // device thread only
    uint64_t generation = 0;  // guarded by lock; a reset moves it on
    bool dry = true;          // guarded by lock; the queue ran empty, pacing restarts from now
    bool stopping = false;    // guarded by lock
    std::atomic<uint64_t> lateBlocks{0};  // written by the device thread, read by any
};

}  // namespace velmora::platform
