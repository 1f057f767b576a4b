// Host calls under heavy concurrent load, timed from outside: a few hundred
// looping sounds on the null device, then several host threads issuing rounds
// of calls at once. Prints, per kind of call, how many were made and their
// mean and largest wall time, and the whole run's time, so one machine's
// figures for the Linux library and the DLL under Wine can be set side by side.
//   bench_host_load [SOUNDS] [THREADS] [ROUNDS]     (default 300 6 200)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "velmora.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Call { kPlay, kVolume, kTell, kState, kPause, kResume, kStop, kCalls };
const char* const kNames[kCalls] = {"PlaySound",  "SetVolume",   "TellSound", "GetSoundState",
                                    "PauseSound", "ResumeSound", "StopSound"};

struct Times {
    long long count[kCalls] = {};
    double total[kCalls] = {};
    double largest[kCalls] = {};
    void Add(Call call, Clock::time_point since) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - since).count();
        ++count[call];
        total[call] += ms;
        largest[call] = std::max(largest[call], ms);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int sounds = argc > 1 ? std::atoi(argv[1]) : 300;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 6;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 200;
    testsupport::TempDir dir;
    const std::string wav = dir.File("tone.wav");
    testsupport::WriteFile(wav, testsupport::MakeWav(44100, 2, 16, testsupport::Ramp16(44100, 2)));
    setenv("VELMORA_DEVICE", "null", 1);
    VLW_Engine* engine = VLW_Initialize(44100, 2, 16, 20);
    if (!engine) {
        std::fprintf(stderr, "bench_host_load: %s\n", VLW_GetLastError());
        return 1;
    }
    for (int i = 0; i < sounds; ++i) {
        const int32_t id = VLW_PlaySound_cs(engine, wav.c_str());
        VLW_AddLoopInfo(engine, id, 0x7FFFFFFF, 0, -1);
        VLW_SetVolume(engine, id, 0.001f);
    }
    std::vector<Times> times(static_cast<size_t>(threads));
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> hosts;
    for (int t = 0; t < threads; ++t) {
        hosts.emplace_back([&, t] {
            Times& mine = times[static_cast<size_t>(t)];
            const auto timed = [&mine](Call call, auto&& body) {
                const Clock::time_point at = Clock::now();
                body();
                mine.Add(call, at);
            };
            for (int r = 0; r < rounds; ++r) {
                int32_t id = 0;
                timed(kPlay, [&] { id = VLW_PlaySound_cs(engine, wav.c_str()); });
                timed(kVolume, [&] { VLW_SetVolume(engine, id, 0.002f); });
                timed(kTell, [&] { VLW_TellSound(engine, id); });
                timed(kState, [&] { VLW_GetSoundState(engine, id); });
                timed(kPause, [&] { VLW_PauseSound(engine, id); });
                timed(kResume, [&] { VLW_ResumeSound(engine, id); });
                timed(kStop, [&] { VLW_StopSound(engine, id); });
            }
        });
    }
    for (std::thread& host : hosts) host.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Times all;
    for (const Times& t : times) {
        for (int c = 0; c < kCalls; ++c) {
            all.count[c] += t.count[c];
            all.total[c] += t.total[c];
            all.largest[c] = std::max(all.largest[c], t.largest[c]);
        }
    }
    std::printf("%d sounds, %d threads x %d rounds: %.2f s, %lld late blocks\n", sounds, threads,
                rounds, seconds, static_cast<long long>(VLW_GetLateBlocks(engine)));
    for (int c = 0; c < kCalls; ++c) {
        std::printf("  %-14s %6lld calls  mean %8.3f ms  largest %8.1f ms\n", kNames[c],
                    all.count[c], all.total[c] / static_cast<double>(all.count[c]), all.largest[c]);
    }
    VLW_Finish(engine);
    return 0;
}
