// WAVE voices read ahead by the engine's filler play the same bytes, end at
// the same pass and follow a file that changes under them exactly as voices
// that read their file block by block.

#include "velmora/readahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/file_faults.h"
#include "support/fixtures.h"
#include "support/mix_harness.h"
#include "velmora/waver.h"

namespace {

using testsupport::Bytes;
using testsupport::MixHarness;
using testsupport::TempDir;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlockBytes = 8820;  // 50 ms of 16-bit stereo
constexpr uint32_t kFrameBytes = 4;

// 16-bit stereo whose every frame differs from its neighbours'.
Bytes Pattern(uint32_t frames, int seed) {
    Bytes pcm(size_t{frames} * kFrameBytes);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<uint8_t>(i * 7 + i / 509 + static_cast<size_t>(seed));
    }
    return pcm;
}

// What a voice played: the blocks of every pass until it ended.
using Blocks = std::vector<Bytes>;

// Sources are one list for the process, so the two ways are run in turn.
class ReadAheadTest : public ::testing::Test {
protected:
    // Plays the file to its end (or limit passes), with or without the
    // read-ahead; change is done to the file after four passes, once the
    // ring holds what the voice plays next.
    Blocks Play(const Bytes& file, bool ahead, const LoopInfo* loop = nullptr,
                void (*change)(const std::string&) = nullptr, int limit = 500) {
        const std::string path = dir.File(ahead ? "ahead.wav" : "plain.wav");
        testsupport::WriteFile(path, file);
        MixHarness h(kRate, 2, 16, kBlockBytes);
        if (!ahead) h.engine.WithoutReadAhead();
        const int32_t id = h.Play(path);
        auto* waver = dynamic_cast<Velmora_Waver*>(h.Find(id));
        EXPECT_NE(waver, nullptr);
        if (!waver) return {};
        if (loop) waver->AddLoopInfo(*loop);
        EXPECT_EQ(waver->ReadAheadOf() != nullptr, ahead);
        if (ahead) WaitUntilFilled(*waver);
        Blocks blocks;
        while (h.Find(id) && static_cast<int>(blocks.size()) < limit) {
            if (blocks.size() == 4 && change) {
                if (ahead) WaitUntilFilled(*waver);
                change(path);
            }
            blocks.push_back(h.Pass());
        }
        EXPECT_EQ(h.Find(id), nullptr) << "still playing after " << limit << " passes";
        return blocks;
    }
    // The filler has read what the voice plays next, so the ring is used.
    static void WaitUntilFilled(const Velmora_Waver& waver) {
        const ReadAheadRing* ring = waver.ReadAheadOf();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ring->Filled() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(ring->Filled());
    }

    TempDir dir;
};

// Short data is held whole and a loop replays it; long data moves the ring's
// window along, across chunk ends and back to a loop start.
TEST_F(ReadAheadTest, VoicesPlayTheSameBytesAsWithoutIt) {
    struct Case {
        const char* what;
        uint32_t frames;
        LoopInfo loop;
    };
    const Case cases[] = {
        {"one second, to its end", kRate, {0, 0, 0}},
        {"one second looped three times", kRate, {VLW_LOOP_TO_END, 0, 3}},
        {"eight seconds, to its end", 8 * kRate, {0, 0, 0}},
        {"eight seconds looped from 1.3 s to 7 s", 8 * kRate, {7000, 1300, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = testsupport::MakeWav(kRate, 2, 16, Pattern(c.frames, 3));
        const LoopInfo* loop = c.loop.loopEnd ? &c.loop : nullptr;
        const Blocks ahead = Play(file, true, loop);
        EXPECT_GE(ahead.size(), c.frames / (kBlockBytes / kFrameBytes));
        EXPECT_TRUE(ahead == Play(file, false, loop));
    }
}

void CutToHalf(const std::string& path) {
    testsupport::ApplyFault(testsupport::FileFault::Truncate, path);
}
void Overwrite(const std::string& path) {
    testsupport::ApplyFault(testsupport::FileFault::Garbage, path);
}
void Remove(const std::string& path) {
    testsupport::ApplyFault(testsupport::FileFault::Remove, path);
}
// To the first block's end: before what the voice has played.
void CutBehind(const std::string& path) { testsupport::TruncateFile(path, 44 + kBlockBytes); }

TEST_F(ReadAheadTest, AFileChangedWhilePlayingIsFollowedAsWithoutIt) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: Windows refuses to change a file the engine has open";
#endif
    struct Case {
        const char* what;
        uint32_t frames;
        void (*change)(const std::string&);
    };
    // Every change reaches data the ring already holds.
    const Case cases[] = {
        {"held whole, cut to half", kRate, CutToHalf},
        {"held whole, cut behind the voice", kRate, CutBehind},
        {"held whole, overwritten", kRate, Overwrite},
        {"held whole, removed", kRate, Remove},
        {"longer than the ring, cut to half", 8 * kRate, CutToHalf},
        {"longer than the ring, overwritten", 8 * kRate, Overwrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = testsupport::MakeWav(kRate, 2, 16, Pattern(c.frames, 5));
        const Blocks ahead = Play(file, true, nullptr, c.change);
        const Blocks plain = Play(file, false, nullptr, c.change);
        EXPECT_EQ(ahead.size(), plain.size());
        EXPECT_TRUE(ahead == plain);
    }
    // A cut behind the voice: the pass after it plays nothing and ends the
    // sound, though the ring held the bytes after it.
    const Blocks cut =
        Play(testsupport::MakeWav(kRate, 2, 16, Pattern(kRate, 7)), true, nullptr, CutBehind);
    ASSERT_EQ(cut.size(), 5u);
    EXPECT_EQ(cut.back(), Bytes(kBlockBytes, 0));
}

// Voices of one file share the data held whole; one started later plays it
// from its own start, and a cut reaches every voice that shares it.
TEST_F(ReadAheadTest, VoicesOfOneFileShareItsDataAndFollowItsChanges) {
    const std::string path = dir.File("shared.wav");
    Blocks ways[2];
    for (bool ahead : {true, false}) {
        testsupport::WriteFile(path, testsupport::MakeWav(kRate, 2, 16, Pattern(kRate, 9)));
        MixHarness h(kRate, 2, 16, kBlockBytes);
        if (!ahead) h.engine.WithoutReadAhead();
        const int32_t first = h.Play(path);
        Blocks& blocks = ways[ahead];
        for (int i = 0; i < 3; ++i) blocks.push_back(h.Pass());
        const int32_t second = h.Play(path);
        auto* a = dynamic_cast<Velmora_Waver*>(h.Find(first));
        auto* b = dynamic_cast<Velmora_Waver*>(h.Find(second));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->ReadAheadOf(), b->ReadAheadOf());
        EXPECT_EQ(a->ReadAheadOf() != nullptr, ahead);
        for (int i = 0; i < 6; ++i) blocks.push_back(h.Pass());
#ifndef _WIN32
        testsupport::TruncateFile(path, 44 + 12 * kBlockBytes);
#endif
        while ((h.Find(first) || h.Find(second)) && blocks.size() < 100) blocks.push_back(h.Pass());
        EXPECT_LT(blocks.size(), 100u);
    }
    EXPECT_TRUE(ways[0] == ways[1]);
}

}  // namespace
