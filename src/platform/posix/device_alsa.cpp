#include "platform/posix/device_alsa.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/device_served.h"
#include "platform/thread.h"

// ALSA's header declares its thread-local error hook outside its C block, so a
// C++ caller would look for a mangled name; this names the C symbol itself.
extern "C" snd_local_error_handler_t SetLocalAlsaErrorHandler(
    snd_local_error_handler_t handler) __asm__("snd_lib_error_set_local");

namespace velmora::platform {
namespace {

constexpr int kPollMs = 200;  // bounds a wait between stall checks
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

class AlsaDevice final : public ServedDevice {
public:
    AlsaDevice(const std::string& name, const PcmFormat& output, WindowHandle window, int wake)
        : ServedDevice(output, window), pcmName(name), wakeFd(wake) {}
    ~AlsaDevice() override;

    // Starts the device thread, which opens the PCM; waits for the outcome.
    bool Start(std::string& error) {
        return StartServing("Cannot start the ALSA device's thread", error);
    }
    std::string Name() const override { return "alsa:" + pcmName; }
    uint64_t Underruns() const override { return underruns.load(std::memory_order_relaxed); }

private:
    bool OpenOutput(std::string& error) override;
    Outcome PlayBlock(const BlockHeader& block) override;
    bool DropOutput() override;
    bool ReopenOutput() override;
    void CloseOutput() override;
    void Wake() override;

    bool OpenPcm(std::string& error);
    bool Restrict(snd_pcm_hw_params_t* params, std::string& error);
    bool Configure(uint32_t blockFrames);
    Outcome Drain();
    bool Recover(snd_pcm_sframes_t error);
    bool AwaitPcm();
    void MadeProgress();

    const std::string pcmName;
    const int wakeFd;  // eventfd: Reset and Close wake the device thread out of poll

    // Device thread only.
    snd_pcm_t* pcm = nullptr;
    std::vector<pollfd> fds;  // the PCM's descriptors, then wakeFd
    bool configured = false;  // set with the first block, whose size makes the period
    snd_pcm_uframes_t periodFrames = 0;
    snd_pcm_uframes_t bufferFrames = 0;
    uint64_t stallNs = StallBoundNs(0, 1);
    uint64_t lastProgress = 0;
    int recoveries = 0;  // since the last progress

    std::atomic<uint64_t> underruns{0};  // written by the device thread
};

AlsaDevice::~AlsaDevice() {
    Close();
    if (wakeFd >= 0) ::close(wakeFd);
}

bool AlsaDevice::OpenOutput(std::string& error) {
    SetLocalAlsaErrorHandler(QuietAlsa);  // every ALSA call of this device runs on this thread
    try {
        return OpenPcm(error);
    } catch (...) {
        error = "Cannot open ALSA device '" + pcmName + "'";
        return false;
    }
}

void AlsaDevice::CloseOutput() {
    if (pcm == nullptr) return;
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    pcm = nullptr;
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
    stallNs = StallBoundNs(blockFrames, format.samplesPerSec);
    return snd_pcm_prepare(pcm) == 0;
}

// The PCM of the same name opened again (an unplugged card that is back, a
// server that restarted); the next block sets the period again.
bool AlsaDevice::ReopenOutput() {
    if (pcm != nullptr) {
        snd_pcm_close(pcm);
        pcm = nullptr;
    }
    std::string error;
    configured = false;
    return OpenPcm(error);
}

bool AlsaDevice::DropOutput() {
    if (!configured) return true;
    snd_pcm_drop(pcm);
    return snd_pcm_prepare(pcm) == 0;
}

AlsaDevice::Outcome AlsaDevice::PlayBlock(const BlockHeader& block) {
    const uint32_t frames = FramesOf(block);
    if (!configured) {
        configured = true;
        if (!Configure(frames)) return Outcome::Lost;
    }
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

void AlsaDevice::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t put = ::write(wakeFd, &one, sizeof one);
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
