#pragma once
// Plays the files of a command line together through the public C interface:
// in real time on a sound device, or as fast as possible into a WAV file with
// the offline device. Host thread only.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fileformat.h"
#include "keys.h"
#include "options.h"
#include "status.h"
#include "velmora.h"

namespace vlwplay {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

// The output format: the options where given, else the first file's, else 44100/2/16.
OutputFormat ChooseFormat(const Options& options);

// What a render keeps of the device's output, in bytes of WAV data.
struct RenderRange {
    uint64_t skip = 0;             // the start-up blocks before the first sound
    std::optional<uint64_t> keep;  // up to the last sample or the duration; else all
};

class Player final {
public:
    // status: where the live status line goes, or null for none.
    Player(const Options& options, std::FILE* status);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Starts the engine, opens every file, plays until all have ended, the
    // duration is reached, q is pressed or interrupted becomes non-zero;
    // returns the exit status. defaultDevice: the device is ALSA's default
    // because none was asked for, so a failure to open it says what to do.
    int Run(const volatile std::sig_atomic_t& interrupted, bool defaultDevice);

    // Offline: the part of the rendered file to keep.
    RenderRange Range() const { return range; }
    // For the summary: the time the sounds played (a render's length; in
    // real time the clock without pauses, whatever the seeks), and what the
    // engine counted.
    double PlayedMs() const { return playedMs; }
    int64_t ClippedSamples() const { return clippedSamples; }
    int64_t LateBlocks() const { return lateBlocks; }

private:
    struct Sound {
        const FileOptions* file = nullptr;
        int32_t id = 0;
        int32_t durationMs = -1;
        bool paused = false;  // paused by the player until its start
        bool started = false;
        bool ended = false;
        size_t nextFade = 0;
    };

    bool Start(bool defaultDevice);
    bool OpenSound(const FileOptions& file);
    void FireDueEvents();
    bool AllEnded();
    void MarkEnd();
    bool DurationReached() const;
    uint64_t DurationBytes() const;
    bool Advance(KeyReader& keys, bool& quit);
    void TogglePause();
    void SeekAll(int32_t deltaMs);
    bool Reached(int64_t milliseconds) const;
    double ElapsedMs() const;
    double RealTimeMs() const;
    double PlayingMs() const;
    void SetTimeline(double milliseconds);
    void ShowStatus(bool force);
    void Finish();
    void Fail(const std::string& what);

    const Options& options;
    std::FILE* status;
    OutputFormat format;
    uint64_t blockBytes = 0;    // from the engine
    uint64_t queuedBlocks = 0;  // from the engine
    uint64_t bytesPerSecond = 0;
    uint64_t frameBytes = 0;
    VLW_Engine* engine = nullptr;
    bool offline = false;
    std::vector<Sound> sounds;
    uint64_t blocksRendered = 0;  // offline only
    RenderRange range;
    // Real time: the timeline runs from startTime, stands still while paused,
    // and moves with the seek keys.
    std::chrono::steady_clock::time_point startTime;
    bool pausedByKey = false;
    double pausedAtMs = 0;
    // The time played so far: the wall clock while not paused, never moved by seeks.
    double playedBeforeMs = 0;  // up to playingSince
    std::chrono::steady_clock::time_point playingSince;
    std::chrono::steady_clock::time_point lastStatus;
    bool statusShown = false;
    double playedMs = 0;
    int64_t clippedSamples = 0;
    int64_t lateBlocks = 0;
};

// The library's list of devices, one a line ("NAME\tDESCRIPTION"); false
// when it cannot be read.
bool ListDevices(std::string& list);

}  // namespace vlwplay
