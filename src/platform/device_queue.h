#pragma once
// What every output backend shares: the queue of written blocks, their flags
// and the notices a waveform device posts, and real-time pacing.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/output_device.h"
#include "platform/thread.h"

namespace velmora::platform {

// Duration of a frame count, in nanoseconds, truncated. Exact for any running
// total, so summing block after block never drifts.
uint64_t FramesToNanoseconds(uint64_t frames, uint32_t rate);

// Nanoseconds of the monotonic clock the null device paces by.
uint64_t MonotonicNow();

// Deadlines for playing blocks in real time: measured from one start instant
// by a running frame total, so rounding never accumulates.
class Pacer final {
public:
    explicit Pacer(uint32_t samplesPerSec) : rate(samplesPerSec) {}
    void Restart(uint64_t nowNs) {
        start = nowNs;
        frames = 0;
    }
    uint64_t DeadlineAfter(uint32_t blockFrames) const {
        return start + FramesToNanoseconds(frames + blockFrames, rate);
    }
    void Advance(uint32_t blockFrames) { frames += blockFrames; }

private:
    const uint32_t rate;
    uint64_t start = 0;
    uint64_t frames = 0;
};

// A block's flags as a device takes it, and as it returns it played: done
// before in-queue clears, since once the engine sees the block returned it
// may write it again.
inline void MarkQueued(BlockHeader& block) {
    const uint32_t flags = block.flags.load(std::memory_order_acquire);
    block.flags.store((flags & ~kBlockDone) | kBlockInQueue, std::memory_order_release);
}
inline void MarkPlayed(BlockHeader& block) {
    block.flags.fetch_or(kBlockDone, std::memory_order_acq_rel);
    block.flags.fetch_and(~kBlockInQueue, std::memory_order_acq_rel);
}

// The blocks written and not yet returned, oldest first, linked through
// BlockHeader::next. Write is called by the engine's audio thread; the
// backends take blocks from the front on their own thread or on request.
class QueuedDevice : public OutputDevice {
public:
    bool Prepare(BlockHeader& block) override;
    bool Write(BlockHeader& block) override;

protected:
    QueuedDevice(const PcmFormat& format, WindowHandle notify);

    // Whole frames in the block; bytes past the last whole frame are not played.
    uint32_t FramesOf(const BlockHeader& block) const {
        return block.bufferLength / format.blockAlign;
    }
    uintptr_t DeviceValue() const { return reinterpret_cast<uintptr_t>(this); }
    void Post(uint32_t message, intptr_t lParam) const;

    // Removes the oldest block and marks it played; the caller delivers the
    // notice. The lock is held.
    BlockHeader* PopLocked();
    // Returns every queued block as played, posting kMmWomDone for each. The lock is held.
    void ReturnAllLocked();
    // Plays the front block in real time: waits for its deadline, then returns
    // it with kMmWomDone. After the queue ran dry (dry set), pacing restarts
    // from now. False when interrupted() turned true first. The lock is held.
    template <class Interrupted>
    bool PaceFrontLocked(std::unique_lock<std::mutex>& held, Pacer& pacer, bool& dry,
                         Interrupted interrupted);
    // Ends the device thread once: closes the queue, tells the thread with
    // stop() under the lock, wakes it with wake(), joins it, then returns what
    // is still queued and posts kMmWomClose. A second call does nothing.
    template <class Stop, class Wake>
    void StopThread(Thread& thread, Stop stop, Wake wake);

    const PcmFormat format;
    const WindowHandle notify;
    std::mutex lock;  // guards head, tail, closed and each backend's fields so marked
    std::condition_variable changed;  // a block written, a reset, a close
    BlockHeader* head = nullptr;
    BlockHeader* tail = nullptr;
    bool closed = false;  // no more writes once set
};

template <class Interrupted>
bool QueuedDevice::PaceFrontLocked(std::unique_lock<std::mutex>& held, Pacer& pacer, bool& dry,
                                   Interrupted interrupted) {
    if (dry) {
        pacer.Restart(MonotonicNow());
        dry = false;
    }
    const uint32_t frames = FramesOf(*head);
    const std::chrono::steady_clock::time_point deadline{
        std::chrono::nanoseconds(pacer.DeadlineAfter(frames))};
    if (changed.wait_until(held, deadline, interrupted)) return false;
    pacer.Advance(frames);
    Post(kMmWomDone, reinterpret_cast<intptr_t>(PopLocked()));
    return true;
}

template <class Stop, class Wake>
void QueuedDevice::StopThread(Thread& thread, Stop stop, Wake wake) {
    {
        std::lock_guard<std::mutex> held(lock);
        if (closed) return;
        closed = true;
        stop();
        changed.notify_all();
    }
    wake();
    thread.Join();
    {
        std::lock_guard<std::mutex> held(lock);
        ReturnAllLocked();
    }
    Post(kMmWomClose, 0);
}

}  // namespace velmora::platform
