#pragma once
// An audio output device with the contract of a waveform device: blocks are
// prepared, written (queued) without blocking, played once each in order, and
// when one has been played its in-queue flag is cleared and kMmWomDone is
// posted to the window the device was opened with. Backends: ALSA (Linux) or
// waveOut (Windows), null (real-time, no output) and offline (a WAV file,
// played on request).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/messages.h"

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

struct PcmFormat {
    uint16_t formatTag = 1;  // integer PCM
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraBytes = 0;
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
    // "alsa:default", "alsa:NAME", "pulse", "pulse:SINK", "waveout", "null", "offline:PATH".
    virtual std::string Name() const = 0;
    // Offline only, host thread: plays up to count queued blocks, sending
    // kMmWomDone for each before the next; the number played (fewer when the
    // queue runs empty). -1 elsewhere, and when a block cannot be stored
    // (WriteError tells why).
    virtual int32_t Render(int32_t /*count*/) { return -1; }
    virtual std::string WriteError() const { return "Rendering needs the offline device"; }
    // Blocks the device had to play late (underruns); never fatal.
    virtual uint64_t Underruns() const { return 0; }
    // False while the device is lost: its blocks are paced in real time
    // without output while it is tried again, soon at first and then less
    // often. The device posts kDeviceLost and kDeviceBack as it goes and comes.
    virtual bool Playing() const { return true; }
};

enum class DeviceKind { Default, Alsa, Pulse, Null, Offline, WaveOut };

struct DeviceSpec {
    DeviceKind kind = DeviceKind::Default;
    std::string argument;  // the ALSA PCM, the server's sink ("": its default), the offline file
};

// One device a host may name: the name as VELMORA_DEVICE takes it, and a
// description for people.
struct DeviceEntry {
    std::string name;
    std::string description;
};

// Parses a VELMORA_DEVICE value: null or "" or "default", "alsa:NAME", "pulse",
// "pulse:SINK" (Linux),
// "waveout" (Windows), "null", "offline:PATH". False (with a message) for
// anything else.
bool ParseDeviceSpec(const char* text, DeviceSpec& out, std::string& error);

// Opens the device. For Default, the sound server's default sink when a
// server answers, else ALSA's "default" PCM (Windows: the waveOut mapper),
// else the null device. For Offline, clock
// is the virtual clock the device advances by each block's duration (the
// engine's timer runs on it); it must outlive the device. Null with a message in error when the
// device cannot be opened (Default never fails that way).
std::unique_ptr<OutputDevice> OpenOutputDevice(const DeviceSpec& spec, const PcmFormat& format,
                                               WindowHandle notify, VirtualClock* clock,
                                               std::string& error);

// The devices a host may name: "default" and "null" first, then what the
// system offers (the sound server's sinks, ALSA's PCMs; the waveform mapper).
std::vector<DeviceEntry> ListOutputDevices();

}  // namespace velmora::platform
