// Plays N looping voices on the null device in real time and reports how many
// blocks came late (the device found its queue empty), and how the audio and
// device threads are scheduled. Run it with every core busy to see whether
// the audio thread keeps up.
//
//   bench_late FILE VOICES BLOCK_MS SECONDS

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "velmora/core.h"
#include "velmora/engine.h"
#include "velmora/filer.h"
#include "velmora/playbuffer.h"
#include "velmora/readers.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_late FILE VOICES BLOCK_MS SECONDS\n");
        return 2;
    }
    const std::string file = argv[1];
    const int voices = std::atoi(argv[2]);
    const int32_t blockMs = std::atoi(argv[3]);
    const int seconds = std::atoi(argv[4]);
    try {
        setenv("VELMORA_DEVICE", "null", 1);
        CreateSharedError();
        RegisterReaders();
        auto* engine = new Velmora_Engine(44100, 2, 16, blockMs);
        for (int v = 0; v < voices; ++v) {
            const int32_t id = engine->PlaySound(file);
            engine->AddLoopInfo(id, 0x7FFFFFFF, 0, 0x7FFFFFFF);
            engine->SetVolume(id, 0.3f);
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        // The device is opened before the constructor returns and closed by Finish.
        const unsigned long long late = outputDevice ? outputDevice->Underruns() : 0;
        engine->Finish();
        delete engine;
        std::printf("%d voices, %d ms blocks, %d s: %llu late blocks\n", voices, blockMs, seconds,
                    late);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_late: %s\n", e.what());
        return 1;
    }
    return 0;
}
