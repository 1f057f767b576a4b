// Mixing passes at 44100 Hz 16-bit stereo in 50 ms blocks, for 1 to 1024
// looping voices: WAV voices at the output format (volume 1.0 and 0.3),
// 22.05 kHz mono voices, Ogg voices beside bare ov_read of the same file (the
// ratio is printed at the end), and an offline render through the C
// interface. "cpu_per_audio_s" is CPU seconds (wall seconds for the render)
// spent per second of output audio; "per_voice_s" the same per voice. CPU times drift; for
// figures that repeat, count instructions with bench/callgrind.sh.

#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/mix_harness.h"
#include "support/test_engine.h"
#include "velmora.h"
#include "velmora/fx/fx.h"
#include "velmora/kernels/kernels.h"
#include "velmora/ogger.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlockBytes = 8820;  // 50 ms
constexpr double kBlockSeconds = 0.05;

// The scene's files, made once for the whole run.
struct Files {
    testsupport::TempDir dir;
    std::string wav = dir.File("voice.wav");
    std::string mono22 = dir.File("voice22m.wav");
    std::string ogg = dir.File("voice.ogg");
    Files() {
        testsupport::WriteFile(wav, testsupport::MakeWav(kRate, 2, 16, Tone(kRate, 2)));
        testsupport::WriteFile(mono22, testsupport::MakeWav(22050, 1, 16, Tone(22050, 1)));
        testsupport::WriteOgg(ogg, kRate, 2, testsupport::Sine(kRate, 2, kRate * 4, 440.0, 0.6),
                              0.5f);
    }
    static testsupport::Bytes Tone(uint32_t rate, uint16_t channels) {
        const std::vector<float> wave = testsupport::Sine(rate, channels, rate * 4, 440.0, 0.6);
        std::vector<int16_t> samples(wave.size());
        for (size_t i = 0; i < wave.size(); ++i) {
            samples[i] = static_cast<int16_t>(wave[i] * 32767.0f);
        }
        return testsupport::Pcm16(samples);
    }
};

const Files& SceneFiles() {
    static const Files files;
    return files;
}

void CountAudio(benchmark::State& state, int64_t voices) {
    state.counters["cpu_per_audio_s"] = benchmark::Counter(
        kBlockSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (voices == 0) return;
    state.counters["per_voice_s"] = benchmark::Counter(
        kBlockSeconds * static_cast<double>(voices),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void MixVoices(benchmark::State& state, const std::string& file, float volume) {
    const int64_t voices = state.range(0);
    testsupport::MixHarness harness(kRate, 2, 16, kBlockBytes);
    for (int64_t v = 0; v < voices; ++v) {
        Velmora_Filer* source = harness.Find(harness.Play(file));
        source->AddLoopInfo(LoopInfo{VLW_LOOP_TO_END, 0, VLW_LOOP_FOREVER});
        source->SetVolume(volume);
    }
    for (auto _ : state) {
        harness.engine.AdvanceOneBlock();
        std::lock_guard guard(harness.engine.EngineLock());
        harness.mixer->Mix();
    }
    state.SetLabel(velmora::kernels::PathName(velmora::kernels::ActivePath()));
    CountAudio(state, voices);
}

void BM_WavVolume1(benchmark::State& state) { MixVoices(state, SceneFiles().wav, 1.0f); }
void BM_WavVolume03(benchmark::State& state) { MixVoices(state, SceneFiles().wav, 0.3f); }
void BM_Mono22k(benchmark::State& state) { MixVoices(state, SceneFiles().mono22, 0.3f); }
void BM_OggVoices(benchmark::State& state) { MixVoices(state, SceneFiles().ogg, 1.0f); }

// What the Ogg voices decode, with nothing around it: one block of 16-bit
// stereo per decoder and iteration, from the start again at the end.
void BM_BareOvRead(benchmark::State& state) {
    const int64_t voices = state.range(0);
    std::vector<OggVorbis_File> files(static_cast<size_t>(voices));
    for (OggVorbis_File& vf : files) {
        if (ov_fopen(SceneFiles().ogg.c_str(), &vf) != 0) state.SkipWithError("ov_fopen");
    }
    std::vector<char> block(kBlockBytes);
    for (auto _ : state) {
        for (OggVorbis_File& vf : files) {
            int section = 0;
            for (int done = 0; done < static_cast<int>(kBlockBytes);) {
                const long got = ov_read(&vf, block.data() + done,
                                         static_cast<int>(kBlockBytes) - done, 0, 2, 1, &section);
                if (got <= 0) {
                    ov_time_seek(&vf, 0.0);
                    continue;
                }
                done += static_cast<int>(got);
            }
        }
        benchmark::DoNotOptimize(block.data());
    }
    for (OggVorbis_File& vf : files) ov_clear(&vf);
    CountAudio(state, voices);
}

// The rate stage's pick alone: one 50 ms block of a 48 kHz 16-bit stereo
// voice picked for 44.1 kHz output, and picked and mixed at volume 0.3 in one
// pass (Mixed), on each kernel path the processor runs (the argument is the
// path; one it lacks is skipped).
template <bool Mixed>
void BM_Pick48k(benchmark::State& state) {
    namespace kernels = velmora::kernels;
    const auto wanted = static_cast<kernels::Path>(state.range(0));
    const kernels::Path before = kernels::ActivePath();
    if (kernels::SelectPath(wanted) != wanted) {
        kernels::SelectPath(before);
        state.SkipWithError("path not on this processor");
        return;
    }
    constexpr size_t kFrames = kBlockBytes / 4;
    constexpr double kStep = 48000.0 / kRate;
    const testsupport::Bytes source = Files::Tone(48000, 2);
    const auto last = static_cast<uint32_t>(source.size() / 4 - 1);
    std::vector<int16_t> mix(2 * kFrames);
    size_t at = 0;
    for (auto _ : state) {
        // Blocks from along the source, as a playing voice reads it.
        const uint8_t* from = source.data() + 4 * at;
        const auto left = static_cast<uint32_t>(last - at);
        if (Mixed) {
            kernels::MixPicked16(mix.data(), from, kFrames, kStep, left, 0.3f, 0.3f);
        } else {
            kernels::Pick32(reinterpret_cast<uint8_t*>(mix.data()), from, kFrames, kStep, left);
        }
        at = (at + 2400) % (last - 2400);
        benchmark::DoNotOptimize(mix.data());
    }
    state.SetLabel(kernels::PathName(wanted));
    kernels::SelectPath(before);
    CountAudio(state, 1);
}

// The whole engine through the C interface: the offline device renders one
// 50 ms block per iteration, with its refill, mixing and file write.
void BM_OfflineRender(benchmark::State& state) {
    const int64_t voices = state.range(0);
    const std::string out = "offline:" + SceneFiles().dir.File("render.wav");
    setenv("VELMORA_DEVICE", out.c_str(), 1);
    VLW_Engine* engine = VLW_Initialize(kRate, 2, 16, 50);
    if (!engine) {
        state.SkipWithError(VLW_GetLastError());
        return;
    }
    for (int64_t v = 0; v < voices; ++v) {
        const int32_t id = VLW_PlaySound_cs(engine, SceneFiles().wav.c_str());
        VLW_AddLoopInfo(engine, id, 0x7FFFFFFF, 0, 0x7FFFFFFF);
        VLW_SetVolume(engine, id, 0.3f);
    }
    for (auto _ : state) {
        if (VLW_RenderBlocks(engine, 1) != 1) {
            state.SkipWithError("render failed");
            break;
        }
    }
    VLW_Finish(engine);
    CountAudio(state, voices);
}

#define VOICE_COUNTS Arg(1)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond)
// Opening a 4-second Ogg sound: the reader's page scan, setup-header check
// and first decode, beside libvorbisfile's own open and first read of the file.
void BM_OggOpen(benchmark::State& state) {
    testsupport::TestEngine engine(kRate, 2, 16, kBlockBytes);
    for (auto _ : state) {
        Velmora_Ogger reader;
        reader.Open(SceneFiles().ogg);
        reader.Close();
    }
}

void BM_BareOvOpen(benchmark::State& state) {
    char block[64];
    for (auto _ : state) {
        OggVorbis_File vf;
        if (ov_fopen(SceneFiles().ogg.c_str(), &vf) != 0) state.SkipWithError("ov_fopen");
        int section = 0;
        benchmark::DoNotOptimize(ov_read(&vf, block, sizeof block, 0, 2, 1, &section));
        ov_clear(&vf);
    }
}

BENCHMARK(BM_OggOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareOvOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WavVolume1)->VOICE_COUNTS;
BENCHMARK(BM_WavVolume03)->VOICE_COUNTS;
BENCHMARK(BM_Mono22k)->VOICE_COUNTS;
BENCHMARK(BM_OggVoices)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareOvRead)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
#define KERNEL_PATHS                                          \
    Arg(static_cast<int>(velmora::kernels::Path::Plain))      \
        ->Arg(static_cast<int>(velmora::kernels::Path::Sse2)) \
        ->Arg(static_cast<int>(velmora::kernels::Path::Avx2)) \
        ->Arg(static_cast<int>(velmora::kernels::Path::Avx512))
BENCHMARK_TEMPLATE(BM_Pick48k, false)->KERNEL_PATHS->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Pick48k, true)->KERNEL_PATHS->Unit(benchmark::kMicrosecond);
// The mixing runs on the engine's audio thread, so wall time is what counts.
BENCHMARK(BM_OfflineRender)->Arg(0)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The console report, then each Ogg voice count against bare ov_read.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                cpu[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* voices : {"1", "16", "64"}) {
            const std::string ogg = std::string("BM_OggVoices/") + voices;
            const std::string bare = std::string("BM_BareOvRead/") + voices;
            if (cpu.count(ogg) && cpu.count(bare) && cpu[bare] > 0) {
                std::printf("Ogg voices / bare ov_read at %s: %.3fx (CPU time)\n", voices,
                            cpu[ogg] / cpu[bare]);
            }
        }
    }

private:
    std::map<std::string, double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
