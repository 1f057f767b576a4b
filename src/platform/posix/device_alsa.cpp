#include "platform/posix/device_alsa.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/device_queue.h"
#include "platform/thread.h"

// ALSA's header declares its thread-local error hook outside its C block, so a
// C++ caller would look for a mangled name; this names the C symbol itself.
extern "C" snd_local_error_handler_t SetLocalAlsaErrorHandler(
    snd_local_error_handler_t handler) __asm__("snd_lib_error_set_local");

namespace velmora::platform {
namespace {

constexpr int kPollMs = 200;               // bounds a wait between stall checks
constexpr uint64_t kStallNs = 2000000000;  // no progress for this long (plus 4 blocks): lost
constexpr int kMaxRecoveriesWithoutProgress = 16;

// ALSA reports its errors to stderr unless told otherwise; ours go back as
// messages. Only this thread's calls are silenced: the process-wide handler
// belongs to the host.
void QuietAlsa(const char*, int, const char*, int, const char*, va_list) {}

snd_pcm_format_t SampleFormat(uint16_t bits) {
    switch (bits) {
        case 8:
            return SND_PCM_FORMAT_U8;
        case 16:
            return SND_PCM_FORMAT_S16_LE;
        case 24:
            return SND_PCM_FORMAT_S24_3LE;
        case 32:
            return SND_PCM_FORMAT_S32_LE;
        default:
            return SND_PCM_FORMAT_UNKNOWN;
    }
}

std::string Reason(const char* step, int error) {
    return std::string(step) + ": " + snd_strerror(error);
}

class AlsaDevice final : public QueuedDevice {
public:
    AlsaDevice(const std::string& name, const PcmFormat& output, WindowHandle window, int wake)
        : QueuedDevice(output, window), pcmName(name), wakeFd(wake), pacer(output.samplesPerSec) {}
    ~AlsaDevice() override;

    // Starts the device thread, which opens the PCM; waits for the outcome.
    bool Start(std::string& error);
    void Reset() override;
    void Close() noexcept override;
    std::string Name() const override { return "alsa:" + pcmName; }
    uint64_t Underruns() const override { return underruns.load(std::memory_order_relaxed); }

private:
    enum class Outcome { Played, Interrupted, Lost };
    enum class Opening { Pending, Ready, Failed };

    uint32_t Run();
    bool OpenPcm(std::string& error);
    bool Restrict(snd_pcm_hw_params_t* params, std::string& error);
    bool Configure(uint32_t blockFrames);
    void Serve();
    void ServeReset(std::unique_lock<std::mutex>& held);
    Outcome PlayBlock(const BlockHeader& block);
    Outcome Drain();
    bool Recover(snd_pcm_sframes_t error);
    bool AwaitPcm();
    void MadeProgress();
    void Wake() const;
    bool Interrupted() const { return stopping.load() || resetRequested.load(); }

    const std::string pcmName;
    const int wakeFd;    // eventfd: Reset and Close wake the device thread out of poll
    std::mutex control;  // serializes Reset and Close
    Thread thread;       // started by Start, joined by Close

    // Device thread only.
    snd_pcm_t* pcm = nullptr;
    std::vector<pollfd> fds;  // the PCM's descriptors, then wakeFd
    bool configured = false;
    bool lost = false;  // no output any more: blocks are paced in real time
    snd_pcm_uframes_t periodFrames = 0;
    snd_pcm_uframes_t bufferFrames = 0;
    uint64_t stallNs = kStallNs;
    uint64_t lastProgress = 0;
    int recoveries = 0;  // since the last progress
    Pacer pacer;

    // Guarded by lock.
    Opening opening = Opening::Pending;
    std::string openError;
    bool dry = true;  // the queue ran empty; pacing (when lost) restarts from now

    // Written under lock; read by the device thread without it while it plays.
    std::atomic<bool> stopping{false};
    std::atomic<bool> resetRequested{false};
    std::atomic<uint64_t> underruns{0};
};

AlsaDevice::~AlsaDevice() {
    Close();
    if (wakeFd >= 0) ::close(wakeFd);
}

bool AlsaDevice::Start(std::string& error) {
    if (!thread.Start([this] { return Run(); }, Thread::Priority::RealTime)) {
        error = "Cannot start the ALSA device's thread";
        closed = true;
        return false;
    }
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [&] { return opening != Opening::Pending; });
    if (opening == Opening::Ready) {
        Post(kMmWomOpen, 0);
        return true;
    }
    error = openError;
    closed = true;  // the thread has ended; nothing to announce at close
    held.unlock();
    thread.Join();
    return false;
}

uint32_t AlsaDevice::Run() {
    SetLocalAlsaErrorHandler(QuietAlsa);  // every ALSA call of this device runs here
    std::string error;
    bool ready = false;
    try {
        ready = OpenPcm(error);
    } catch (...) {
        error = "Cannot open ALSA device '" + pcmName + "'";
    }
    {
        std::lock_guard<std::mutex> held(lock);
        opening = ready ? Opening::Ready : Opening::Failed;
        openError = error;
        changed.notify_all();
    }
    if (!ready) return 1;
    for (;;) {
        try {
            Serve();
            break;
        } catch (...) {
            lost = true;  // a failure becomes a state; the thread goes on pacing
        }
    }
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    pcm = nullptr;
    return 0;
}

bool AlsaDevice::Restrict(snd_pcm_hw_params_t* params, std::string& error) {
    auto refused = [&](const char* step, int err) {
        error = Reason(step, err);
        return false;
    };
    int err = snd_pcm_hw_params_any(pcm, params);
    if (err < 0) return refused("no configuration", err);
    err = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err < 0) return refused("interleaved access refused", err);
    err = snd_pcm_hw_params_set_format(pcm, params, SampleFormat(format.bitsPerSample));
    if (err < 0) return refused("sample format refused", err);
    err = snd_pcm_hw_params_set_channels(pcm, params, format.channels);
    if (err < 0) return refused("channel count refused", err);
    snd_pcm_hw_params_set_rate_resample(pcm, params, 1);
    err = snd_pcm_hw_params_set_rate(pcm, params, format.samplesPerSec, 0);
    if (err < 0) return refused("sample rate refused", err);
    return true;
}

bool AlsaDevice::OpenPcm(std::string& error) {
    int err = snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        pcm = nullptr;
        error = "Cannot open ALSA device '" + pcmName + "': " + snd_strerror(err);
        return false;
    }
    // The block size is known with the first block; the format is checked now.
    snd_pcm_hw_params_t* params;
    snd_pcm_hw_params_alloca(&params);
    std::string why;
    int count = snd_pcm_poll_descriptors_count(pcm);
    if (!Restrict(params, why) || count <= 0) {
        if (why.empty()) why = "no poll descriptors";
        error = "Cannot configure ALSA device '" + pcmName + "': " + why;
        snd_pcm_close(pcm);
        pcm = nullptr;
        return false;
    }
    fds.assign(static_cast<size_t>(count) + 1, pollfd{});
    return true;
}

bool AlsaDevice::Configure(uint32_t blockFrames) {
    snd_pcm_hw_params_t* params;
    snd_pcm_hw_params_alloca(&params);
    std::string why;
    if (!Restrict(params, why)) return false;
    // One block a period and two in the ring; what the PCM offers instead is taken.
    snd_pcm_uframes_t period = blockFrames;
    snd_pcm_hw_params_set_period_size_near(pcm, params, &period, nullptr);
    snd_pcm_uframes_t buffer = 2 * period;
    snd_pcm_hw_params_set_buffer_size_near(pcm, params, &buffer);
    if (snd_pcm_hw_params(pcm, params) < 0) return false;
    snd_pcm_hw_params_get_period_size(params, &periodFrames, nullptr);
    snd_pcm_hw_params_get_buffer_size(params, &bufferFrames);
    if (periodFrames == 0 || periodFrames > bufferFrames) periodFrames = bufferFrames;

    snd_pcm_sw_params_t* software;
    snd_pcm_sw_params_alloca(&software);
    if (snd_pcm_sw_params_current(pcm, software) == 0) {
        snd_pcm_sw_params_set_start_threshold(pcm, software, periodFrames);
        snd_pcm_sw_params_set_avail_min(pcm, software, periodFrames);
        snd_pcm_sw_params(pcm, software);
    }
    stallNs = kStallNs + 4 * FramesToNanoseconds(blockFrames, format.samplesPerSec);
    return snd_pcm_prepare(pcm) == 0;
}

void AlsaDevice::Serve() {
    std::unique_lock<std::mutex> held(lock);
    while (!stopping) {
        if (resetRequested) {
            ServeReset(held);
            continue;
        }
        if (head == nullptr) {
            dry = true;
            changed.wait(held);
            continue;
        }
        if (lost) {
            PaceFrontLocked(held, pacer, dry, [&] { return stopping || resetRequested; });
            continue;
        }
        // Only this thread removes blocks, so the front stays while the lock is released.
        BlockHeader* block = head;
        held.unlock();
        if (!configured) {
            configured = true;
            lost = !Configure(FramesOf(*block));
        }
        const Outcome outcome = lost ? Outcome::Lost : PlayBlock(*block);
        held.lock();
        if (outcome == Outcome::Played) {
            Post(kMmWomDone, reinterpret_cast<intptr_t>(PopLocked()));
        } else if (outcome == Outcome::Lost) {
            lost = true;
            dry = true;
        }
    }
}

void AlsaDevice::ServeReset(std::unique_lock<std::mutex>& held) {
    held.unlock();
    if (!lost && configured) {
        snd_pcm_drop(pcm);
        if (snd_pcm_prepare(pcm) < 0) lost = true;
    }
    held.lock();
    ReturnAllLocked();
    dry = true;
    resetRequested = false;
    changed.notify_all();
}

AlsaDevice::Outcome AlsaDevice::PlayBlock(const BlockHeader& block) {
    const uint32_t frames = FramesOf(block);
    uint32_t taken = 0;
    MadeProgress();
    while (taken < frames) {
        if (Interrupted()) return Outcome::Interrupted;
        const snd_pcm_sframes_t put =
            snd_pcm_writei(pcm, block.data + uint64_t{taken} * format.blockAlign, frames - taken);
        if (put > 0) {
            taken += static_cast<uint32_t>(put);
            MadeProgress();
        } else if (put == 0 || put == -EAGAIN) {
            if (!AwaitPcm()) return Outcome::Lost;
        } else if (!Recover(put)) {  // after an underrun, the rest of the block follows
            return Outcome::Lost;
        }
    }
    return Drain();
}

// A block counts as played once at most about one period waits in the ring,
// so two queued blocks stay about two blocks of latency.
AlsaDevice::Outcome AlsaDevice::Drain() {
    const auto wanted = static_cast<snd_pcm_sframes_t>(bufferFrames - periodFrames);
    snd_pcm_sframes_t seen = -1;
    for (;;) {
        if (Interrupted()) return Outcome::Interrupted;
        const snd_pcm_sframes_t avail = snd_pcm_avail(pcm);
        if (avail < 0) {
            if (!Recover(avail)) return Outcome::Lost;
            continue;
        }
        if (avail >= wanted) return Outcome::Played;
        if (avail != seen) {
            seen = avail;
            MadeProgress();
        }
        if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm);
        if (!AwaitPcm()) return Outcome::Lost;
    }
}

// False when the device is gone (or will not come back): the caller paces instead.
bool AlsaDevice::Recover(snd_pcm_sframes_t error) {
    if (error == -ENODEV || error == -EBADFD) return false;
    if (++recoveries > kMaxRecoveriesWithoutProgress) return false;
    if (error == -EPIPE) underruns.fetch_add(1, std::memory_order_relaxed);
    // Underruns prepare the PCM again; a suspended one is resumed.
    return snd_pcm_recover(pcm, static_cast<int>(error), 1) == 0;
}

void AlsaDevice::MadeProgress() {
    lastProgress = MonotonicNow();
    recoveries = 0;
}

// Waits until the PCM is ready, Reset or Close wakes us, or a while has passed.
// False when the PCM has made no progress for too long.
bool AlsaDevice::AwaitPcm() {
    if (MonotonicNow() - lastProgress > stallNs) return false;
    const auto count = static_cast<unsigned>(fds.size() - 1);
    if (snd_pcm_poll_descriptors(pcm, fds.data(), count) != static_cast<int>(count)) return false;
    fds[count] = pollfd{wakeFd, POLLIN, 0};
    if (::poll(fds.data(), count + 1, kPollMs) <= 0) return true;
    if (fds[count].revents & POLLIN) {
        uint64_t drained;
        [[maybe_unused]] ssize_t got = ::read(wakeFd, &drained, sizeof drained);
    }
    unsigned short events = 0;
    snd_pcm_poll_descriptors_revents(pcm, fds.data(), count, &events);
    return true;  // an error shows at the next write or avail
}

void AlsaDevice::Wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t put = ::write(wakeFd, &one, sizeof one);
}

void AlsaDevice::Reset() {
    std::lock_guard<std::mutex> serial(control);
    std::unique_lock<std::mutex> held(lock);
    if (closed) return;
    resetRequested = true;
    changed.notify_all();
    Wake();
    // The device thread drops what ALSA holds before the blocks go back.
    changed.wait(held, [&] { return !resetRequested.load(); });
}

// The thread drops pending frames and closes the PCM before it ends.
void AlsaDevice::Close() noexcept {
    std::lock_guard<std::mutex> serial(control);
    StopThread(
        thread, [this] { stopping = true; }, [this] { Wake(); });
}

}  // namespace

std::unique_ptr<OutputDevice> OpenAlsaDevice(const std::string& name, const PcmFormat& format,
                                             WindowHandle notify, std::string& error) {
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        error = "Cannot open ALSA device '" + name + "': no event descriptor";
        return nullptr;
    }
    auto device = std::make_unique<AlsaDevice>(name, format, notify, wakeFd);
    if (!device->Start(error)) return nullptr;
    return device;
}

}  // namespace velmora::platform
