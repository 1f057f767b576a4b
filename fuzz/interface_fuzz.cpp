// The C interface driven by a byte code (interface_ops.h): an engine on the
// offline device, sounds played from fixture files, from files made of the
// input's bytes and from memory images of either, samples loaded, played and
// freed, every command with ids that name sounds (or samples) or none, and
// blocks rendered in between. Each input ends with VLW_Finish.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "interface_ops.h"
#include "seed_files.h"
#include "velmora.h"

namespace {

using fuzzsupport::Reader;

constexpr uint32_t kRates[] = {8000, 11025, 22050, 44100, 48000, 96000, 1, 0};
constexpr uint32_t kMaxRate = 768000;  // higher rates are refused at initialize
// This and the next two bound the work of one input, not of one engine: a restart does not reset
// the counts.
constexpr int kMaxRenderedBlocks = 48;
constexpr int kMaxCalls = 256;
constexpr int kMaxByteFiles = 4;

constexpr const char* kImageTypes[] = {nullptr, "",      ".wav", "ogg",  ".OGA",
                                       ".flac", ".opus", ".mp3", ".bin", "wav.ogg"};

// Filled once at start-up and indexed modulo its size, so it must not be empty. fixtureImages has
// the same order and length.
std::vector<std::string> fixtureNames;
std::vector<fuzzsupport::Bytes> fixtureImages;  // each fixture's bytes; empty for no file

// State of one input. The engine is null when initialize refused the format. Ids stay listed after
// their sound is stopped or their sample freed, so later commands can name them again.
struct Session {
    VLW_Engine* engine = nullptr;
    std::vector<int32_t> played;
    std::vector<int32_t> samples;
    int rendered = 0;
    int byteFiles = 0;
};

// Reads the format in the order rate, channels, bits, block, with extra bytes only where a choice
// asks for them. Rate choice 3 gives 44100; 0xF3 takes a 32-bit rate from the input instead, from
// 0 to kMaxRate inclusive.
void Initialize(Session& s, Reader& in) {
    const uint8_t rateChoice = in.U8();
    uint32_t rate = kRates[rateChoice % (sizeof kRates / sizeof kRates[0])];
    if (rateChoice >= 0xF0) rate = in.U32() % (kMaxRate + 1);
    const uint8_t channelByte = in.U8();
    // Below 0xF0 this gives 1 or 2; from 0xF0 on the byte itself is passed, so 0xF0 asks for 240
    // channels. The bits below follow the same pattern.
    const uint8_t channels = channelByte < 0xF0 ? 1 + channelByte % 2 : channelByte;
    const uint8_t bitsByte = in.U8();
    const uint8_t bits = bitsByte < 0xF0 ? (bitsByte % 2 ? 16 : 8) : bitsByte;
    // The top bit selects the byte count, which is passed as a negative number: 0x14 means 20 ms,
    // while 0x80 followed by a u16 of 4095 gives -4096. Adding 1 keeps that form from ever being
    // 0.
    const uint8_t block = in.U8();
    // Milliseconds up to 127, or a byte count up to 64 KiB.
    const int32_t bufferLength = block & 0x80 ? -(1 + int32_t{in.U16()}) : block;
    s.engine = VLW_Initialize(rate, channels, bits, bufferLength);
}

int32_t PickFrom(const std::vector<int32_t>& ids, Reader& in) {
    const uint8_t pick = in.U8();
    // With three ids, pick 5 gives ids[2]. Pick 0xE1 falls through to the table below, where 225 %
    // 7 = 1 gives -1. An empty list sends every pick there.
    if (pick < fuzzsupport::kPickPlayed && !ids.empty()) return ids[pick % ids.size()];
    const int32_t none[] = {
        0,      -1, 1, 2, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
        1000000};
    return none[pick % (sizeof none / sizeof none[0])];
}

int32_t PickId(Session& s, Reader& in) { return PickFrom(s.played, in); }

// Keeps positive results only, so a refused start adds nothing for PickFrom to choose.
void Played(Session& s, int32_t id) {
    if (id > 0) s.played.push_back(id);
}

void Loaded(Session& s, int32_t sample) {
    if (sample > 0) s.samples.push_back(sample);
}

// Calls VLW_PlaySoundMemory or VLW_LoadSampleMemory on an image (interface_ops.h).
template <typename Call>
int32_t WithImage(Reader& in, Call call) {
    // Holds the input's own bytes until the call returns and is freed with this function, whereas
    // fixture images last as long as the process.
    fuzzsupport::Bytes own;
    const fuzzsupport::Bytes* image = &own;
    if (in.U8() % 2 == 0) {
        image = &fixtureImages[in.U8() % fixtureImages.size()];
    } else {
        own = in.Take(in.U16());
    }
    const char* type = kImageTypes[in.U8() % (sizeof kImageTypes / sizeof kImageTypes[0])];
    // An empty vector's data() need not be null, so the null pointer is passed explicitly.
    const void* data = image->empty() ? nullptr : image->data();
    return call(data, static_cast<uint32_t>(image->size()), type);
}

// The file number advances whatever the extension, so the fifth file is number 0 again and
// replaces the first only if both have the same extension.
void PlayBytes(Session& s, Reader& in) {
    const bool ogg = in.U8() & 1;
    const fuzzsupport::Bytes bytes = in.Take(in.U16());
    // A few names in turn, so a later file may overwrite one still playing.
    const std::string path = fuzzsupport::ScratchDir() + "/in" +
                             std::to_string(s.byteFiles++ % kMaxByteFiles) +
                             (ogg ? ".ogg" : ".wav");
    fuzzsupport::WriteBytes(path, bytes.data(), bytes.size());
    Played(s, VLW_PlaySound(s.engine, static_cast<uint32_t>(path.size()), path.c_str()));
}

void Render(Session& s, Reader& in) {
    // The signed cast lets an input ask for negative counts, which are passed on but not added to
    // the total.
    const auto count = static_cast<int8_t>(in.U8());
    const int room = kMaxRenderedBlocks - s.rendered;
    // With 40 blocks rendered, a count of 20 becomes 8. Once the room is used up, positive counts
    // become 0 and the call is still made.
    const int32_t n = count > room ? room : count;
    if (n > 0) s.rendered += n;
    VLW_RenderBlocks(s.engine, n);
}

// Runs one call of the byte code. Arguments are read into locals first, leaving at most one read
// inside the call itself, because C++ does not fix the order in which function arguments are
// evaluated; two reads there could swap their bytes between compilers.
void Call(Session& s, Reader& in) {
    // The modulo makes every byte a valid opcode: with 21 of them, byte 25 is kOpLoop.
    const uint8_t op = in.U8() % fuzzsupport::kOpCount;
    switch (op) {
        case fuzzsupport::kOpPlayFixture: {
            const std::string& name = fixtureNames[in.U8() % fixtureNames.size()];
            Played(s, VLW_PlaySound(s.engine, static_cast<uint32_t>(name.size()), name.c_str()));
            break;
        }
        case fuzzsupport::kOpPlayFixtureCs:
            Played(s,
                   VLW_PlaySound_cs(s.engine, fixtureNames[in.U8() % fixtureNames.size()].c_str()));
            break;
        case fuzzsupport::kOpPlayBytes:
            PlayBytes(s, in);
            break;
        case fuzzsupport::kOpSeek: {
            const int32_t id = PickId(s, in);
            const int32_t position = in.I32();
            VLW_SeekSound(s.engine, id, position, in.U8());
            break;
        }
        case fuzzsupport::kOpLoop: {
            const int32_t id = PickId(s, in);
            const int32_t loopEnd = in.I32();
            const int32_t loopStart = in.I32();
            VLW_AddLoopInfo(s.engine, id, loopEnd, loopStart, in.I32());
            break;
        }
        case fuzzsupport::kOpPause:
            VLW_PauseSound(s.engine, PickId(s, in));
            break;
        case fuzzsupport::kOpResume:
            VLW_ResumeSound(s.engine, PickId(s, in));
            break;
        case fuzzsupport::kOpVolume: {
            const int32_t id = PickId(s, in);
            VLW_SetVolume(s.engine, id, in.F32());
            break;
        }
        case fuzzsupport::kOpFade: {
            const int32_t id = PickId(s, in);
            const int32_t span = in.I32();
            const float first = in.F32();
            VLW_SetFade(s.engine, id, span, first, in.F32());
            break;
        }
        case fuzzsupport::kOpStop:
            VLW_StopSound(s.engine, PickId(s, in));
            break;
        case fuzzsupport::kOpState:
            VLW_GetSoundState(s.engine, PickId(s, in));
            break;
        case fuzzsupport::kOpTell:
            VLW_TellSound(s.engine, PickId(s, in));
            break;
        case fuzzsupport::kOpRender:
            Render(s, in);
            break;
        case fuzzsupport::kOpPeak:
            // Cast to signed so that channel numbers below zero are tried too; 0xFF asks for
            // channel -1.
            VLW_GetOutputPeak(s.engine, static_cast<int8_t>(in.U8()));
            break;
        case fuzzsupport::kOpDeviceName:
            VLW_GetDeviceName(s.engine);
            break;
        case fuzzsupport::kOpRestart:
            // The old engine is finished before its handle is overwritten, and a refused one has
            // nothing to finish. Sound ids are kept, so later picks may name sounds started on the
            // earlier engine.
            if (s.engine) VLW_Finish(s.engine);
            s.samples.clear();  // a sample belongs to the engine that loaded it
            Initialize(s, in);
            break;
        case fuzzsupport::kOpPlayMemory:
            Played(s, WithImage(in, [&](const void* data, uint32_t size, const char* type) {
                       return VLW_PlaySoundMemory(s.engine, data, size, type);
                   }));
            break;
        case fuzzsupport::kOpLoadSample:
            Loaded(s,
                   VLW_LoadSample(s.engine, fixtureNames[in.U8() % fixtureNames.size()].c_str()));
            break;
        case fuzzsupport::kOpLoadMemory:
            Loaded(s, WithImage(in, [&](const void* data, uint32_t size, const char* type) {
                       return VLW_LoadSampleMemory(s.engine, data, size, type);
                   }));
            break;
        case fuzzsupport::kOpPlaySample:
            Played(s, VLW_PlaySample(s.engine, PickFrom(s.samples, in)));
            break;
        case fuzzsupport::kOpFreeSample:
            VLW_FreeSample(s.engine, PickFrom(s.samples, in));
            break;
    }
    // Asked after every call, whether it succeeded or failed, and also when the engine is null.
    VLW_GetLastError();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& dir = fuzzsupport::ScratchDir();
    fixtureNames = fuzzsupport::WriteInterfaceFixtures(dir);
    for (const std::string& name : fixtureNames) {
        // An unreadable fixture still gets an entry, an empty one, which keeps the two lists in
        // step; WithImage turns it into a null pointer.
        fixtureImages.push_back(fuzzsupport::ReadBytes(name));
    }
    // Must be set before the first VLW_Initialize; the final 1 replaces a value already in the
    // environment.
    setenv("VELMORA_DEVICE", ("offline:" + dir + "/out.wav").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    Session s;
    Initialize(s, in);
    // Input that ends in the middle of a call still completes it, with zeros for the arguments
    // left, and the loop then stops.
    for (int calls = 0; calls < kMaxCalls && !in.Empty(); ++calls) {
        // Calls on a refused engine (a null handle) are made as well.
        Call(s, in);
    }
    // A restart may have left a null engine. Finishing here keeps an engine from living on into
    // the next input.
    if (s.engine) VLW_Finish(s.engine);
    return 0;
}
