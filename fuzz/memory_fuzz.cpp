// Sounds from memory and samples against the same bytes played as a file,
// through the C interface on the offline device: the input's bytes after a
// short plan are played three ways in turn (the file, the file image, a
// sample of the image), each alone in its own stretch of blocks with the
// same commands. Any difference in what is refused, in the answers or in the
// rendered bytes is a finding, as is any sanitizer report.
//
//   plan: flags u8, seek i32, loop end i32, loop start i32, loop count u8,
//         then the image.
//   flags: bits 0-1 the type named (none, ".wav", ".ogg", ".oga"), bit 2
//          8-bit output, bit 3 mono output, bit 4 the high mode, bit 5 a
//          seek after the first block, bit 6 a loop, bit 7 44100 Hz output
//          (else 22050).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmora.h"

namespace {

using fuzzsupport::Bytes;
using fuzzsupport::Reader;

constexpr int kStretchBlocks = 16;  // blocks each start has to itself
constexpr int kStopAtBlock = 12;    // a sound still playing then is stopped
constexpr size_t kWavHeaderBytes = 44;
constexpr const char* kTypes[] = {nullptr, ".wav", ".ogg", ".oga"};

struct Plan {
    uint8_t flags = 0;
    int32_t seek = 0;
    int32_t loopEnd = 0;
    int32_t loopStart = 0;
    int32_t loopCount = 0;
};

// What a host sees of one start.
struct Seen {
    int32_t result = 0;
    std::vector<int32_t> answers;
};

bool StartsWith(const Bytes& image, const char* magic, size_t at = 0) {
    const size_t n = std::strlen(magic);
    return image.size() >= at + n && std::memcmp(image.data() + at, magic, n) == 0;
}

// An MPEG audio frame header as the MP3 reader recognises one: the sync, a
// layer, a bit rate and a sample rate that are not reserved.
bool MpegFrameStart(const Bytes& image) {
    if (image.size() < 4 || image[0] != 0xFF || (image[1] & 0xE0) != 0xE0) return false;
    return (image[1] & 0x06) != 0 && (image[2] >> 4) != 0x0F && ((image[2] >> 2) & 0x03) != 0x03;
}

// The name the file gets: the type named, else what its first bytes say, as
// the readers recognise an image.
std::string Extension(const Plan& plan, const Bytes& image) {
    if (const char* type = kTypes[plan.flags & 3]) return type;
    const bool riff =
        StartsWith(image, "RIFF") || StartsWith(image, "RF64") || StartsWith(image, "BW64");
    if (riff && StartsWith(image, "WAVE", 8)) return ".wav";
    if (StartsWith(image, "OggS")) return ".ogg";
    if (StartsWith(image, "fLaC")) return ".flac";
    if (StartsWith(image, "ID3") || MpegFrameStart(image)) return ".mp3";
    return ".bin";
}

// A decoding reader's read error: the Vorbis reader's, or another's
// "Reading FLAC data: ..." (and WAVE, MP3, Opus).
bool DecodingFailed(const std::string& error) {
    if (error.rfind(" Reading ogg error", 0) == 0) return true;
    return error.rfind("Reading ", 0) == 0 && error.find(" data: ") != std::string::npos;
}

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "memory fuzz: %s\n", what);
    std::abort();
}

// Plays one started sound through its stretch: the plan's loop and seek
// where positions are driven, answers after each block.
void Drive(VLW_Engine* engine, int32_t id, const Plan& plan, bool positions, Seen& seen) {
    if (id > 0) {
        VLW_SoundInfo info{};
        seen.answers.push_back(VLW_GetSoundInfo(engine, id, &info));
        seen.answers.insert(seen.answers.end(), {int32_t(info.sampleRate), info.channels,
                                                 info.bitsPerSample, info.durationMs});
        if (positions && (plan.flags & 0x40)) {
            VLW_AddLoopInfo(engine, id, plan.loopEnd, plan.loopStart, plan.loopCount);
        }
    }
    for (int block = 0; block < kStretchBlocks; ++block) {
        if (VLW_RenderBlocks(engine, 1) != 1) Finding("a block was not rendered");
        if (id <= 0) continue;
        if (block == 0 && positions && (plan.flags & 0x20)) VLW_SeekSound(engine, id, plan.seek, 1);
        if (block == kStopAtBlock) VLW_StopSound(engine, id);
        seen.answers.push_back(VLW_TellSound(engine, id));
        seen.answers.push_back(VLW_GetSoundState(engine, id));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("VELMORA_DEVICE", ("offline:" + fuzzsupport::ScratchDir() + "/out.wav").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    Plan plan;
    plan.flags = in.U8();
    plan.seek = in.I32() % 4000;
    plan.loopEnd = in.I32();
    plan.loopStart = in.I32() % 4000;
    plan.loopCount = in.U8() % 4;
    const Bytes image(in.Rest(), in.Rest() + in.RestSize());
    if (image.empty()) return 0;

    const std::string extension = Extension(plan, image);
    const std::string file = fuzzsupport::ScratchDir() + "/in" + extension;
    fuzzsupport::WriteBytes(file, image.data(), image.size());
    const char* type = kTypes[plan.flags & 3];
    // Seeks and loops are driven for every WAVE form and FLAC; Vorbis, Opus
    // and MP3 sounds are played through, as a lossy decoder's seek starts again
    // from a pre-roll (near, not equal, to decoding straight on) and a damaged
    // Vorbis stream's seek may fail where memory's cannot.
    const bool positions = extension == ".wav" || extension == ".flac";
    VLW_Engine* engine = VLW_Initialize(plan.flags & 0x80 ? 44100 : 22050, plan.flags & 8 ? 1 : 2,
                                        plan.flags & 4 ? 8 : 16, 10);
    if (!engine) Finding("the engine did not start");
    if (plan.flags & 0x10) VLW_SetQuality(engine, VLW_QUALITY_HIGH);

    Seen byName, fromImage, fromSample;
    byName.result = VLW_PlaySound_cs(engine, file.c_str());
    Drive(engine, byName.result, plan, positions, byName);
    fromImage.result = VLW_PlaySoundMemory(engine, image.data(), uint32_t(image.size()), type);
    Drive(engine, fromImage.result, plan, positions, fromImage);
    const int32_t sample = VLW_LoadSampleMemory(engine, image.data(), uint32_t(image.size()), type);
    // A sample is decoded whole at once: a stream that fails part way
    // plays as a file up to the fault but is refused as a sample.
    const bool sampleRefusedAlone = byName.result > 0 && sample <= 0;
    const std::string sampleError = VLW_GetLastError();
    fromSample.result = sample > 0 ? VLW_PlaySample(engine, sample) : sample;
    Drive(engine, fromSample.result, plan, positions, fromSample);
    if (sample > 0 && VLW_FreeSample(engine, sample) != 0) Finding("the sample was not freed");
    const auto block = static_cast<size_t>(VLW_GetBlockBytes(engine));
    const auto queued = static_cast<size_t>(VLW_GetQueuedBlocks(engine));
    VLW_Finish(engine);

    const auto sign = [](int32_t v) { return v > 0 ? 1 : v; };
    if (sign(byName.result) != sign(fromImage.result)) Finding("the image is taken otherwise");
    if (byName.answers != fromImage.answers) Finding("the image's sound answers otherwise");
    if (sampleRefusedAlone) {
        if (!DecodingFailed(sampleError)) Finding("the sample is refused where the file plays");
        return 0;
    }
    if (sign(byName.result) != sign(fromSample.result)) Finding("the sample is taken otherwise");
    if (byName.answers != fromSample.answers) Finding("the sample's sound answers otherwise");

    // Each stretch opens with the queued blocks mixed before its sound
    // started (the first with the device's start-up silence): they are passed over.
    const Bytes out = fuzzsupport::ReadBytes(fuzzsupport::ScratchDir() + "/out.wav");
    const size_t stretch = size_t{kStretchBlocks} * block;
    if (out.size() != kWavHeaderBytes + 3 * stretch) Finding("the output is not three stretches");
    const uint8_t* at = out.data() + kWavHeaderBytes + queued * block;
    const size_t compared = stretch - queued * block;
    if (std::memcmp(at, at + stretch, compared) != 0) Finding("the image renders otherwise");
    if (std::memcmp(at, at + 2 * stretch, compared) != 0) Finding("the sample renders otherwise");
    return 0;
}
