/*
 * Builds small sound files as byte vectors, for the seed writer and for the interface target's
 * fixture folder. WAVE files are put together in memory from chunks; Ogg files pass through one
 * scratch file that each encode overwrites and the caller deletes; the other formats come from
 * command-line encoders, where a failed command means fewer files, not an error.
 * WriteInterfaceFixtures draws on all three, and the order of the names it returns matters, since
 * the interface seeds refer to fixtures by number.
 */
#include "seed_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "support/fixtures.h"

namespace fuzzsupport {

namespace {

using testsupport::MakeRiff;
using testsupport::MakeWav;
using testsupport::PutChunk;
using testsupport::PutU16;
using testsupport::PutU32;

constexpr uint32_t kWaveFrames = 300;
constexpr uint32_t kOggFrames = 3000;

Bytes Pcm(uint32_t frames, uint16_t channels, uint16_t bits) {
    return bits == 16 ? testsupport::Ramp16(frames, channels)
                      : testsupport::Ramp8(frames, channels);
}

Bytes DataChunk(const Bytes& pcm) {
    Bytes chunk;
    PutChunk(chunk, "data", pcm);
    return chunk;
}

Bytes FmtChunk(const Bytes& body) {
    Bytes chunk;
    PutChunk(chunk, "fmt ", body);
    return chunk;
}

Bytes Extensible(uint32_t rate, uint16_t channels, uint16_t bits) {
    Bytes body = testsupport::FmtBody(rate, channels, bits, 0xFFFE);
    // 22 counts the bytes that follow: 2 for the valid bits, 4 for the mask and 16 for the
    // subformat.
    PutU16(body, 22);                       // extension size
    PutU16(body, bits);                     // valid bits
    // Bits 0 and 1 are front left and front right, bit 2 is front centre. The mask covers one or
    // two channels; more would need another value.
    PutU32(body, channels == 2 ? 3u : 4u);  // speaker mask
    const uint8_t pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    body.insert(body.end(), pcm, pcm + 16);
    return body;
}

Bytes ListChunk() {
    // The INAM size of 5 counts the word and its terminating zero; the last zero is the RIFF pad
    // byte and is not counted.
    Bytes info = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 5, 0, 0, 0, 't', 'e', 's', 't', 0, 0};
    Bytes chunk;
    PutChunk(chunk, "LIST", info);
    return chunk;
}

// Encodes a 440 Hz sine into the scratch file and reads it back. The file stays behind, so the
// public functions that encode leave its removal to their callers.
Bytes EncodeOgg(const std::string& dir, uint32_t rate, uint16_t channels, uint32_t frames) {
    const std::string path = dir + "/seed-encode.ogg";
    testsupport::WriteOgg(path, rate, channels, testsupport::Sine(rate, channels, frames, 440.0),
                          0.1f);
    return testsupport::ReadFile(path);
}

}  // namespace

// The loops run bits fastest, then channels, then rate, so entry 0 is 8000 Hz mono 8-bit and entry
// 1 the same in 16-bit. Callers use front() and [1], so new files belong at the end.
std::vector<SeedFile> WaveSeedFiles() {
    std::vector<SeedFile> files;
    for (uint32_t rate : {8000u, 22050u, 44100u, 48000u}) {
        for (uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
            for (uint16_t bits : {uint16_t{8}, uint16_t{16}}) {
                files.push_back({"pcm-" + std::to_string(rate) + "-" + std::to_string(channels) +
                                     "ch-" + std::to_string(bits) + "bit.wav",
                                 MakeWav(rate, channels, bits, Pcm(kWaveFrames, channels, bits))});
            }
        }
    }
    const Bytes pcm = Pcm(kWaveFrames, 2, 16);
    Bytes fact;
    // 0x012C, low byte first, is 300 and has to change with kWaveFrames.
    PutChunk(fact, "fact", Bytes{0x2C, 0x01, 0, 0});
    files.push_back({"fact.wav", MakeRiff({FmtChunk(testsupport::FmtBody(44100, 2, 16)), fact,
                                           DataChunk(pcm)})});
    files.push_back({"list-before-data.wav", MakeRiff({FmtChunk(testsupport::FmtBody(44100, 2, 16)),
                                                       ListChunk(), DataChunk(pcm)})});
    files.push_back(
        {"list-after-data.wav", MakeRiff({FmtChunk(testsupport::FmtBody(22050, 1, 8)),
                                          DataChunk(Pcm(kWaveFrames, 1, 8)), ListChunk()})});
    // 301 mono 8-bit frames are 301 bytes, which makes the data length odd.
    files.push_back({"odd-size.wav", MakeRiff({FmtChunk(testsupport::FmtBody(11025, 1, 8)),
                                               DataChunk(Pcm(kWaveFrames + 1, 1, 8))})});
    files.push_back(
        {"extensible.wav", MakeRiff({FmtChunk(Extensible(48000, 2, 16)), DataChunk(pcm)})});
    return files;
}

std::vector<SeedFile> OggSeedFiles(const std::string& dir) {
    return {{"mono-22050.ogg", EncodeOgg(dir, 22050, 1, kOggFrames)},
            {"stereo-44100.ogg", EncodeOgg(dir, 44100, 2, kOggFrames)},
            {"mono-8000.ogg", EncodeOgg(dir, 8000, 1, kOggFrames / 2)},
            {"stereo-48000.ogg", EncodeOgg(dir, 48000, 2, kOggFrames)}};
}

std::vector<SeedFile> OggChainAndOffsetFiles(const std::string& dir) {
    Bytes first = EncodeOgg(dir, 44100, 2, kOggFrames);
    Bytes second = EncodeOgg(dir, 22050, 2, kOggFrames);
    // The writer gives every stream the same serial; a chain needs its own.
    WalkOggPages(second.data(), second.size(), [](OggPage& page) { SetOggSerial(page, 777); });
    Bytes chain = first;
    chain.insert(chain.end(), second.begin(), second.end());
    Bytes offset = EncodeOgg(dir, 44100, 1, kOggFrames);
    AddOggGranuleOffset(offset, 88200);
    return {{"chain-44100-22050.ogg", chain}, {"granule-offset-88200.ogg", offset}};
}

namespace {

struct EncodedSeed {
    const char* family;
    const char* name;
    const char* command;  // run in dir; m.wav, s.wav and six.wav are the tones
};

// The last "out" in a command is swapped for the real output name, so no later word may contain
// those letters. Helper files such as t.wav must also be in the rm list that ends
// EncodedSeedFiles. The interface fixtures take the first entry of a family that encodes.
const EncodedSeed kEncodedSeeds[] = {
    {"wavex", "s24.wav", "sox s.wav -b 24 out"},
    {"wavex", "s32-mono.wav", "sox m.wav -e signed -b 32 out"},
    {"wavex", "float.wav", "sox s.wav -e floating-point -b 32 out"},
    {"wavex", "double.wav", "sox m.wav -e floating-point -b 64 out"},
    {"wavex", "alaw.wav", "sox m.wav -e a-law out"},
    {"wavex", "ulaw.wav", "sox s.wav -e u-law out"},
    {"wavex", "ima.wav", "sox m.wav -e ima-adpcm out"},
    {"wavex", "msadpcm.wav", "sox s.wav -e ms-adpcm out"},
    {"wavex", "six.wav", "sox six.wav -b 16 out"},
    {"wavex", "rf64.wav", "ffmpeg -v error -i s.wav -c:a pcm_s24le -rf64 always -f wav out"},
    {"flac", "m16.flac", "flac -s -f -o out m.wav"},
    {"flac", "s24.flac", "sox s.wav -b 24 t.wav && flac -s -f -o out t.wav"},
    {"flac", "six.flac", "flac -s -f -o out six.wav"},
    {"flac", "s8.flac", "sox s.wav -b 8 t.wav && flac -s -f --blocksize=192 -o out t.wav"},
    {"opus", "m.opus", "opusenc --quiet m.wav out"},
    {"opus", "s.opus", "opusenc --quiet --bitrate 24 s.wav out"},
    {"opus", "six.opus", "opusenc --quiet six.wav out"},
    {"opus", "chain.opus",
     "opusenc --quiet m.wav a.opus && opusenc --quiet s.wav b.opus && cat a.opus b.opus > out"},
    {"mp3", "m.mp3", "lame --quiet -b 32 m.wav out"},
    {"mp3", "s-vbr.mp3", "lame --quiet -V 6 s.wav out"},
    {"mp3", "s-id3.mp3", "lame --quiet --tt title --ta artist -b 64 s.wav out"},
    {"mp3", "layer2.mp3", "ffmpeg -v error -i s.wav -c:a mp2 -f mp2 out"},
};

}  // namespace

std::vector<SeedFile> EncodedSeedFiles(const std::string& dir, const std::string& family) {
    const std::string in = "cd '" + dir + "' && ";
    // Without the tones there is nothing to encode, so each entry is skipped and the result is
    // empty. The tones are short: 0.25 s at 8000 Hz is 2000 frames.
    const bool tones =
        std::system((in + "sox -n -r 8000 -c 1 -b 16 m.wav synth 0.25 sine 440 && "
                          "sox -n -r 22050 -c 2 -b 16 s.wav synth 0.2 sine 440 sine 660 && "
                          "sox -n -r 8000 -c 6 -b 16 six.wav synth 0.1 sine 300 sine 500 "
                          "sine 700 sine 900 sine 1100 sine 1300")
                        .c_str()) == 0;
    std::vector<SeedFile> files;
    for (const EncodedSeed& seed : kEncodedSeeds) {
        if (!tones || family != seed.family) continue;
        // The encoders tell the output's form by its extension.
        const std::string name = seed.name;
        const std::string out = "seed" + name.substr(name.rfind('.'));
        std::string command = seed.command;
        command.replace(command.rfind("out"), 3, out);
        // Removing the old output first keeps a file left by an earlier command from being read as
        // this one's.
        if (std::system((in + "rm -f " + out + " && " + command + " 2>/dev/null").c_str()) != 0) {
            continue;
        }
        files.push_back({seed.name, ReadBytes(dir + "/" + out)});
        std::remove((dir + "/" + out).c_str());
    }
    std::system((in + "rm -f m.wav s.wav six.wav t.wav a.opus b.opus").c_str());
    return files;
}

// Positions 0 to 15 of the result are relied on by the interface seeds in seeds.cpp: 0 to 5 WAVE,
// 6 to 9 Ogg, 10 the misnamed WAVE, 11 the missing file, 12 the folder, 13 the .aiff, 14 and 15
// the chained and offset streams. Encoder output comes last, so a missing encoder cannot shift
// these.
std::vector<std::string> WriteInterfaceFixtures(const std::string& dir) {
    std::vector<std::string> names;
    auto write = [&](const std::string& name, const Bytes& bytes) {
        names.push_back(dir + "/" + name);
        WriteBytes(names.back(), bytes.data(), bytes.size());
    };
    const std::vector<SeedFile> waves = WaveSeedFiles();
    for (const char* wanted :
         {"pcm-44100-2ch-16bit.wav", "pcm-8000-1ch-8bit.wav", "pcm-22050-1ch-16bit.wav",
          "pcm-48000-2ch-8bit.wav", "extensible.wav", "list-before-data.wav"}) {
        // A wanted name that WaveSeedFiles does not make is skipped without an error, and the
        // later positions move down by one.
        for (const SeedFile& f : waves) {
            if (f.name == wanted) write(f.name, f.bytes);
        }
    }
    for (const SeedFile& f : OggSeedFiles(dir)) write(f.name, f.bytes);
    write("wave-named.ogg", waves.front().bytes);
    // Only the name is recorded, so dir must not already hold such a file.
    names.push_back(dir + "/missing.wav");
    names.push_back(dir + "/folder.wav");
    mkdir(names.back().c_str(), 0700);
    names.push_back(dir + "/no-reader.aiff");
    for (const SeedFile& f : OggChainAndOffsetFiles(dir)) write(f.name, f.bytes);
    // This has to wait for OggChainAndOffsetFiles, which writes the scratch file again.
    std::remove((dir + "/seed-encode.ogg").c_str());
    // One file of each decoding reader's family, where its encoder is at hand.
    for (const char* family : {"wavex", "flac", "opus", "mp3"}) {
        const std::vector<SeedFile> files = EncodedSeedFiles(dir, family);
        if (!files.empty()) write(files.front().name, files.front().bytes);
    }
    return names;
}

}  // namespace fuzzsupport
