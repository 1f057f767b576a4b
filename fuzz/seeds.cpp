// Writes the seed corpora of the fuzz targets: velmora_fuzz_seeds OUTDIR
// makes OUTDIR/wave, ogg, resampler, interface, memory, wavex, flac, opus and
// mp3, one small file a seed.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "interface_ops.h"
#include "seed_files.h"
#include "source_driver.h"
#include "support/fixtures.h"

namespace {

using fuzzsupport::Bytes;
using testsupport::PutU16;
using testsupport::PutU32;

// The reader plan bytes (source_driver.cpp) in their order.
struct PlanSeed {
    uint16_t readSize;  // minus one
    uint8_t flags;
    uint8_t seekBlock;
    int32_t seekPosition;
    int32_t loopEnd;
    int32_t loopStart;
    uint8_t loopCount;
    uint8_t blocks;
    uint8_t outputChoice;
};

// Packs the fields without gaps: readSize at 0, flags 2, seekBlock 3, the three positions at 4, 8
// and 12, loopCount 16, blocks 17 and outputChoice 18, the offset ogg_fuzz.cpp reads it from. The
// zero padding matters because that target takes the file from offset kPlanBytes.
Bytes Plan(const PlanSeed& p) {
    Bytes out;
    PutU16(out, p.readSize);
    out.push_back(p.flags);
    out.push_back(p.seekBlock);
    PutU32(out, static_cast<uint32_t>(p.seekPosition));
    PutU32(out, static_cast<uint32_t>(p.loopEnd));
    PutU32(out, static_cast<uint32_t>(p.loopStart));
    out.push_back(p.loopCount);
    out.push_back(p.blocks);
    out.push_back(p.outputChoice);
    out.resize(fuzzsupport::kPlanBytes, 0);
    return out;
}

// Read to the end in mixer-sized blocks; a seek, then a loop at the end; a
// loop at a point; a relative seek with a pause and two loops.
const PlanSeed kPlans[] = {
    {4095, 0x01, 255, 0, 0, 0, 0, 255, 0},
    {1763, 0x01 | 0x02 | 0x04 | 0x08, 2, 5, 0, 0, 2, 200, 1},
    {999, 0x04, 255, 0, 20, 3, 3, 120, 0},
    {511, 0x10 | 0x20 | 0x04, 1, 4, 6, 1, 1, 150, 1},
};

void Write(const std::string& dir, const std::string& name, const Bytes& bytes) {
    fuzzsupport::WriteBytes(dir + "/" + name, bytes.data(), bytes.size());
}

std::string MakeDir(const std::string& path) {
    mkdir(path.c_str(), 0755);
    return path;
}

// Plans rotate by position. With four plans, the WAVE files that come four to a rate pair up by
// format: 8-bit mono gets plan 0, 16-bit mono plan 1, 8-bit stereo plan 2 and 16-bit stereo plan
// 3. A fifth plan would break that pairing.
void WriteReaderSeeds(const std::string& dir, const std::vector<fuzzsupport::SeedFile>& files) {
    size_t n = 0;
    for (const fuzzsupport::SeedFile& f : files) {
        Bytes seed = Plan(kPlans[n++ % (sizeof kPlans / sizeof kPlans[0])]);
        seed.insert(seed.end(), f.bytes.begin(), f.bytes.end());
        Write(dir, f.name, seed);
    }
}

// One converter case (resampler_fuzz.cpp): output rate, channels, bits,
// block frames, source rate, format byte, random destination, then PCM.
Bytes ConverterCase(uint8_t outRate, bool outStereo, bool outWide, uint8_t sourceRate,
                    bool srcStereo, bool srcWide, bool mixerSized, uint32_t pcmBytes) {
    Bytes out = {outRate, uint8_t{outStereo}, uint8_t{outWide}};
    // The target adds one, so 441 gives a block of 442 output frames.
    PutU16(out, 441);
    out.push_back(sourceRate);
    // Bit 7 stays clear. Set, it would make the target read two more bytes for width and channel
    // count, and the fields after it would shift.
    out.push_back(
        static_cast<uint8_t>((srcWide ? 1 : 0) | (srcStereo ? 2 : 0) | (mixerSized ? 4 : 0)));
    PutU32(out, 4000);
    // One byte a frame, so pcmBytes is the exact size. At 400 bytes the mixer-sized cases are
    // short reads: for 22050 Hz 16-bit stereo a full read is 221 frames or 884 bytes, but 400
    // bytes hold 100 frames, and the destination becomes 200 output frames.
    const Bytes pcm = testsupport::Ramp8(pcmBytes, 1);
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}

// Makes 48 cases, all with 44100 Hz output. The four whose source matches the output in rate,
// width and channels return from the target before any conversion.
void WriteConverterSeeds(const std::string& dir) {
    // Rate indices: 1 = 11025, 3 = 22050, 5 = 44100, 6 = 48000.
    int n = 0;
    for (bool outStereo : {false, true}) {
        for (bool outWide : {false, true}) {
            for (bool srcStereo : {false, true}) {
                for (bool srcWide : {false, true}) {
                    for (uint8_t srcRate : {uint8_t{5}, uint8_t{3}, uint8_t{6}}) {
                        // Three rates a format make the parity flip from one format to the next:
                        // 8-bit sources are mixer-sized at 44100 and 48000 Hz, 16-bit ones at
                        // 22050 Hz.
                        const bool mixerSized = n % 2 == 0;
                        Write(dir, "case-" + std::to_string(n++),
                              ConverterCase(5, outStereo, outWide, srcRate, srcStereo, srcWide,
                                            mixerSized, 400));
                    }
                }
            }
        }
    }
}

Bytes Format(uint8_t rateChoice, uint8_t channels, uint8_t bits, uint8_t blockMs) {
    return {rateChoice, static_cast<uint8_t>(channels - 1), static_cast<uint8_t>(bits == 16),
            blockMs};
}

// Operations are joined with no length or separator, so a missing or extra operand turns the bytes
// after it into other operations.
void Op(Bytes& out, std::initializer_list<uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void Op(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void I32(Bytes& out, int32_t v) { PutU32(out, static_cast<uint32_t>(v)); }

void WriteInterfaceSeeds(const std::string& dir, const Bytes& wave, const Bytes& ogg) {
    using namespace fuzzsupport;
    // Rate indices: 0 = 8000, 2 = 22050, 3 = 44100, 4 = 48000.
    Bytes play = Format(3, 2, 16, 20);
    // Fixture numbers are positions in the list WriteInterfaceFixtures returns: 0 is the 44100 Hz
    // stereo 16-bit WAVE, 6 the first Ogg file.
    Op(play, {kOpPlayFixture, 0, kOpRender, 4, kOpPlayFixtureCs, 6, kOpRender, 4});
    Op(play, {kOpState, 0, kOpTell, 1, kOpRender, 20});
    Write(dir, "play-two", play);

    Bytes commands = Format(2, 1, 8, 50);
    Op(commands, {kOpPlayFixture, 1, kOpPlayFixture, 7, kOpSeek, 0});
    I32(commands, 10);
    // The leading 1 is the seek's last operand; the loop starts after it and takes the three
    // values that follow.
    Op(commands, {1, kOpLoop, 1});
    I32(commands, 0x7FFFFFFF);
    I32(commands, 0);
    I32(commands, 2);
    Op(commands, {kOpVolume, 0, 0, 0, 0, 0x3F, kOpFade, 1});
    I32(commands, 100);
    Op(commands,
       {0,         0, 0,         0, 0,       0, 0x80,      0x3F, kOpRender, 3, kOpPause,     0,
        kOpRender, 2, kOpResume, 0, kOpStop, 1, kOpRender, 3,    kOpPeak,   0, kOpDeviceName});
    Write(dir, "commands", commands);

    // The block byte 0x80 is followed by a 16-bit value; the other formats here go straight on to
    // operations.
    Bytes failures = Format(4, 2, 8, 0x80);
    PutU16(failures, 4095);
    // Fixtures 10 to 13 are the names meant to fail: the WAVE named .ogg, the missing file, the
    // folder and the .aiff. The restart needs a new format, which is added next, and then an
    // ordinary WAVE is played.
    Op(failures, {kOpPlayFixture, 10, kOpPlayFixture, 11, kOpPlayFixture, 12, kOpPlayFixture, 13,
                  kOpPause, kPickPlayed, kOpTell, kPickPlayed + 1, kOpRender, 0xFF, kOpRestart});
    Op(failures, Format(0, 1, 16, 10));
    Op(failures, {kOpPlayFixture, 3, kOpRender, 2});
    Write(dir, "failures-and-restart", failures);

    for (const auto& [name, bytes, isOgg] :
         {std::tuple{"bytes-wave", wave, false}, std::tuple{"bytes-ogg", ogg, true}}) {
        Bytes seed = Format(3, 2, 16, 10);
        Op(seed, {kOpPlayBytes, uint8_t{isOgg}});
        // The length has 16 bits, so the file has to stay under 65536 bytes; the tail of a longer
        // one would be read as operations.
        PutU16(seed, static_cast<uint32_t>(bytes.size()));
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        Op(seed, {kOpRender, 6, kOpSeek, 0, 0, 0, 0, 0, 1, kOpRender, 6});
        Write(dir, name, seed);
    }

    // Images of a fixture and of the input's bytes, samples of both played,
    // sought, freed while playing and played once freed.
    Bytes memory = Format(3, 2, 16, 20);
    Op(memory, {kOpPlayMemory, 0, 0, 0, kOpRender, 3, kOpLoadMemory, 1});
    PutU16(memory, static_cast<uint32_t>(wave.size()));
    Op(memory, wave);
    // The first 2 closes the kOpLoadMemory above, after its bytes.
    Op(memory, {2,
                kOpLoadSample,
                6,
                kOpLoadMemory,
                0,
                0xFF,
                1,
                kOpPlaySample,
                0,
                kOpPlaySample,
                1,
                kOpRender,
                4,
                kOpSeek,
                1,
                0,
                1,
                0,
                0,
                1,
                kOpFreeSample,
                0,
                kOpRender,
                4,
                kOpPlaySample,
                0,
                kOpPlaySample,
                2,
                kOpFreeSample,
                kPickPlayed,
                kOpRender,
                8});
    Write(dir, "memory-and-samples", memory);
}

// The memory target's plan (memory_fuzz.cpp) before each file of every
// reader: the type named or not, both output widths, a seek and a loop.
void WriteMemorySeeds(const std::string& dir, const std::vector<fuzzsupport::SeedFile>& files) {
    const uint8_t flags[] = {0x00, 0x61, 0x26 | 0x80, 0x12, 0x09};
    size_t n = 0;
    for (const fuzzsupport::SeedFile& f : files) {
        uint8_t flag = flags[n++ % sizeof flags];
        // Extensions other than .wav and .ogg get the flag's low two bits cleared and 0x60 set:
        // 0x61 becomes 0x60, and 0xA6 becomes 0xE4.
        const std::string extension = f.name.substr(f.name.rfind('.'));
        // No type is named for the other formats, which are then sought and looped.
        if (extension != ".wav" && extension != ".ogg") flag = (flag & 0xFC) | 0x60;
        // The header is 14 bytes whatever the flag: 1 for the flag, 12 for the three positions, 1
        // for the loop count.
        Bytes seed = {flag};
        I32(seed, 30);          // seek
        I32(seed, 0x7FFFFFFF);  // loop end: the end of the data
        I32(seed, 10);          // loop start
        seed.push_back(2);      // loop count
        seed.insert(seed.end(), f.bytes.begin(), f.bytes.end());
        Write(dir, f.name, seed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    try {
        const std::string out = MakeDir(argv[1]);
        const std::vector<fuzzsupport::SeedFile> waves = fuzzsupport::WaveSeedFiles();
        const std::vector<fuzzsupport::SeedFile> oggs = fuzzsupport::OggSeedFiles(out);
        std::vector<fuzzsupport::SeedFile> allOggs = oggs;
        for (fuzzsupport::SeedFile& f : fuzzsupport::OggChainAndOffsetFiles(out)) {
            allOggs.push_back(std::move(f));
        }
        // Both Ogg functions encode through this file, so it can go only after the second.
        std::remove((out + "/seed-encode.ogg").c_str());
        WriteReaderSeeds(MakeDir(out + "/wave"), waves);
        WriteReaderSeeds(MakeDir(out + "/ogg"), allOggs);
        WriteConverterSeeds(MakeDir(out + "/resampler"));
        // Starts from oggs, not allOggs, so the memory seeds leave out the chained and offset
        // streams. These files share one folder there, so their names have to differ across
        // families.
        std::vector<fuzzsupport::SeedFile> all = waves;
        all.insert(all.end(), oggs.begin(), oggs.end());
        for (const char* family : {"wavex", "flac", "opus", "mp3"}) {
            const std::vector<fuzzsupport::SeedFile> files =
                fuzzsupport::EncodedSeedFiles(out, family);
            WriteReaderSeeds(MakeDir(out + "/" + family), files);
            all.insert(all.end(), files.begin(), files.end());
        }
        // waves[1] is 8000 Hz mono 16-bit with 600 bytes of samples, which fits the 16-bit length
        // of the interface seeds.
        WriteInterfaceSeeds(MakeDir(out + "/interface"), waves[1].bytes, oggs[0].bytes);
        WriteMemorySeeds(MakeDir(out + "/memory"), all);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora_fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
