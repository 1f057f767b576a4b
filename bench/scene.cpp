// Renders one benchmark scene for counting instructions under callgrind: N
// looping voices of one file, mixed at 44100 Hz 16-bit stereo in 50 ms blocks
// through the C interface onto the offline device, or the same Ogg file
// decoded by bare ov_read. The difference between two voice counts is the
// cost of a voice, since fixed costs cancel.
//
//   bench_scene DIR make                      writes the scene's files into DIR
//   bench_scene DIR render KIND N SECONDS VOLUME [BLOCK_MS] [CONTROL VALUE]...
//                                             KIND: wav (44.1 kHz stereo), mono22
//                                             (22.05 kHz mono), ogg (q5 stereo),
//                                             wav48 (48 kHz stereo), quiet (44.1 kHz
//                                             stereo at a twelfth of wav's level);
//                                             sample-KIND: every voice plays one
//                                             sample of that file, decoded once;
//                                             flac, wav24 (libsndfile), mp3 (44.1 kHz
//                                             stereo), opus (48 kHz stereo, into 48 kHz);
//                                             CONTROL: --quality exact|high, and for
//                                             every voice --pan P, --group G (its
//                                             volume from --group-volume V), --master V
//   bench_scene DIR starts KIND N             N sounds started (KIND: file-wav,
//                                             file-ogg by name, sample-wav,
//                                             sample-ogg from one sample); prints
//                                             the median wall time of one start
//   bench_scene DIR ovread N SECONDS          N bare ov_read decoders of voice.ogg
//   bench_scene DIR bare KIND N SECONDS       N bare decoders of KIND's file by its
//                                             library (flac, wav24, mp3, opus), into
//                                             16-bit samples as a host would ask
//   bench_scene DIR startup DEVICE BLOCK_MS   times VLW_Initialize and VLW_Finish
//                                             (DEVICE as VELMORA_DEVICE; "offline"
//                                             writes into DIR), one voice playing

#include <vorbis/vorbisfile.h>
#ifdef VELMORA_HAVE_DECODERS
#include <FLAC/stream_decoder.h>
#include <mpg123.h>
#include <opus/opusfile.h>
#include <sndfile.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "velmora.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFileSeconds = 4;

constexpr const char* kSamplePrefix = "sample-";

bool IsSampleKind(const std::string& kind) { return kind.rfind(kSamplePrefix, 0) == 0; }

std::string FileFor(const std::string& dir, const std::string& kind) {
    if (IsSampleKind(kind)) return FileFor(dir, kind.substr(std::string(kSamplePrefix).size()));
    if (kind.rfind("file-", 0) == 0) return FileFor(dir, kind.substr(5));
    if (kind == "wav") return dir + "/voice.wav";
    if (kind == "mono22") return dir + "/voice22m.wav";
    if (kind == "ogg") return dir + "/voice.ogg";
    if (kind == "flac") return dir + "/voice.flac";
    if (kind == "wav24") return dir + "/voice24.wav";
    if (kind == "mp3") return dir + "/voice.mp3";
    if (kind == "opus") return dir + "/voice.opus";
    if (kind == "wav48") return dir + "/voice48.wav";
    if (kind == "quiet") return dir + "/quiet.wav";
    return "";
}

// Opus decodes at 48 kHz: its scene mixes at that rate, so no conversion is counted.
uint32_t RateFor(const std::string& kind) { return kind == "opus" ? 48000 : kRate; }

// A deterministic tone, so the files (and the counts) repeat from run to run.
testsupport::Bytes Tone16(uint32_t rate, uint16_t channels, double level = 0.6) {
    const std::vector<float> wave =
        testsupport::Sine(rate, channels, rate * kFileSeconds, 440.0, level);
    std::vector<int16_t> samples(wave.size());
    for (size_t i = 0; i < wave.size(); ++i) samples[i] = static_cast<int16_t>(wave[i] * 32767.0f);
    return testsupport::Pcm16(samples);
}

int Make(const std::string& dir) {
    testsupport::WriteFile(FileFor(dir, "wav"),
                           testsupport::MakeWav(kRate, 2, 16, Tone16(kRate, 2)));
    testsupport::WriteFile(FileFor(dir, "mono22"),
                           testsupport::MakeWav(22050, 1, 16, Tone16(22050, 1)));
    testsupport::WriteFile(FileFor(dir, "wav48"),
                           testsupport::MakeWav(48000, 2, 16, Tone16(48000, 2)));
    testsupport::WriteFile(FileFor(dir, "quiet"),
                           testsupport::MakeWav(kRate, 2, 16, Tone16(kRate, 2, 0.05)));
    testsupport::WriteOgg(FileFor(dir, "ogg"), kRate, 2,
                          testsupport::Sine(kRate, 2, kRate * kFileSeconds, 440.0, 0.6), 0.5f);
#ifdef VELMORA_HAVE_DECODERS
    // The decoding readers' files, made from the same tone by Debian's encoders.
    const std::string in = "cd '" + dir + "' && ";
    return std::system(
               (in + "flac -s -f -o voice.flac voice.wav && sox voice.wav -b 24 voice24.wav && "
                     "lame --quiet voice.wav voice.mp3 && opusenc --quiet voice48.wav voice.opus")
                   .c_str()) == 0
               ? 0
               : 1;
#else
    return 0;
#endif
}

// What a scene sets beyond each voice's volume; the defaults set nothing.
struct Controls {
    int32_t quality = -1;  // -1: as VELMORA_QUALITY has it
    float pan = 0.0f;
    int32_t group = 0;
    float groupVolume = 1.0f;
    float master = 1.0f;
    float pitch = 1.0f;
};

// Reads "--name value" pairs; false for one it does not know.
bool ParseControls(int argc, char** argv, int from, Controls& controls) {
    for (int i = from; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--quality") {
            controls.quality = std::string(value) == "high" ? VLW_QUALITY_HIGH : VLW_QUALITY_EXACT;
        } else if (name == "--pan") {
            controls.pan = std::strtof(value, nullptr);
        } else if (name == "--group") {
            controls.group = std::atoi(value);
        } else if (name == "--group-volume") {
            controls.groupVolume = std::strtof(value, nullptr);
        } else if (name == "--master") {
            controls.master = std::strtof(value, nullptr);
        } else if (name == "--pitch") {
            controls.pitch = std::strtof(value, nullptr);
        } else {
            return false;
        }
    }
    return (argc - from) % 2 == 0;
}

// The engine-wide controls; a value at its default is not set at all.
bool ApplyEngineControls(VLW_Engine* engine, const Controls& controls) {
    if (controls.quality >= 0 && VLW_SetQuality(engine, controls.quality) != 0) return false;
    if (controls.groupVolume != 1.0f &&
        VLW_SetGroupVolume(engine, controls.group, controls.groupVolume) != 0) {
        return false;
    }
    return controls.master == 1.0f || VLW_SetMasterVolume(engine, controls.master) == 0;
}

bool ApplyVoiceControls(VLW_Engine* engine, int32_t id, const Controls& controls) {
    if (controls.pan != 0.0f && VLW_SetPan(engine, id, controls.pan) != 0) return false;
    if (controls.pitch != 1.0f && VLW_SetPitch(engine, id, controls.pitch) != 0) return false;
    return controls.group == 0 || VLW_SetSoundGroup(engine, id, controls.group) == 0;
}

int Render(const std::string& dir, const std::string& kind, int voices, int seconds, float volume,
           int32_t blockMs, const Controls& controls) {
    const std::string out = "offline:" + dir + "/out-" + kind + ".wav";
    setenv("VELMORA_DEVICE", out.c_str(), 1);
    VLW_Engine* engine = VLW_Initialize(RateFor(kind), 2, 16, blockMs);
    if (!engine) {
        std::fprintf(stderr, "VLW_Initialize: %s\n", VLW_GetLastError());
        return 1;
    }
    if (!ApplyEngineControls(engine, controls)) {
        std::fprintf(stderr, "controls: %s\n", VLW_GetLastError());
        return 1;
    }
    const std::string file = FileFor(dir, kind);
    const int32_t sample = IsSampleKind(kind) ? VLW_LoadSample(engine, file.c_str()) : 0;
    for (int v = 0; v < voices; ++v) {
        const int32_t id =
            sample > 0 ? VLW_PlaySample(engine, sample) : VLW_PlaySound_cs(engine, file.c_str());
        if (id <= 0) {
            std::fprintf(stderr, "VLW_PlaySound %s: %s\n", file.c_str(), VLW_GetLastError());
            return 1;
        }
        VLW_AddLoopInfo(engine, id, 0x7FFFFFFF, 0, 0x7FFFFFFF);
        VLW_SetVolume(engine, id, volume);
        if (!ApplyVoiceControls(engine, id, controls)) {
            std::fprintf(stderr, "controls: %s\n", VLW_GetLastError());
            return 1;
        }
    }
    const int32_t blocks = seconds * 1000 / blockMs;
    const int32_t played = VLW_RenderBlocks(engine, blocks);
    VLW_Finish(engine);
    return played == blocks ? 0 : 1;
}

// Decodes the file as the Ogg voice does, 16-bit little-endian signed, from
// the start again at its end, for as many bytes as the voices would mix.
int OvRead(const std::string& dir, int voices, int seconds) {
    const std::string file = FileFor(dir, "ogg");
    std::vector<char> block(8820);
    for (int v = 0; v < voices; ++v) {
        OggVorbis_File vf;
        if (ov_fopen(file.c_str(), &vf) != 0) return 1;
        uint64_t left = uint64_t{kRate} * 4 * static_cast<uint64_t>(seconds);
        int section = 0;
        while (left > 0) {
            const int want = static_cast<int>(std::min<uint64_t>(left, block.size()));
            const long got = ov_read(&vf, block.data(), want, 0, 2, 1, &section);
            if (got < 0) return 1;
            if (got == 0) {
                ov_raw_seek(&vf, 0);
                continue;
            }
            left -= static_cast<uint64_t>(got);
        }
        ov_clear(&vf);
    }
    return 0;
}

#ifdef VELMORA_HAVE_DECODERS
// Each library's own loop to 16-bit interleaved samples in 50 ms blocks, from
// the start again at the end, for as many frames as a voice would mix.
struct FlacBare {
    std::vector<int16_t>* out;
    static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*,
                                                const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* data) {
        auto& out = *static_cast<FlacBare*>(data)->out;
        const uint32_t n = frame->header.blocksize, channels = frame->header.channels;
        out.resize(size_t{n} * channels);
        for (uint32_t i = 0; i < n; ++i) {
            for (uint32_t c = 0; c < channels; ++c)
                out[size_t{i} * channels + c] = static_cast<int16_t>(buffer[c][i]);
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};

int BareVoice(const std::string& file, const std::string& kind, uint64_t frames) {
    std::vector<int16_t> block(2205 * 2);
    const auto want = [&]() { return static_cast<uint32_t>(std::min<uint64_t>(frames, 2205)); };
    if (kind == "flac") {
        FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
        FlacBare bare{&block};
        if (FLAC__stream_decoder_init_file(d, file.c_str(), FlacBare::Write, nullptr,
                                           FlacBare::Error, &bare) != 0) {
            return 1;
        }
        while (frames > 0) {
            if (!FLAC__stream_decoder_process_single(d)) return 1;
            if (FLAC__stream_decoder_get_state(d) == FLAC__STREAM_DECODER_END_OF_STREAM) {
                FLAC__stream_decoder_seek_absolute(d, 0);
                continue;
            }
            frames -= std::min<uint64_t>(frames, block.size() / 2);
            block.clear();
        }
        FLAC__stream_decoder_delete(d);
    } else if (kind == "wav24") {
        SF_INFO info{};
        SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
        if (!f) return 1;
        while (frames > 0) {
            const sf_count_t got = sf_readf_short(f, block.data(), want());
            if (got <= 0) {
                sf_seek(f, 0, SEEK_SET);
                continue;
            }
            frames -= static_cast<uint64_t>(got);
        }
        sf_close(f);
    } else if (kind == "mp3") {
        mpg123_handle* h = mpg123_new(nullptr, nullptr);
        mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
        if (mpg123_open(h, file.c_str()) != MPG123_OK || mpg123_scan(h) != MPG123_OK) return 1;
        while (frames > 0) {
            size_t got = 0;
            const int status = mpg123_read(h, block.data(), want() * 4u, &got);
            if (status == MPG123_DONE) mpg123_seek(h, 0, SEEK_SET);
            frames -= std::min<uint64_t>(frames, got / 4);
        }
        mpg123_delete(h);
    } else if (kind == "opus") {
        OggOpusFile* of = op_open_file(file.c_str(), nullptr);
        if (!of) return 1;
        op_set_dither_enabled(of, 0);
        while (frames > 0) {
            const int got = op_read_stereo(of, block.data(), static_cast<int>(want() * 2));
            if (got < 0) return 1;
            if (got == 0) {
                op_pcm_seek(of, 0);
                continue;
            }
            frames -= static_cast<uint64_t>(got);
        }
        op_free(of);
    } else {
        return 2;
    }
    return 0;
}

int Bare(const std::string& dir, const std::string& kind, int voices, int seconds) {
    for (int v = 0; v < voices; ++v) {
        const int failed = BareVoice(FileFor(dir, kind), kind,
                                     uint64_t{RateFor(kind)} * static_cast<uint64_t>(seconds));
        if (failed) return failed;
    }
    return 0;
}
#endif

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Starts count sounds one after another on the host thread, as a game
// starting an effect would, and prints the median time of one start.
int Starts(const std::string& dir, const std::string& kind, int count) {
    setenv("VELMORA_DEVICE", ("offline:" + dir + "/starts.wav").c_str(), 1);
    VLW_Engine* engine = VLW_Initialize(kRate, 2, 16, 50);
    if (!engine) return 1;
    const std::string file = FileFor(dir, kind);
    const int32_t sample = IsSampleKind(kind) ? VLW_LoadSample(engine, file.c_str()) : 0;
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t id =
            sample > 0 ? VLW_PlaySample(engine, sample) : VLW_PlaySound_cs(engine, file.c_str());
        times.push_back(MsSince(start) * 1000.0);
        if (id <= 0) return 1;
        VLW_StopSound(engine, id);
        if (i % 64 == 63) VLW_RenderBlocks(engine, 1);  // let the stopped sounds go
    }
    VLW_Finish(engine);
    if (times.empty()) return 0;
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    std::printf("%-12s one start: median %8.2f us of %d\n", kind.c_str(), times[times.size() / 2],
                count);
    return 0;
}

int Startup(const std::string& dir, std::string device, int32_t blockMs) {
    if (device == "offline") device = "offline:" + dir + "/startup.wav";
    setenv("VELMORA_DEVICE", device.c_str(), 1);
    auto start = std::chrono::steady_clock::now();
    VLW_Engine* engine = VLW_Initialize(kRate, 2, 16, blockMs);
    const double init = MsSince(start);
    if (!engine) {
        std::fprintf(stderr, "VLW_Initialize: %s\n", VLW_GetLastError());
        return 1;
    }
    const std::string name = VLW_GetDeviceName(engine);
    VLW_PlaySound_cs(engine, FileFor(dir, "wav").c_str());
    // Let a few blocks play (or render them) before the shutdown is timed.
    if (VLW_RenderBlocks(engine, 4) < 0) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * blockMs);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    start = std::chrono::steady_clock::now();
    VLW_Finish(engine);
    const double finish = MsSince(start);
    std::printf("%-24s block %4d ms   VLW_Initialize %8.3f ms   VLW_Finish %8.3f ms\n",
                name.c_str(), blockMs, init, finish);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_scene DIR make|render|ovread ...\n");
        return 2;
    }
    const std::string dir = argv[1], what = argv[2];
    if (what == "make") return Make(dir);
    if (what == "render" && argc >= 7) {
        // The block length is the one value after the volume that is no control.
        const bool block = argc >= 8 && argv[7][0] != '-';
        Controls controls;
        if (!ParseControls(argc, argv, block ? 8 : 7, controls)) {
            std::fprintf(stderr, "bench_scene: unknown control\n");
            return 2;
        }
        return Render(dir, argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
                      std::strtof(argv[6], nullptr), block ? std::atoi(argv[7]) : 50, controls);
    }
    if (what == "starts" && argc >= 5) return Starts(dir, argv[3], std::atoi(argv[4]));
    if (what == "startup" && argc >= 5) return Startup(dir, argv[3], std::atoi(argv[4]));
    if (what == "ovread" && argc >= 5) return OvRead(dir, std::atoi(argv[3]), std::atoi(argv[4]));
#ifdef VELMORA_HAVE_DECODERS
    if (what == "bare" && argc >= 6) {
        return Bare(dir, argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    }
#endif
    std::fprintf(stderr, "bench_scene: bad arguments\n");
    return 2;
}
