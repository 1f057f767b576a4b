// One mixing pass at 44100 Hz 16-bit stereo with 50 ms blocks, for a number
// of voices. The "cpu_per_audio_s" counter is CPU seconds spent per second of
// output audio.

#include <benchmark/benchmark.h>

#include <string>

#include "support/fixtures.h"
#include "support/mix_harness.h"

namespace {

using testsupport::Bytes;

void MixVoices(benchmark::State& state, uint32_t sourceRate, uint16_t sourceChannels) {
    const auto voices = static_cast<int>(state.range(0));
    testsupport::TempDir dir;
    testsupport::MixHarness harness(44100, 2, 16, 8820);
    std::string path = dir.File("voice.wav");
    testsupport::WriteFile(path, testsupport::MakeWav(sourceRate, sourceChannels, 16,
                                                      testsupport::Ramp16(sourceRate, sourceChannels)));
    for (int v = 0; v < voices; ++v) {
        int32_t id = harness.Play(path);
        Velmora_Filer* source = harness.Find(id);
        source->AddLoopInfo(LoopInfo{kLoopAtEnd, 0, kLoopForever});
        source->SetVolume(0.25f);
    }
    for (auto _ : state) {
        Bytes block = harness.Pass();
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["cpu_per_audio_s"] = benchmark::Counter(
        0.05, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MixOutputFormat(benchmark::State& state) { MixVoices(state, 44100, 2); }
void BM_MixMono22k(benchmark::State& state) { MixVoices(state, 22050, 1); }

BENCHMARK(BM_MixOutputFormat)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixMono22k)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
