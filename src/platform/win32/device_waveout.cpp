#include "platform/win32/device_waveout.h"

#include <windows.h>
// after windows.h, which it needs
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/device_queue.h"
#include "platform/device_recovery.h"
#include "platform/thread.h"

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

// MMRESULTs that mean the output itself is gone (a removed device, a driver
// that went away): the device is then lost and opened again, not refused.
bool Gone(MMRESULT result) {
    return result == MMSYSERR_NODRIVER || result == MMSYSERR_BADDEVICEID ||
           result == MMSYSERR_NODRIVERCB;
}

// The wave mapper opened for the format, notifying window; null with the
// result when it cannot be.
HWAVEOUT OpenMapper(const PcmFormat& format, WindowHandle notify, MMRESULT& result) {
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = format.channels;
    wave.nSamplesPerSec = format.samplesPerSec;
    wave.nAvgBytesPerSec = format.avgBytesPerSec;
    wave.nBlockAlign = format.blockAlign;
    wave.wBitsPerSample = format.bitsPerSample;
    wave.cbSize = 0;
    HWAVEOUT device = nullptr;
    result = waveOutOpen(&device, WAVE_MAPPER, &wave, static_cast<DWORD_PTR>(notify), 0,
                         CALLBACK_WINDOW);
    return result == MMSYSERR_NOERROR ? device : nullptr;
}

// While the device plays, winmm returns the blocks itself. A keeper thread
// watches it: when a write fails for want of a driver, or the blocks stop
// coming back (a driver or sound server that hangs), the device counts as
// lost; its blocks are then returned in real time in silence, and the mapper
// is opened again as Recovery rules. Headers stay prepared across openings
// (a PCM header's preparing does not depend on the handle).
class WaveOutDevice final : public OutputDevice {
public:
    WaveOutDevice(HWAVEOUT opened, const PcmFormat& output, WindowHandle window)
        : device(opened),
          format(output),
          notify(window),
          recovery(window, reinterpret_cast<uintptr_t>(this)),
          pacer(output.samplesPerSec) {}
    ~WaveOutDevice() override { Close(); }

    // Starts the keeper thread; false when it cannot be started.
    bool Start();
    bool Prepare(BlockHeader& block) override;
    bool Write(BlockHeader& block) override;
    void Reset() override;
    void Close() noexcept override;
    std::string Name() const override { return "waveout"; }
    uint64_t Underruns() const override { return lateBlocks.load(std::memory_order_relaxed); }
    bool Playing() const override { return recovery.Playing(); }

private:
    uint32_t FramesOf(const BlockHeader& block) const {
        return block.bufferLength / format.blockAlign;
    }
    uint32_t Keep();
    void KeepOnce(std::unique_lock<std::mutex>& held);
    // The device is gone: its handle goes to the keeper to close, and the
    // blocks winmm held come back through it. The lock is held.
    void LoseLocked();
    bool StalledLocked(uint64_t nowNs) const;
    void TryAgain(std::unique_lock<std::mutex>& held);
    void QueuePacedLocked(BlockHeader& block);
    BlockHeader* PopPacedLocked();
    void ReturnPacedLocked();
    bool PacedLocked(const BlockHeader& block) const;
    // After a lost handle is closed: blocks winmm still marks queued are
    // returned as played (a driver that died returns none itself).
    void ReclaimLocked();
    static void Retire(HWAVEOUT handle);

    std::mutex lock;
    std::condition_variable changed;      // a paced block, a loss, a close
    HWAVEOUT device;                      // guarded by lock; null while lost and once closed
    HWAVEOUT retiring = nullptr;          // guarded by lock: lost, for the keeper to close
    std::vector<BlockHeader*> prepared;   // guarded by lock; unprepared at close
    bool playing = false;                 // guarded by lock; a block went out since open or reset
    bool closed = false;                  // guarded by lock
    std::atomic<uint64_t> lateBlocks{0};  // written under lock, read by any thread
    const PcmFormat format;
    const WindowHandle notify;
    Recovery recovery;                 // guarded by lock (its Playing for any thread)
    BlockHeader* pacedHead = nullptr;  // guarded by lock: blocks written while lost, oldest first
    BlockHeader* pacedTail = nullptr;
    Pacer pacer;             // guarded by lock
    bool dry = true;         // guarded by lock: no paced block waited; pacing restarts from now
    uint64_t lastWrite = 0;  // guarded by lock: when a block last went to winmm
    uint64_t stallNs = 0;    // guarded by lock: from the first block
    Thread keeper;           // started by Start, joined by Close
};

bool WaveOutDevice::Start() {
    return keeper.Start([this] { return Keep(); }, Thread::Priority::RealTime);
}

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
    if (block.data == nullptr || FramesOf(block) == 0) return false;
    std::lock_guard<std::mutex> held(lock);
    const uint32_t flags = block.flags.load(std::memory_order_acquire);
    if (closed || (flags & kBlockPrepared) == 0 || (flags & kBlockInQueue) != 0) return false;
    if (stallNs == 0) stallNs = StallBoundNs(FramesOf(block), format.samplesPerSec);
    if (!device) {
        if (PacedLocked(block)) return false;  // a dead driver's late flag change
        QueuePacedLocked(block);
        return true;
    }
    // Nothing left queued once playing has begun: the device ran dry and this
    // block comes late. winmm clears a block's in-queue flag as it finishes it.
    const bool ranDry = std::none_of(prepared.begin(), prepared.end(), [&](BlockHeader* other) {
        return other != &block && (other->flags.load(std::memory_order_acquire) & kBlockInQueue);
    });
    const MMRESULT result = waveOutWrite(device, AsWaveHeader(block), sizeof(WAVEHDR));
    if (Gone(result)) {
        LoseLocked();
        QueuePacedLocked(block);
        return true;
    }
    if (result != MMSYSERR_NOERROR) return false;
    if (playing && ranDry) lateBlocks.fetch_add(1, std::memory_order_relaxed);
    playing = true;
    lastWrite = MonotonicNow();
    return true;
}

// winmm marks every queued block done and posts MM_WOM_DONE for it; the
// paced blocks are returned the same way.
void WaveOutDevice::Reset() {
    std::lock_guard<std::mutex> held(lock);
    if (device) waveOutReset(device);
    ReturnPacedLocked();
    playing = false;
}

void WaveOutDevice::Close() noexcept {
    {
        std::lock_guard<std::mutex> held(lock);
        if (closed) return;
        closed = true;
        changed.notify_all();
    }
    keeper.Join();
    std::lock_guard<std::mutex> held(lock);
    if (retiring) {
        Retire(retiring);
        retiring = nullptr;
        ReclaimLocked();
    }
    ReturnPacedLocked();
    if (device) {
        waveOutReset(device);
        for (BlockHeader* block : prepared)
            waveOutUnprepareHeader(device, AsWaveHeader(*block), sizeof(WAVEHDR));
        waveOutClose(device);
        device = nullptr;
    } else {
        // No handle is left to unprepare with; a PCM header holds nothing of it.
        for (BlockHeader* block : prepared) block->flags.fetch_and(~kBlockPrepared);
        Post(notify, kMmWomClose, reinterpret_cast<uintptr_t>(this), 0);
    }
    prepared.clear();
}

void WaveOutDevice::LoseLocked() {
    retiring = device;
    device = nullptr;
    dry = true;
    recovery.MarkLost(MonotonicNow());
    changed.notify_all();
}

// Blocks wait in winmm, yet none has come back for the bound: the engine
// writes each block it gets back, so no write for that long means none did.
bool WaveOutDevice::StalledLocked(uint64_t nowNs) const {
    if (!device || !playing || stallNs == 0 || nowNs - lastWrite <= stallNs) return false;
    return std::any_of(prepared.begin(), prepared.end(), [&](BlockHeader* block) {
        return (block->flags.load(std::memory_order_acquire) & kBlockInQueue) != 0 &&
               !PacedLocked(*block);
    });
}

bool WaveOutDevice::PacedLocked(const BlockHeader& block) const {
    for (BlockHeader* paced = pacedHead; paced; paced = paced->next)
        if (paced == &block) return true;
    return false;
}

void WaveOutDevice::ReclaimLocked() {
    for (BlockHeader* block : prepared) {
        if ((block->flags.load(std::memory_order_acquire) & kBlockInQueue) == 0 ||
            PacedLocked(*block)) {
            continue;
        }
        MarkPlayed(*block);
        Post(notify, kMmWomDone, reinterpret_cast<uintptr_t>(this),
             reinterpret_cast<intptr_t>(block));
    }
}

uint32_t WaveOutDevice::Keep() {
    std::unique_lock<std::mutex> held(lock);
    while (!closed) KeepOnce(held);
    return 0;
}

// One step of the keeper: closes a lost handle, returns a paced block that
// is due, tries the device again when due, or waits for the next of these.
void WaveOutDevice::KeepOnce(std::unique_lock<std::mutex>& held) {
    const uint64_t now = MonotonicNow();
    if (retiring) {
        HWAVEOUT lost = retiring;
        retiring = nullptr;
        held.unlock();
        Retire(lost);
        held.lock();
        ReclaimLocked();
        return;
    }
    if (StalledLocked(now)) {
        LoseLocked();
        return;
    }
    if (recovery.Lost() && recovery.Due(now)) {
        TryAgain(held);
        return;
    }
    uint64_t wake = now + Backoff::kLongestNs;
    if (pacedHead) {
        if (dry) {
            pacer.Restart(now);
            dry = false;
        }
        const uint64_t due = pacer.DeadlineAfter(FramesOf(*pacedHead));
        if (now >= due) {
            pacer.Advance(FramesOf(*pacedHead));
            Post(notify, kMmWomDone, reinterpret_cast<uintptr_t>(this),
                 reinterpret_cast<intptr_t>(PopPacedLocked()));
            return;
        }
        wake = std::min(wake, due);
    } else {
        dry = true;
    }
    if (device && playing && stallNs != 0) wake = std::min(wake, lastWrite + stallNs + 1);
    if (recovery.Lost()) wake = std::min(wake, now + Backoff::kFirstNs);
    changed.wait_until(held, std::chrono::steady_clock::time_point{std::chrono::nanoseconds(wake)});
}

// Without the lock: opening may take a while, and the engine's writes go on
// into the paced queue meanwhile.
void WaveOutDevice::TryAgain(std::unique_lock<std::mutex>& held) {
    held.unlock();
    MMRESULT result;
    HWAVEOUT opened = OpenMapper(format, notify, result);
    held.lock();
    if (!opened) {
        recovery.Failed(MonotonicNow());
        return;
    }
    if (closed) {
        waveOutClose(opened);
        return;
    }
    device = opened;
    playing = false;  // the first block on the new device comes on time
    recovery.MarkBack();
}

void WaveOutDevice::QueuePacedLocked(BlockHeader& block) {
    MarkQueued(block);
    block.next = nullptr;
    if (pacedTail) {
        pacedTail->next = &block;
    } else {
        pacedHead = &block;
    }
    pacedTail = &block;
    changed.notify_all();
}

BlockHeader* WaveOutDevice::PopPacedLocked() {
    BlockHeader* block = pacedHead;
    pacedHead = block->next;
    if (!pacedHead) pacedTail = nullptr;
    block->next = nullptr;
    MarkPlayed(*block);
    return block;
}

void WaveOutDevice::ReturnPacedLocked() {
    while (pacedHead) {
        Post(notify, kMmWomDone, reinterpret_cast<uintptr_t>(this),
             reinterpret_cast<intptr_t>(PopPacedLocked()));
    }
    dry = true;
}

void WaveOutDevice::Retire(HWAVEOUT handle) {
    waveOutReset(handle);
    waveOutClose(handle);
}

}  // namespace

std::unique_ptr<OutputDevice> OpenWaveOutDevice(const PcmFormat& format, WindowHandle notify,
                                                std::string& error) {
    MMRESULT result;
    HWAVEOUT device = OpenMapper(format, notify, result);
    if (!device) {
        error = "Cannot open the waveOut device: " + Reason(result);
        return nullptr;
    }
    std::unique_ptr<WaveOutDevice> opened;
    try {
        opened = std::make_unique<WaveOutDevice>(device, format, notify);
    } catch (...) {
        waveOutClose(device);
        error = "Cannot open the waveOut device: out of memory";
        return nullptr;
    }
    if (!opened->Start()) {
        error = std::string("Cannot open the waveOut device: ") + Thread::StartFailure();
        return nullptr;
    }
    return opened;
}

}  // namespace velmora::platform
