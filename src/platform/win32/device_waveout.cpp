#include "platform/win32/device_waveout.h"

#include <windows.h>
// after windows.h, which it needs
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace velmora::platform {
namespace {

// The block header is the device's own header, so it is handed over as it is.
static_assert(sizeof(BlockHeader) == sizeof(WAVEHDR));
static_assert(offsetof(BlockHeader, data) == offsetof(WAVEHDR, lpData));
static_assert(offsetof(BlockHeader, bufferLength) == offsetof(WAVEHDR, dwBufferLength));
static_assert(offsetof(BlockHeader, bytesRecorded) == offsetof(WAVEHDR, dwBytesRecorded));
static_assert(offsetof(BlockHeader, user) == offsetof(WAVEHDR, dwUser));
static_assert(offsetof(BlockHeader, flags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(BlockHeader, loops) == offsetof(WAVEHDR, dwLoops));
static_assert(offsetof(BlockHeader, next) == offsetof(WAVEHDR, lpNext));
static_assert(offsetof(BlockHeader, reserved) == offsetof(WAVEHDR, reserved));
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(DWORD) &&
              std::atomic<uint32_t>::is_always_lock_free);
static_assert(kBlockDone == WHDR_DONE && kBlockPrepared == WHDR_PREPARED &&
              kBlockBeginLoop == WHDR_BEGINLOOP && kBlockEndLoop == WHDR_ENDLOOP &&
              kBlockInQueue == WHDR_INQUEUE);

WAVEHDR* AsWaveHeader(BlockHeader& block) { return reinterpret_cast<WAVEHDR*>(&block); }

std::string Reason(MMRESULT result) {
    wchar_t text[MAXERRORLENGTH] = L"";
    if (waveOutGetErrorTextW(result, text, MAXERRORLENGTH) != MMSYSERR_NOERROR || !text[0]) {
        return "error " + std::to_string(result);
    }
    std::string narrow;
    for (const wchar_t* c = text; *c; ++c) narrow += *c < 0x80 ? static_cast<char>(*c) : '?';
    return narrow;
}

class WaveOutDevice final : public OutputDevice {
public:
    WaveOutDevice(HWAVEOUT opened, uint16_t frameBytes) : device(opened), blockAlign(frameBytes) {}
    ~WaveOutDevice() override { Close(); }

    bool Prepare(BlockHeader& block) override;
    bool Write(BlockHeader& block) override;
    void Reset() override;
    void Close() noexcept override;
    std::string Name() const override { return "waveout"; }
    uint64_t Underruns() const override { return lateBlocks.load(std::memory_order_relaxed); }

private:
    std::mutex lock;
    HWAVEOUT device;                      // guarded by lock; null once closed
    std::vector<BlockHeader*> prepared;   // guarded by lock; unprepared at close
    bool playing = false;                 // guarded by lock; a block went out since open or reset
    std::atomic<uint64_t> lateBlocks{0};  // written under lock, read by any thread
    const uint16_t blockAlign;
};

bool WaveOutDevice::Prepare(BlockHeader& block) {
    if (block.data == nullptr && block.bufferLength != 0) return false;
    std::lock_guard<std::mutex> held(lock);
    if (!device) return false;
    if (waveOutPrepareHeader(device, AsWaveHeader(block), sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        return false;
    }
    if (std::find(prepared.begin(), prepared.end(), &block) == prepared.end())
        prepared.push_back(&block);
    return true;
}

bool WaveOutDevice::Write(BlockHeader& block) {
    if (block.data == nullptr || block.bufferLength / blockAlign == 0) return false;
    std::lock_guard<std::mutex> held(lock);
    const uint32_t flags = block.flags.load(std::memory_order_acquire);
    if (!device || (flags & kBlockPrepared) == 0 || (flags & kBlockInQueue) != 0) return false;
    // Nothing left queued once playing has begun: the device ran dry and this
    // block comes late. winmm clears a block's in-queue flag as it finishes it.
    const bool ranDry = std::none_of(prepared.begin(), prepared.end(), [&](BlockHeader* other) {
        return other != &block && (other->flags.load(std::memory_order_acquire) & kBlockInQueue);
    });
    if (waveOutWrite(device, AsWaveHeader(block), sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        return false;
    }
    if (playing && ranDry) lateBlocks.fetch_add(1, std::memory_order_relaxed);
    playing = true;
    return true;
}

// winmm marks every queued block done and posts MM_WOM_DONE for it.
void WaveOutDevice::Reset() {
    std::lock_guard<std::mutex> held(lock);
    if (device) waveOutReset(device);
    playing = false;
}

void WaveOutDevice::Close() noexcept {
    std::lock_guard<std::mutex> held(lock);
    if (!device) return;
    waveOutReset(device);
    for (BlockHeader* block : prepared)
        waveOutUnprepareHeader(device, AsWaveHeader(*block), sizeof(WAVEHDR));
    prepared.clear();
    waveOutClose(device);
    device = nullptr;
}

}  // namespace

std::unique_ptr<OutputDevice> OpenWaveOutDevice(const PcmFormat& format, WindowHandle notify,
                                                std::string& error) {
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = format.channels;
    wave.nSamplesPerSec = format.samplesPerSec;
    wave.nAvgBytesPerSec = format.avgBytesPerSec;
    wave.nBlockAlign = format.blockAlign;
    wave.wBitsPerSample = format.bitsPerSample;
    wave.cbSize = 0;
    HWAVEOUT device = nullptr;
    const MMRESULT result = waveOutOpen(&device, WAVE_MAPPER, &wave, static_cast<DWORD_PTR>(notify),
                                        0, CALLBACK_WINDOW);
    if (result != MMSYSERR_NOERROR) {
        error = "Cannot open the waveOut device: " + Reason(result);
        return nullptr;
    }
    try {
        return std::make_unique<WaveOutDevice>(device, format.blockAlign);
    } catch (...) {
        waveOutClose(device);
        error = "Cannot open the waveOut device: out of memory";
        return nullptr;
    }
}

}  // namespace velmora::platform
