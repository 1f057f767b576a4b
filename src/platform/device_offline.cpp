/*
 * Writes queued blocks to a WAV file when Render asks and moves the virtual clock on by their
 * duration. The file and the running totals stay on the host thread, so the lock covers only the
 * queue, which the engine fills through Write. Each block is written, counted, taken off the queue
 * and then announced. The header is written at Open and again after each successful Render and at
 * Close, so its length follows the data.
 */
#include "platform/device_offline.h"

#include <chrono>
#include <thread>

#include "platform/wav_header.h"

namespace velmora::platform {
namespace {

constexpr size_t kHeaderBytes = wav::kHeaderBytes;

std::unique_ptr<OutputDevice> OpenOffline(const std::string& path, const PcmFormat& format,
                                          WindowHandle notify, VirtualClock* clock,
                                          std::string& error) {
    return OfflineDevice::Open(path, format, notify, *clock, error);
}

}  // namespace

const DeviceRow kOfflineDeviceRow{"offline:", "offline:PATH", true, true, &OpenOffline};

OfflineDevice::OfflineDevice(const std::string& name, const PcmFormat& pcm, WindowHandle window,
                             VirtualClock& virtualClock)
    : QueuedDevice(pcm, window), path(name), clock(virtualClock) {}

std::unique_ptr<OutputDevice> OfflineDevice::Open(const std::string& path, const PcmFormat& format,
                                                  WindowHandle notify, VirtualClock& clock,
                                                  std::string& error) {
    std::unique_ptr<OfflineDevice> device(new OfflineDevice(path, format, notify, clock));
    std::string reason;
    if (!device->file.Create(path, reason)) {
        error = "Cannot create offline output file '" + path + "': " + reason;
        device->closed = true;  // nothing to announce
        return nullptr;
    }
    // Written before any block, so a run that plays nothing still leaves a header with a data
    // length of zero.
    if (!device->PatchHeader(reason)) {
        error = "Cannot write offline output file '" + path + "': " + reason;
        device->file.Close();
        device->closed = true;  // nothing to announce
        return nullptr;
    }
    device->Post(kMmWomOpen, 0);
    return device;
}

bool OfflineDevice::PatchHeader(std::string& reason) {
    const wav::Header header =
        wav::MakeHeader(format.channels, format.samplesPerSec, format.blockAlign,
                        format.bitsPerSample, static_cast<uint32_t>(dataBytes));
    return file.WriteAt(0, header.data(), header.size(), reason);
}

int32_t OfflineDevice::Render(int32_t count) {
    int32_t played = 0;
    while (played < count) {
        BlockHeader* block;
        {
            // Held just to read the front; the file write below runs without it, so the engine can
            // append blocks meanwhile.
            std::lock_guard<std::mutex> held(lock);
            if (closed || head == nullptr) break;
            block = head;
        }
        const uint32_t blockFrames = FramesOf(*block);
        const uint64_t bytes = uint64_t{blockFrames} * format.blockAlign;
        // A block that would pass the format's size limit stays queued, and Render returns the
        // count played so far rather than -1.
        if (dataBytes + bytes > wav::kMaxDataBytes) break;
        std::string reason;
        // The offset comes from dataBytes, which grows after a successful write, so a refused
        // block is neither counted nor removed from the queue.
        if (!file.WriteAt(kHeaderBytes + dataBytes, block->data, static_cast<size_t>(bytes),
                          reason)) {
            FailWrite(reason);
            return -1;
        }
        dataBytes += bytes;
        // The step is the difference of two truncated totals, so the fractions are not lost. At
        // 44100 Hz, blocks of 512 frames advance the clock by 11609977 ns three times and by
        // 11609978 ns the fourth.
        const uint64_t before = FramesToNanoseconds(frames, format.samplesPerSec);
        frames += blockFrames;
        clock.Advance(FramesToNanoseconds(frames, format.samplesPerSec) - before);
        {
            // Only the host thread removes blocks, so the front is still this block.
            std::lock_guard<std::mutex> held(lock);
            // The block leaves the queue and the lock is released before the notice: the window's
            // thread may write this very block again while Notify waits for it, and Write needs
            // the lock.
            PopLocked();
        }
        ++played;
        // Returns once the window's thread has handled it (measured, refilled).
        if (!Notify(block)) break;
    }
    std::string reason;
    if (file.IsOpen() && !PatchHeader(reason)) {
        FailWrite(reason);
        return -1;
    }
    return played;
}

bool OfflineDevice::Notify(BlockHeader* block) {
    constexpr int kAttempts = 100;
    // A throwing send is tried up to 100 times with a pause of 1 ms after each. Returning false
    // afterwards makes Render stop, since the posted notice has not been handled yet.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        try {
            Send(notify, kMmWomDone, DeviceValue(), reinterpret_cast<intptr_t>(block));
            return true;
        } catch (...) {
            // Out of memory for the send: wait a little for memory to return.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Posted instead, so the block is not lost to the cycle.
    Post(kMmWomDone, reinterpret_cast<intptr_t>(block));
    return false;
}

void OfflineDevice::FailWrite(const std::string& reason) {
    writeError = "Cannot write offline output file '" + path + "': " + reason;
    std::string ignored;
    // Cuts off whatever part of the refused block reached the file, then makes the header match.
    // Failures here go to a separate string, so writeError keeps the first cause.
    if (file.Truncate(kHeaderBytes + dataBytes, ignored)) (void)PatchHeader(ignored);
}

void OfflineDevice::Reset() {
    std::lock_guard<std::mutex> held(lock);
    if (!closed) ReturnAllLocked();
}

void OfflineDevice::Close() noexcept {
    {
        std::lock_guard<std::mutex> held(lock);
        if (closed) return;
        // Set before the queue is emptied, so no later Write can add a block that would never be
        // returned. The kMmWomDone notices thus all precede kMmWomClose.
        closed = true;
        ReturnAllLocked();
    }
    if (file.IsOpen()) {
        std::string reason;
        (void)PatchHeader(reason);
        file.Close();
    }
    Post(kMmWomClose, 0);
}

}  // namespace velmora::platform
