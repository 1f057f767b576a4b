/*
 * Drives the engine through one playback or render. Run opens the sounds, then loops: each pass
 * checks for an interrupt and the time limit, starts sounds and fades that are due, looks whether
 * all have ended, and then either waits for keys or renders one block. Offline, time is the number
 * of blocks rendered; on a device it is the steady clock, adjusted for pauses and seeks, and the
 * two meet in Reached and ElapsedMs. After the last sound ends, the loop goes on until the queued
 * blocks are out. A render also collects the byte range worth keeping, and Finish reads the
 * counters before the engine goes.
 */
#include "player.h"

#include <algorithm>
#include <thread>

#include "system.h"

namespace vlwplay {
namespace {

using Clock = std::chrono::steady_clock;

// Given to KeyReader::Wait on each real-time pass. The loop has no other wait, so this sets how
// often interrupts, starts and fades are looked at.
constexpr int kPollMs = 10;
constexpr auto kStatusInterval = std::chrono::milliseconds(100);
constexpr int32_t kSeekStepMs = 5000;

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    // The first search found a character that is not a space, so the second one finds one too and
    // cannot return npos.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

// The first file's header is a starting point, and each option given replaces its own field alone.
// An unreadable header is no error here: the defaults stand in, and OpenSound reports a file that
// the engine refuses.
OutputFormat ChooseFormat(const Options& options) {
    OutputFormat format;
    if (!options.files.empty()) {
        const FileOptions& first = options.files.front();
        format = (first.image ? ReadImageFormat(*first.image) : ReadFileFormat(first.path))
                     .value_or(OutputFormat{});
    }
    if (options.rate) format.rate = *options.rate;
    if (options.channels) format.channels = *options.channels;
    if (options.bits) format.bits = *options.bits;
    return format;
}

Player::Player(const Options& options_, std::FILE* status_)
    : options(options_), status(status_), format(ChooseFormat(options_)) {
    // 2 channels of 16 bits make 4 bytes a frame, and at 44100 Hz 176400 bytes a second. The
    // products are widened to 64 bits before multiplying.
    frameBytes = uint64_t{format.channels} * format.bits / 8;
    bytesPerSecond = uint64_t{format.rate} * frameBytes;
}

Player::~Player() {
    // Finish clears engine, so after a normal Run nothing is left to do here.
    if (engine) VLW_Finish(engine);
}

int Player::Run(const volatile std::sig_atomic_t& interrupted, bool defaultDevice) {
    if (!Start(defaultDevice)) {
        // Start can fail with the engine already open, for instance at the second file, so it
        // still has to be shut down.
        Finish();
        return kExitFailure;
    }
    // Made after Start, which finds out whether the engine renders offline.
    KeyReader keys(!offline);  // keys only while playing in real time
    int result = kExitOk;
    // The clocks start together, once the sounds are open, so the time spent opening files does
    // not count as playing time.
    startTime = lastStatus = playingSince = Clock::now();
    bool flushing = false;  // every sound has ended; their last blocks are still queued
    uint64_t flushBlocks = 0;
    double flushMs = 0;
    for (bool quit = false; !quit;) {
        if (interrupted) {
            // The shell's convention of 128 plus the signal number: SIGINT is 2, which gives 130.
            result = 128 + interrupted;
            break;
        }
        if (DurationReached()) break;
        // Comes before AllEnded and Advance, so that a sound or fade due at 0 is in force before
        // the first block is rendered.
        FireDueEvents();
        if (!flushing && AllEnded()) {
            flushing = true;
            MarkEnd();
            // With 2 blocks queued and 10 rendered, the render stops at 12: what was mixed last
            // comes out two blocks later.
            flushBlocks = blocksRendered + queuedBlocks;
            // In real time the same wait is a length of time: 2 blocks of 8820 bytes at 176400
            // bytes a second are 100 ms.
            flushMs = RealTimeMs() + static_cast<double>(queuedBlocks * blockBytes) * 1000.0 /
                                         static_cast<double>(bytesPerSecond);
        }
        if (flushing && (offline ? blocksRendered >= flushBlocks : RealTimeMs() >= flushMs)) break;
        if (!Advance(keys, quit)) {
            result = kExitFailure;
            break;
        }
        ShowStatus(false);
    }
    if (offline && !options.keepBlocks && options.duration) {
        // The shorter of the time limit and the end found by MarkEnd wins. This has to precede
        // ElapsedMs below, which cuts the time played at range.keep.
        const uint64_t bytes = DurationBytes();
        range.keep = std::min(bytes, range.keep.value_or(bytes));
    }
    // The last status and the time played are taken before Finish, since ShowStatus still asks the
    // engine about each sound.
    ShowStatus(true);
    if (statusShown) std::fputc('\n', status);
    playedMs = offline ? ElapsedMs() : PlayingMs();
    Finish();
    return result;
}

bool ListDevices(std::string& list) {
    // The first call asks for the size, which counts the closing zero; the second fills the text.
    // A different size the second time means the list changed in between, and is treated as a
    // failure. The closing zero is dropped at the end.
    const int32_t size = VLW_ListDevices(nullptr, 0);
    if (size <= 0) return false;
    list.assign(static_cast<size_t>(size), '\0');
    if (VLW_ListDevices(&list[0], size) != size) return false;
    list.resize(static_cast<size_t>(size) - 1);
    return true;
}

// A device that was not asked for is ALSA's default; when it cannot be opened
// the player says why and what to do instead of playing into nothing.
bool Player::Start(bool defaultDevice) {
    engine = VLW_Initialize(format.rate, format.channels, format.bits, options.block);
    if (!engine) {
        const std::string message = VLW_GetLastError();
        // The advice is given when the default device was chosen and the message begins as a
        // device failure does. Other refusals, such as a block length the engine does not take, go
        // through Fail.
        if (defaultDevice && message.rfind(DefaultDeviceFailure(), 0) == 0) {
            std::fprintf(stderr,
                         "vlwplay: no sound device could be opened: %s\n"
                         "vlwplay: use -o FILE.wav to render into a file, or --device null to "
                         "play without sound\n",
                         Trimmed(message).c_str());
        } else {
            Fail("cannot start the engine");
        }
        return false;
    }
    if (options.quality && VLW_SetQuality(engine, *options.quality) != 0) {
        Fail("cannot set the quality");
        return false;
    }
    const std::string device = VLW_GetDeviceName(engine);
    // Goes by what the engine opened, not by the options.
    offline = device.rfind("offline:", 0) == 0;
    // At least 1: with a block of 0 bytes the rendered length would stay 0, and an offline run
    // would never reach a later time.
    blockBytes = static_cast<uint64_t>(std::max(VLW_GetBlockBytes(engine), 1));
    queuedBlocks = static_cast<uint64_t>(std::max(VLW_GetQueuedBlocks(engine), 0));
    // For 2 queued blocks of 8820 bytes, the first 17640 bytes of a render are start-up silence.
    range.skip = options.keepBlocks ? 0 : queuedBlocks * blockBytes;
    for (const FileOptions& file : options.files) {
        if (!OpenSound(file)) return false;
    }
    if (status) {
        std::fprintf(status, "vlwplay: %s, %u Hz, %u ch, %u bits\n",
                     offline ? "rendering" : device.c_str(), format.rate, unsigned{format.channels},
                     unsigned{format.bits});
    }
    return true;
}

// Opens one file and gives it its volume, loops and start position. In real
// time every sound waits paused until all are open; offline nothing plays
// before the first render, so only sounds that start later wait.
bool Player::OpenSound(const FileOptions& file) {
    Sound sound;
    // Points into the list of options, which must therefore stay as it is while the sounds are in
    // use.
    sound.file = &file;
    const auto nameLength = static_cast<uint32_t>(file.path.size());
    if (options.gapless && !sounds.empty()) {
        // Queued after the file before, to start on the frame after its last.
        sound.id = VLW_QueueSound(engine, sounds.back().id, nameLength, file.path.data());
    } else if (file.image) {
        sound.id = VLW_PlaySoundMemory(engine, file.image->data(),
                                       static_cast<uint32_t>(file.image->size()), nullptr);
    } else {
        sound.id = VLW_PlaySound(engine, nameLength, file.path.data());
    }
    if (sound.id <= 0) {
        Fail(file.image ? "standard input" : file.path);
        return false;
    }
    // A refused ratio stops the run, as the option parser leaves the range to the engine.
    if (file.pitch && VLW_SetPitch(engine, sound.id, *file.pitch) != 0) {
        Fail("--pitch for " + (file.image ? std::string("standard input") : file.path));
        return false;
    }
    VLW_SoundInfo info;
    if (VLW_GetSoundInfo(engine, sound.id, &info) == 0) sound.durationMs = info.durationMs;
    if (!offline || file.at > 0) {
        // A pause that fails is taken to mean that the sound is already over, so AllEnded does not
        // wait for it.
        sound.paused = VLW_PauseSound(engine, sound.id) == 0;
        sound.ended = !sound.paused;
    }
    if (file.volume) VLW_SetVolume(engine, sound.id, *file.volume);
    if (file.pan) VLW_SetPan(engine, sound.id, *file.pan);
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
        // Happens once for each sound. While the user has paused, the timeline stands still, so no
        // waiting sound falls due and starts by itself.
        if (!sound.started && Reached(sound.file->at)) {
            if (sound.paused) VLW_ResumeSound(engine, sound.id);
            sound.started = true;
        }
        const auto& fades = sound.file->fades;
        // A loop, because several fades can fall due within one pass. The sum is made in 64 bits,
        // as two 32-bit times could overflow together.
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
        // Once set, ended stays set and the engine is not asked again. A sound that has not
        // started counts as not ended, which keeps the run alive through the silence before it.
        if (!sound.ended && sound.started) {
            sound.ended = VLW_GetSoundState(engine, sound.id) == VLW_SOUND_NONE;
        }
        // The loop does not stop at the first sound still playing, because ShowStatus uses the
        // ended flag of each one.
        all = all && sound.ended;
    }
    return all;
}

// Offline, after the pass in which the last sound ended: that pass's block is
// written blocksRendered - 1 blocks after the first sound's, and its sound
// ends where the engine says.
void Player::MarkEnd() {
    if (!offline || options.keepBlocks) return;
    const int32_t last = VLW_GetMixedSoundBytes(engine);
    uint64_t end = 0;
    // Counted from the end of the start-up blocks. With 3 blocks of 8820 bytes rendered and the
    // last sound ending 400 bytes into its block, 2 * 8820 + 400 = 18040 bytes are kept.
    if (blocksRendered > 0) end = (blocksRendered - 1) * blockBytes + uint64_t(std::max(last, 0));
    range.keep = std::min(end, range.keep.value_or(end));
}

// Offline the duration counts from the first sound's first sample, so the
// render goes on until that much is written past the start-up blocks.
bool Player::DurationReached() const {
    if (!options.duration) return false;
    if (!offline || options.keepBlocks) return Reached(*options.duration);
    // For 1000 ms at 176400 bytes a second with 17640 to skip, the render goes on to 194040 bytes,
    // which is 22 blocks of 8820.
    return blocksRendered * blockBytes >= range.skip + DurationBytes();
}

// The whole frames of --duration.
uint64_t Player::DurationBytes() const {
    // Dividing before the multiplication by frameBytes rounds down to a whole frame: 3 ms at 44100
    // Hz are 132 frames or 528 bytes. The other order would give 529 and split a frame.
    return uint64_t(options.duration.value_or(0)) * format.rate / 1000 * frameBytes;
}

bool Player::Advance(KeyReader& keys, bool& quit) {
    if (!offline) {
        // On a device the sound plays without help from this loop, so a pass just handles keys.
        // Keys read after a quit in the same batch are dropped.
        for (const Key key : keys.Wait(kPollMs)) {
            if (quit) break;
            switch (key) {
                case Key::PauseResume:
                    TogglePause();
                    break;
                case Key::Back:
                    SeekAll(-kSeekStepMs);
                    break;
                case Key::Forward:
                    SeekAll(kSeekStepMs);
                    break;
                case Key::Quit:
                    quit = true;
                    break;
                case Key::None:
                    break;
            }
        }
        return true;
    }
    // One block a pass, so that Run can start sounds and fades between any two blocks.
    if (VLW_RenderBlocks(engine, 1) != 1) {
        Fail("rendering failed");
        return false;
    }
    ++blocksRendered;
    return true;
}

// Pauses or resumes every sound that has started; the timeline stands still meanwhile.
void Player::TogglePause() {
    // Both times are read before pausedByKey flips, because ElapsedMs and PlayingMs choose their
    // source by it. The other way round, a pause would take the old pausedAtMs as the present
    // time.
    const double now = ElapsedMs();
    playedBeforeMs = PlayingMs();
    playingSince = Clock::now();
    pausedByKey = !pausedByKey;
    for (const Sound& sound : sounds) {
        // A sound that has not started is still held by the pause from OpenSound; resuming it here
        // would start it too early.
        if (!sound.started || sound.ended) continue;
        if (pausedByKey) {
            VLW_PauseSound(engine, sound.id);
        } else {
            VLW_ResumeSound(engine, sound.id);
        }
    }
    SetTimeline(now);
}

// Moves every started sound and the timeline; before the start means the start.
void Player::SeekAll(int32_t deltaMs) {
    for (const Sound& sound : sounds) {
        if (!sound.started || sound.ended) continue;
        const int32_t position = VLW_TellSound(engine, sound.id);
        if (position < 0) continue;
        // 3000 ms in, a step of 5000 back goes to 0, not to -2000.
        VLW_SeekSound(engine, sound.id, std::max(0, position + deltaMs), 1);
    }
    // Moving the timeline along brings waiting starts and fades nearer or further off. Those that
    // have already fired are not undone by going back.
    SetTimeline(std::max(0.0, ElapsedMs() + deltaMs));
}

void Player::SetTimeline(double milliseconds) {
    pausedAtMs = milliseconds;
    // Moves the start so that the clock reads the wanted time now: for 3000 it lies 3 seconds
    // back. Doing this on resume is what leaves the pause out of the timeline. The value is kept
    // in pausedAtMs as well, for use while paused.
    startTime = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double, std::milli>(milliseconds));
}

// Offline, a time is reached by the first block that starts at or after it.
bool Player::Reached(int64_t milliseconds) const {
    if (offline) {
        // Compares by multiplying, so no fraction is lost. For 120 ms at 176400 bytes a second and
        // blocks of 8820, 2 blocks are too few (17640000 against 21168000) and 3 are enough, so
        // the event falls at 150 ms.
        return uint64_t(std::max<int64_t>(milliseconds, 0)) * bytesPerSecond <=
               blocksRendered * blockBytes * 1000;
    }
    return static_cast<double>(milliseconds) <= ElapsedMs();
}

// The timeline: offline the sound written past the start-up blocks, in real
// time the wall clock without pauses.
double Player::ElapsedMs() const {
    if (offline) {
        const uint64_t written = blocksRendered * blockBytes;
        uint64_t bytes = written > range.skip ? written - range.skip : 0;
        // The end of the last block may lie past the last sound, so the time stops at what is
        // kept.
        if (range.keep) bytes = std::min(bytes, *range.keep);
        return static_cast<double>(bytes) * 1000.0 / static_cast<double>(bytesPerSecond);
    }
    return pausedByKey ? pausedAtMs : RealTimeMs();
}

double Player::RealTimeMs() const {
    // Runs on during a pause; ElapsedMs is the one that stands still.
    return std::chrono::duration<double, std::milli>(Clock::now() - startTime).count();
}

double Player::PlayingMs() const {
    // Counts time spent playing, which a seek does not change, unlike ElapsedMs. The stretches
    // before each pause add up in playedBeforeMs.
    if (pausedByKey) return playedBeforeMs;
    return playedBeforeMs +
           std::chrono::duration<double, std::milli>(Clock::now() - playingSince).count();
}

void Player::ShowStatus(bool force) {
    if (!status) return;
    const auto now = Clock::now();
    // The first line and a forced one are shown at once; others wait for the interval, as an
    // offline loop can pass far more often than a terminal needs.
    if (!force && statusShown && now - lastStatus < kStatusInterval) return;
    lastStatus = now;
    Status line;
    for (const Sound& sound : sounds) {
        SoundStatus s;
        s.name = sound.file->path;
        s.duration = sound.durationMs;
        if (sound.ended) {
            s.state = SoundState::Ended;
            // An ended sound is no longer there to be asked for its position, so its duration
            // stands in. A sound still waiting keeps the defaults of SoundStatus.
            s.position = sound.durationMs;
        } else if (sound.started) {
            s.state = VLW_GetSoundState(engine, sound.id) == VLW_SOUND_PAUSED ? SoundState::Paused
                                                                              : SoundState::Playing;
            s.position = VLW_TellSound(engine, sound.id);
        }
        line.sounds.push_back(s);
    }
    for (int32_t c = 0; c < format.channels; ++c) {
        line.peaks.push_back(VLW_GetOutputPeak(engine, c));
    }
    line.lateBlocks = VLW_GetLateBlocks(engine);
    const int width = TerminalWidth(fileno(status));
    const std::string text = FormatStatus(line, width);
    // The carriage return writes over the previous line, and the clearing removes what a longer
    // one left behind. It goes by display width, since a name's bytes and columns can differ.
    std::fprintf(status, "\r%s%s", text.c_str(), ClearToLineEnd(DisplayWidth(text), width).c_str());
    std::fflush(status);
    statusShown = true;
}

void Player::Finish() {
    if (!engine) return;
    // The counters are read while the engine still exists. Negative results are stored as 0, so
    // the summary shows no nonsense counts.
    clippedSamples = std::max<int64_t>(VLW_GetClippedSamples(engine), 0);
    lateBlocks = std::max<int64_t>(VLW_GetLateBlocks(engine), 0);
    VLW_Finish(engine);
    // Makes a second call, and the destructor, do nothing.
    engine = nullptr;
}

void Player::Fail(const std::string& what) {
    // Reads the engine's last error, so this has to be called right after the call that failed,
    // before another one can replace the message.
    const std::string message = Trimmed(VLW_GetLastError());
    if (message.empty()) {
        std::fprintf(stderr, "vlwplay: %s\n", what.c_str());
    } else {
        std::fprintf(stderr, "vlwplay: %s: %s\n", what.c_str(), message.c_str());
    }
}

}  // namespace vlwplay
