// The player's offline render against the same scene driven through the C
// interface by a small host: with --keep-blocks both write the same bytes; by
// default the player keeps only the sounds, from the first sample to the last.

#include <gtest/gtest.h>

#include <algorithm>

#include "run.h"
#include "scene.h"
#include "support/fixtures.h"

namespace playertest {
namespace {

using testsupport::Bytes;

// Files every scene may name: {A} a 16-bit mono WAVE at 8000 Hz, {B} a stereo
// Ogg at 16000 Hz, {C} an 8-bit mono WAVE at 11025 Hz.
struct Files {
    // The sizes expected further down rest on these lengths: 3200 frames for {A} (0.4 s at 8000
    // Hz), 4800 for {B} and 2205 for {C}.
    explicit Files(const testsupport::TempDir& dir)
        : a(dir.File("a.wav")), b(dir.File("b.ogg")), c(dir.File("c.wav")) {
        WriteToneWav(a, 8000, 1, 16, 0.4, 440);
        WriteToneOgg(b, 16000, 2, 0.3, 660);
        WriteToneWav(c, 11025, 1, 8, 0.2, 550);
    }
    // An argument must be exactly a placeholder to become a path; options and their values pass
    // through unchanged.
    std::string Expand(const std::string& arg) const {
        if (arg == "{A}") return a;
        if (arg == "{B}") return b;
        if (arg == "{C}") return c;
        return arg;
    }
    std::string a, b, c;
};

// One scene told twice, as player options and as interface calls. The two must agree in files,
// order and settings, since their output is compared byte for byte.
struct RenderCase {
    const char* name;
    std::vector<std::string> args;
    DirectScene scene;  // files named as in args, expanded by the test
};

DirectScene Scene(uint32_t rate, uint8_t channels, uint8_t bits, int32_t block,
                  std::vector<std::string> files) {
    DirectScene s;
    s.rate = rate;
    s.channels = channels;
    s.bits = bits;
    s.block = block;
    s.files = std::move(files);
    return s;
}

// The cases are built before a test has made its directory, so they hold placeholders instead of
// paths. Options for one sound stand before its file, and ids[n] in a setup is the scene's nth
// file, counted from 0.
std::vector<RenderCase> RenderCases() {
    std::vector<RenderCase> cases;
    // No format options here: the player has to take 8000 Hz, mono and 16 bits from {A} to match
    // this scene.
    cases.push_back({"OneWave", {"{A}"}, Scene(8000, 1, 16, 50, {"{A}"})});

    RenderCase mix{"VolumeFadeAndLoop",
                   {"--volume", "0.5", "{A}", "--fade", "200,0,1", "--loop", "end,0,2", "{B}"},
                   Scene(8000, 1, 16, 50, {"{A}", "{B}"})};
    mix.scene.setup = [](VLW_Engine* e, const std::vector<int32_t>& ids) {
        VLW_SetVolume(e, ids[0], 0.5f);
        VLW_AddLoopInfo(e, ids[1], VLW_LOOP_TO_END, 0, 2);
        VLW_SetFade(e, ids[1], 200, 0.0f, 1.0f);
    };
    cases.push_back(mix);

    RenderCase pan{"Pan",
                   {"--channels", "2", "--pan", "-0.5", "{A}", "--pan", "1", "{B}"},
                   Scene(8000, 2, 16, 50, {"{A}", "{B}"})};
    pan.scene.setup = [](VLW_Engine* e, const std::vector<int32_t>& ids) {
        VLW_SetPan(e, ids[0], -0.5f);
        VLW_SetPan(e, ids[1], 1.0f);
    };
    cases.push_back(pan);

    // 520 ms is reached by block 11 (550 ms), the fade 200 ms later by block 15.
    RenderCase later{"SeekAndLaterStart",
                     {"--seek", "100", "{A}", "--at", "520", "--fade", "100,1,0,200", "{B}"},
                     Scene(8000, 1, 16, 50, {"{A}", "{B}"})};
    // Both files are started before the first block, so {B} is paused here to keep it out until
    // its step.
    later.scene.setup = [](VLW_Engine* e, const std::vector<int32_t>& ids) {
        VLW_SeekSound(e, ids[0], 100, 1);
        VLW_PauseSound(e, ids[1]);
    };
    // Steps fall on block edges, so times round up: 520 / 50 = 10.4 gives block 11, and the fade's
    // 200 / 50 = 4 more blocks give 15.
    later.scene.steps = {
        {11, [](VLW_Engine* e, const std::vector<int32_t>& ids) { VLW_ResumeSound(e, ids[1]); }},
        {15, [](VLW_Engine* e, const std::vector<int32_t>& ids) {
             VLW_SetFade(e, ids[1], 100, 1.0f, 0.0f);
         }}};
    cases.push_back(later);

    cases.push_back(
        {"FormatAndByteBlockGiven",
         {"--rate", "11025", "--channels", "2", "--bits", "8", "--block", "-1001", "{C}"},
         Scene(11025, 2, 8, -1001, {"{C}"})});

    // The Ogg file at 16000 Hz goes through the band-limited converter.
    RenderCase high{"HighQuality",
                    {"--quality", "high", "--volume", "0.5", "{A}", "--loop", "end,0,2", "{B}"},
                    Scene(8000, 1, 16, 50, {"{A}", "{B}"})};
    high.scene.setup = [](VLW_Engine* e, const std::vector<int32_t>& ids) {
        VLW_SetQuality(e, VLW_QUALITY_HIGH);
        VLW_SetVolume(e, ids[0], 0.5f);
        VLW_AddLoopInfo(e, ids[1], VLW_LOOP_TO_END, 0, 2);
    };
    cases.push_back(high);

    RenderCase endless{"DurationEndsEndlessLoop",
                       {"--duration", "1000", "--loop", "end,0,inf", "{A}"},
                       Scene(8000, 1, 16, 50, {"{A}"})};
    endless.scene.setup = [](VLW_Engine* e, const std::vector<int32_t>& ids) {
        VLW_AddLoopInfo(e, ids[0], VLW_LOOP_TO_END, 0, VLW_LOOP_FOREVER);
    };
    // 1000 ms / 50 ms = 20 blocks. The sound loops forever, so without this count RenderLoop would
    // wait for an end that does not come.
    endless.scene.blocks = 20;
    cases.push_back(endless);
    return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RenderCase.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class PlayerRender : public testing::TestWithParam<RenderCase> {};

TEST_P(PlayerRender, WritesWhatTheInterfaceWrites) {
    testsupport::TempDir dir;
    const Files files(dir);
    const RenderCase& c = GetParam();

    // The direct host writes whole blocks, so the player must keep its own or the two files would
    // differ in length.
    std::vector<std::string> args = {"-o", dir.File("player.wav"), "--keep-blocks"};
    for (const std::string& a : c.args) args.push_back(files.Expand(a));
    const Result run = RunPlayer(args, dir.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    DirectScene scene = c.scene;
    for (std::string& f : scene.files) f = files.Expand(f);
    std::string error;
    // This leaves VELMORA_DEVICE set in the test process. Later player runs do not inherit it, as
    // RunPlayer drops it unless a test names it.
    ASSERT_TRUE(RenderDirect(scene, dir.File("direct.wav"), error)) << error;

    const Bytes direct = testsupport::ReadFile(dir.File("direct.wav"));
    const Bytes played = testsupport::ReadFile(dir.File("player.wav"));
    EXPECT_EQ(played.size(), direct.size());
    EXPECT_TRUE(played == direct);
    const auto wav = testsupport::ReadWav(dir.File("direct.wav"));
    // Two silent files would also be equal, so some byte must be sound. In 8-bit data both 127 and
    // 128 count as silence, 128 being the midpoint of unsigned samples.
    const uint8_t silence = wav.bits == 8 ? 127 : 0;
    EXPECT_TRUE(std::any_of(wav.data.begin(), wav.data.end(), [&](uint8_t b) {
        return b != silence && b != 128;
    })) << "the scene rendered silence only";
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Scenes, PlayerRender, testing::ValuesIn(RenderCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Appends whole copies until size is reached, then cuts the excess: filling 16160 bytes from 6400
// takes three copies, 19200, cut back. For a size above 0, bytes must not be empty, or the loop
// would not end.
Bytes Repeated(const Bytes& bytes, size_t size) {
    Bytes out;
    while (out.size() < size) out.insert(out.end(), bytes.begin(), bytes.end());
    out.resize(size);
    return out;
}

TEST(PlayerRender, RenderHoldsTheSoundsFromFirstSampleToLast) {
    testsupport::TempDir dir;
    const Files files(dir);
    const Bytes a = testsupport::ReadWav(files.a).data;  // 3200 frames, 8 whole blocks
    const Bytes c = testsupport::ReadWav(files.c).data;  // 2205 frames, blocks of 551
    struct Case {
        const char* name;
        std::vector<std::string> args;
        size_t bytes;
        Bytes data;  // when known exactly
    };
    // {B} lasts 300 ms, which is 2400 frames at 8000 Hz. Starts at 300 and 820 ms are again 520 ms
    // apart, hence the same size as with {A} at 0.
    const Case cases[] = {
        {"one WAVE", {files.a}, a.size(), a},
        {"8-bit, not whole blocks", {files.c}, c.size(), c},
        // 8000 Hz mono: {B} starts at block 11 (4400 frames) and gives 2400 frames.
        {"a later Ogg ends it", {files.a, "--at", "520", files.b}, (4400 + 2400) * 2, {}},
        // Starts count from the earliest: the render begins at its first sample.
        {"--at on the only file", {"--at", "300", files.a}, a.size(), a},
        {"--at on every file",
         {"--at", "300", files.a, "--at", "820", files.b},
         (4400 + 2400) * 2,
         {}},
        {"duration cuts a loop",
         {"--duration", "1010", "--loop", "end,0,inf", files.a},
         8080 * 2,
         Repeated(a, 8080 * 2)},
        {"duration past the end", {"--duration", "60000", files.a}, a.size(), a},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = {"-o", dir.File("out.wav")};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const Result run = RunPlayer(args, dir.Path());
        ASSERT_EQ(run.status, 0) << k.name << run.err;
        const auto wav = testsupport::ReadWav(dir.File("out.wav"));
        EXPECT_EQ(wav.dataSize, k.bytes) << k.name;
        EXPECT_EQ(wav.data.size(), wav.dataSize) << k.name;
        // 36 is what follows the size field in a plain header: 4 bytes for WAVE, 24 for the fmt
        // chunk and 8 for the data chunk's header. {C} with its 2205 bytes must give 2241, so no
        // pad byte is counted.
        EXPECT_EQ(wav.riffSize, wav.dataSize + 36) << k.name;
        // The Ogg cases carry no exact data, so only their sizes are checked.
        if (!k.data.empty()) EXPECT_TRUE(wav.data == k.data) << k.name;
    }
}

TEST(PlayerRender, KeepBlocksKeepsTheDevicesWholeBlocks) {
    testsupport::TempDir dir;
    const Files files(dir);
    // 8000 Hz mono 16-bit: 50 ms blocks of 800 bytes; 1010 ms needs 21 of them,
    // the two silent start-up blocks first.
    const Result run = RunPlayer({"-o", dir.File("out.wav"), "--keep-blocks", "--duration", "1010",
                                  "--loop", "end,0,inf", files.a},
                                 dir.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto wav = testsupport::ReadWav(dir.File("out.wav"));
    // 1010 / 50 = 20.2 rounds up to 21 blocks, 16800 bytes, and the silent start-up blocks count
    // towards them.
    EXPECT_EQ(wav.dataSize, 21u * 800u);
    EXPECT_EQ(wav.data.size(), wav.dataSize);
    EXPECT_EQ(wav.riffSize, wav.dataSize + 36);
    EXPECT_TRUE(Bytes(wav.data.begin(), wav.data.begin() + 1600) == Bytes(1600, 0));
    const Bytes a = testsupport::ReadWav(files.a).data;
    // The first pass of the loop, 6400 bytes or 8 blocks, must follow the 1600 silent bytes
    // directly; later passes are not compared.
    EXPECT_TRUE(Bytes(wav.data.begin() + 1600, wav.data.begin() + 1600 + long(a.size())) == a);
}

TEST(PlayerRender, OutputFormatFollowsTheFirstFile) {
    testsupport::TempDir dir;
    const Files files(dir);
    struct Case {
        std::vector<std::string> args;
        uint32_t rate;
        uint16_t channels, bits;
    };
    // Swapping {A} and {B} changes the result, so the order decides and not the better format. An
    // option replaces just its own value: the last case keeps the single channel of {C}.
    const Case cases[] = {
        {{files.a, files.b}, 8000, 1, 16},
        {{files.b, files.a}, 16000, 2, 16},
        {{files.c}, 11025, 1, 8},
        {{"--channels", "2", files.a}, 8000, 2, 16},
        {{"--rate", "22050", "--bits", "16", files.c}, 22050, 1, 16},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-o", dir.File("out.wav")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result run = RunPlayer(args, dir.Path());
        ASSERT_EQ(run.status, 0) << run.err;
        const auto wav = testsupport::ReadWav(dir.File("out.wav"));
        EXPECT_EQ(wav.rate, c.rate) << c.args.front();
        EXPECT_EQ(wav.channels, c.channels) << c.args.front();
        EXPECT_EQ(wav.bits, c.bits) << c.args.front();
    }
}

TEST(PlayerRender, RealTimeDeviceEndsAtDuration) {
    testsupport::TempDir dir;
    const Files files(dir);
    // The loop is endless, so the duration has to end the run. The wait for the child has no time
    // limit: a player that ignored the duration would hang this test.
    const Result run = RunPlayer(
        {"--device", "null", "--duration", "200", "--loop", "end,0,inf", files.a}, dir.Path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace playertest
