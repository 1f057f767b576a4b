#pragma once
// Plays the files of a command line together through the public C interface:
// in real time on a sound device, or as fast as possible into a WAV file with
// the offline device. Host thread only.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fileformat.h"
#include "options.h"
#include "status.h"
#include "velmora.h"

namespace vlwplay {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitInterrupted = 130;

// The output format: the options where given, else the first file's, else 44100/2/16.
OutputFormat ChooseFormat(const Options& options);

// The block size the engine makes of a block length: milliseconds when >= 0,
// negated bytes when < 0, rounded down to whole frames.
uint64_t BlockBytes(const OutputFormat& format, int32_t block);

class Player final {
public:
    // status: where the live status line goes, or null for none.
    Player(const Options& options, std::FILE* status);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Starts the engine, opens every file, plays until all have ended, the
    // duration is reached or interrupted becomes non-zero; returns the exit status.
    int Run(const volatile std::sig_atomic_t& interrupted, bool deviceAsked);

private:
    struct Sound {
        const FileOptions* file = nullptr;
        int32_t id = 0;
        bool paused = false;  // paused by the player until its start
        bool started = false;
        bool ended = false;
        size_t nextFade = 0;
    };

    bool Start(bool deviceAsked);
    bool OpenSound(const FileOptions& file);
    void FireDueEvents();
    bool AllEnded();
    bool Advance();
    bool Reached(int64_t milliseconds) const;
    double ElapsedMs() const;
    void ShowStatus(bool force);
    void Fail(const std::string& what);

    const Options& options;
    std::FILE* status;
    OutputFormat format;
    uint64_t blockBytes = 0;
    uint64_t bytesPerSecond = 0;
    VLW_Engine* engine = nullptr;
    bool offline = false;
    std::vector<Sound> sounds;
    uint64_t blocksRendered = 0;  // offline only
    std::chrono::steady_clock::time_point startTime;
    std::chrono::steady_clock::time_point lastStatus;
    bool statusShown = false;
};

}  // namespace vlwplay
