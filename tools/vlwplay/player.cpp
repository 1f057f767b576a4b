#include "player.h"

#include <algorithm>
#include <thread>

namespace vlwplay {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kQueuedBlocks = 2;  // blocks the engine keeps on the device
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kStatusInterval = std::chrono::milliseconds(100);

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

OutputFormat ChooseFormat(const Options& options) {
    OutputFormat format;
    if (!options.files.empty()) {
        format = ReadFileFormat(options.files.front().path).value_or(OutputFormat{});
    }
    if (options.rate) format.rate = *options.rate;
    if (options.channels) format.channels = *options.channels;
    if (options.bits) format.bits = *options.bits;
    return format;
}

uint64_t BlockBytes(const OutputFormat& format, int32_t block) {
    const uint64_t frame = uint64_t{format.channels} * format.bits / 8;
    uint64_t bytes =
        block >= 0 ? uint64_t{format.channels} * format.rate * format.bits * uint64_t(block) / 8000
                   : uint64_t(-int64_t{block});
    return frame == 0 ? bytes : bytes - bytes % frame;
}

Player::Player(const Options& options_, std::FILE* status_)
    : options(options_), status(status_), format(ChooseFormat(options_)) {
    blockBytes = BlockBytes(format, options.block);
    bytesPerSecond = uint64_t{format.rate} * format.channels * format.bits / 8;
}

Player::~Player() {
    if (engine) VLW_Finish(engine);
}

int Player::Run(const volatile std::sig_atomic_t& interrupted, bool deviceAsked) {
    if (!Start(deviceAsked)) {
        if (engine) VLW_Finish(engine);
        engine = nullptr;
        if (options.output) std::remove(options.output->c_str());
        return kExitFailure;
    }
    int result = kExitOk;
    startTime = lastStatus = Clock::now();
    bool flushing = false;  // every sound has ended; their last blocks are still queued
    uint64_t flushBlocks = 0;
    double flushMs = 0;
    for (;;) {
        if (interrupted) {
            result = 128 + interrupted;
            break;
        }
        if (options.duration && Reached(*options.duration)) break;
        FireDueEvents();
        if (!flushing && AllEnded()) {
            flushing = true;
            flushBlocks = blocksRendered + kQueuedBlocks;
            flushMs = ElapsedMs() + kQueuedBlocks * static_cast<double>(blockBytes) * 1000.0 /
                                        static_cast<double>(bytesPerSecond);
        }
        if (flushing && (offline ? blocksRendered >= flushBlocks : ElapsedMs() >= flushMs)) break;
        if (!Advance()) {
            result = kExitFailure;
            break;
        }
        ShowStatus(false);
    }
    ShowStatus(true);
    if (statusShown) std::fputc('\n', status);
    VLW_Finish(engine);
    engine = nullptr;
    if (offline && status && result != kExitFailure) {
        std::fprintf(status, "vlwplay: wrote %s (%s)\n",
                     options.output ? options.output->c_str() : "the file",
                     FormatTime(ElapsedMs()).c_str());
    }
    return result;
}

bool Player::Start(bool deviceAsked) {
    engine = VLW_Initialize(format.rate, format.channels, format.bits, options.block);
    if (!engine) {
        Fail("cannot start the engine");
        return false;
    }
    const std::string device = VLW_GetDeviceName(engine);
    offline = device.rfind("offline:", 0) == 0;
    for (const FileOptions& file : options.files) {
        if (!OpenSound(file)) return false;
    }
    if (!deviceAsked && device == "null") {
        std::fprintf(stderr,
                     "vlwplay: no sound device could be opened; playing to the null device, "
                     "nothing will be heard (use -o FILE.wav to render to a file)\n");
    }
    if (status) {
        std::fprintf(status, "vlwplay: %s, %u Hz, %u channel(s), %u bits\n", device.c_str(),
                     format.rate, unsigned{format.channels}, unsigned{format.bits});
    }
    return true;
}

// Opens one file and gives it its volume, loops and start position. In real
// time every sound waits paused until all are open; offline nothing plays
// before the first render, so only sounds that start later wait.
bool Player::OpenSound(const FileOptions& file) {
    Sound sound;
    sound.file = &file;
    sound.id = VLW_PlaySound(engine, static_cast<uint32_t>(file.path.size()), file.path.data());
    if (sound.id == 0) {
        Fail(file.path + ": not a WAVE (.wav) or Ogg Vorbis (.ogg) file");
        return false;
    }
    if (sound.id < 0) {
        Fail(file.path);
        return false;
    }
    if (!offline || file.at > 0) {
        sound.paused = VLW_PauseSound(engine, sound.id) == 0;
        sound.ended = !sound.paused;
    }
    if (file.volume) VLW_SetVolume(engine, sound.id, *file.volume);
    for (const Loop& loop : file.loops) {
        VLW_AddLoopInfo(engine, sound.id, loop.end, loop.start, loop.count);
    }
    if (file.seek) {
        VLW_SeekSound(engine, sound.id, *file.seek, 1);
    } else if (!offline && VLW_TellSound(engine, sound.id) > 0) {
        // The audio thread may have mixed a block before the pause took hold.
        VLW_SeekSound(engine, sound.id, 0, 1);
    }
    sounds.push_back(sound);
    return true;
}

void Player::FireDueEvents() {
    for (Sound& sound : sounds) {
        if (!sound.started && Reached(sound.file->at)) {
            if (sound.paused) VLW_ResumeSound(engine, sound.id);
            sound.started = true;
        }
        const auto& fades = sound.file->fades;
        while (sound.started && sound.nextFade < fades.size() &&
               Reached(int64_t{sound.file->at} + fades[sound.nextFade].at)) {
            const Fade& fade = fades[sound.nextFade++];
            VLW_SetFade(engine, sound.id, fade.span, fade.first, fade.final);
        }
    }
}

bool Player::AllEnded() {
    bool all = true;
    for (Sound& sound : sounds) {
        if (!sound.ended && sound.started) sound.ended = VLW_GetSoundState(engine, sound.id) == 0;
        all = all && sound.ended;
    }
    return all;
}

bool Player::Advance() {
    if (!offline) {
        std::this_thread::sleep_for(kPollInterval);
        return true;
    }
    if (VLW_RenderBlocks(engine, 1) != 1) {
        Fail("rendering failed");
        return false;
    }
    ++blocksRendered;
    return true;
}

// Offline, a time is reached by the first block that starts at or after it.
bool Player::Reached(int64_t milliseconds) const {
    if (offline) {
        return uint64_t(std::max<int64_t>(milliseconds, 0)) * bytesPerSecond <=
               blocksRendered * blockBytes * 1000;
    }
    return static_cast<double>(milliseconds) <= ElapsedMs();
}

double Player::ElapsedMs() const {
    if (offline) {
        return static_cast<double>(blocksRendered * blockBytes) * 1000.0 /
               static_cast<double>(bytesPerSecond);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - startTime).count();
}

void Player::ShowStatus(bool force) {
    if (!status) return;
    const auto now = Clock::now();
    if (!force && statusShown && now - lastStatus < kStatusInterval) return;
    lastStatus = now;
    std::vector<SoundStatus> states;
    for (const Sound& sound : sounds) {
        SoundStatus s;
        if (sound.ended) {
            s.state = SoundState::Ended;
        } else if (sound.started) {
            s.state =
                VLW_GetSoundState(engine, sound.id) == 2 ? SoundState::Paused : SoundState::Playing;
            s.position = VLW_TellSound(engine, sound.id);
        }
        states.push_back(s);
    }
    std::vector<float> peaks;
    for (int32_t c = 0; c < format.channels; ++c) peaks.push_back(VLW_GetOutputPeak(engine, c));
    std::fprintf(status, "\r%s\x1b[K", FormatStatus(ElapsedMs(), states, peaks).c_str());
    std::fflush(status);
    statusShown = true;
}

void Player::Fail(const std::string& what) {
    const std::string message = Trimmed(VLW_GetLastError());
    if (message.empty()) {
        std::fprintf(stderr, "vlwplay: %s\n", what.c_str());
    } else {
        std::fprintf(stderr, "vlwplay: %s: %s\n", what.c_str(), message.c_str());
    }
}

}  // namespace vlwplay
