#pragma once
// An audio output device with the contract of a waveform device: blocks are
// prepared, written (queued) without blocking, played once each in order, and
// when one has been played its in-queue flag is cleared and kMmWomDone is
// posted to the window the device was opened with. The kinds there are, and
// how a setting names one, are the rows of platform/device_table.h.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/messages.h"
#include "platform/pcm_format.h"

namespace velmora::platform {

constexpr uint32_t kBlockDone = 0x01;
constexpr uint32_t kBlockPrepared = 0x02;
constexpr uint32_t kBlockBeginLoop = 0x04;
constexpr uint32_t kBlockEndLoop = 0x08;
constexpr uint32_t kBlockInQueue = 0x10;

// One block handed to the device. Its address must not change while queued.
// The layout is a waveform device's own block header, so the Windows build
// hands it to the device as it is; bytesRecorded, user and reserved are unused.
struct BlockHeader {
    uint8_t* data = nullptr;
    uint32_t bufferLength = 0;  // bytes
    uint32_t bytesRecorded = 0;
    uintptr_t user = 0;
    std::atomic<uint32_t> flags{0};  // written by the device while queued
    uint32_t loops = 1;
    BlockHeader* next = nullptr;  // device's own use
    uintptr_t reserved = 0;
};

// What a device that plays only when asked offers (the offline device): the
// engine asks a device for it rather than testing which kind it opened.
class RenderOnRequest {
public:
    virtual ~RenderOnRequest() = default;
    // Host thread: plays up to count queued blocks, sending kMmWomDone for
    // each before the next; the number played (fewer when the queue runs
    // empty), or -1 when a block cannot be stored (WriteError tells why).
    virtual int32_t Render(int32_t count) = 0;
    virtual std::string WriteError() const = 0;
};

class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    // Marks the block prepared. False if the block cannot be used (no data).
    virtual bool Prepare(BlockHeader& block) = 0;
    // Queues a prepared block behind the others and returns at once. False
    // (and nothing queued) when the device is closed, the block unprepared or
    // already queued, or shorter than one frame. Bytes past the last whole
    // frame are not played. Each block plays once, whatever its loop flags.
    virtual bool Write(BlockHeader& block) = 0;
    // Stops playing and returns every queued block: each gets kBlockDone,
    // loses kBlockInQueue, and kMmWomDone is posted for it.
    virtual void Reset() = 0;
    // Idempotent; stops and joins any device thread. Blocks still queued are
    // returned as by Reset. No notice is posted after Close returns.
    virtual void Close() noexcept = 0;
    // The setting that names this device as opened ("alsa:default", "pulse", "null", ...).
    virtual std::string Name() const = 0;
    // Null for a device that plays in real time by itself.
    virtual RenderOnRequest* Renderer() { return nullptr; }
    // Blocks the device had to play late (underruns); never fatal.
    virtual uint64_t Underruns() const { return 0; }
    // False while the device is lost: its blocks are paced in real time
    // without output while it is tried again, soon at first and then less
    // often. The device posts kDeviceLost and kDeviceBack as it goes and comes.
    virtual bool Playing() const { return true; }
};

}  // namespace velmora::platform
