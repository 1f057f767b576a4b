/*
 * Plays blocks to no output at the speed of their format: the thread started by Open waits out
 * each queued block's deadline, then hands the block back with kMmWomDone. Reset and Close take
 * control first, so they run one at a time, and reach the device thread through fields guarded by
 * lock and the changed condition.
 */
#include "platform/device_null.h"

namespace velmora::platform {
namespace {

std::unique_ptr<OutputDevice> OpenNull(const std::string&, const PcmFormat& format,
                                       WindowHandle notify, VirtualClock*, std::string& error) {
    return NullDevice::Open(format, notify, error);
}

}  // namespace

const DeviceRow kNullDeviceRow{"null", "null", false, false, &OpenNull};

NullDevice::NullDevice(const PcmFormat& pcm, WindowHandle window)
    : QueuedDevice(pcm, window), pacer(pcm.samplesPerSec) {}

std::unique_ptr<OutputDevice> NullDevice::Open(const PcmFormat& format, WindowHandle notify,
                                               std::string& error) {
    std::unique_ptr<NullDevice> device(new NullDevice(format, notify));
    if (!device->thread.Start([raw = device.get()] { return raw->Run(); },
                              Thread::Priority::RealTime)) {
        device->closed = true;  // nothing to stop, nothing to announce
        error = "Cannot start the null device's thread";
        return nullptr;
    }
    device->Post(kMmWomOpen, 0);
    return device;
}

uint32_t NullDevice::Run() {
    std::unique_lock<std::mutex> held(lock);
    while (!stopping) {
        if (head == nullptr) {
            // A block played and none followed it in time: the engine was late.
            if (!dry) lateBlocks.fetch_add(1, std::memory_order_relaxed);
            dry = true;
            changed.wait(held);
            continue;
        }
        // A reset is recognized by its number, not by an empty queue: new blocks may already be
        // queued when this thread wakes, and the old front's deadline must not be applied to them.
        const uint64_t seen = generation;
        PaceFrontLocked(held, pacer, dry, [&] { return stopping || generation != seen; });
    }
    return 0;
}

void NullDevice::Reset() {
    std::lock_guard<std::mutex> serial(control);
    std::lock_guard<std::mutex> held(lock);
    if (closed) return;
    ReturnAllLocked();
    ++generation;
    // Keeps the emptied queue from counting as an underrun and makes the next block's deadline
    // start from its own arrival.
    dry = true;
    changed.notify_all();
}

void NullDevice::Close() noexcept {
    std::lock_guard<std::mutex> serial(control);
    StopThread(
        thread, [this] { stopping = true; }, [] {});
}

}  // namespace velmora::platform
