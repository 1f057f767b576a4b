// The source base: ids, the reader registry, extensions, volume, frame
// alignment and the loop step with several loops.

#include "velmora/filer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/fake_source.h"
#include "support/fixtures.h"
#include "support/source_fixtures.h"
#include "velmora/ogger.h"
#include "velmora/readers.h"
#include "velmora/waver.h"

namespace {

using testsupport::Bytes;
using testsupport::LogCapture;
using testsupport::SourcesTest;

using testsupport::FakeSource;

// Checks how readers are registered and picked by file extension, then the arithmetic, release and
// looping that sources share. The registry tests follow one list with the newest reader at its
// head: selecting a reader marks it as opening and puts a fresh spare of its class in front, so
// the expected ids depend on the order of the calls. ClassOf turns a null reader into "none",
// which lets a refused selection be compared like a class name. The loop tests play a generated
// file in blocks and compare the bytes delivered with slices of its data.
std::string ClassOf(const Velmora_Filer* s) { return s ? s->ClassName() : "none"; }

using RegistryTest = SourcesTest;

TEST_F(RegistryTest, LoadMakesOneFreeReaderOfEachKindNumberedFromOne) {
    RegisterReaders();
    auto sources = Velmora_Filer::List().Snapshot();
    // The snapshot runs from newest to oldest, so the wave reader, made second, comes first with
    // id 2.
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(ClassOf(sources[0]), "velmora.waver.Velmora_Waver");
    EXPECT_EQ(sources[0]->GetId(), 2);
    EXPECT_EQ(ClassOf(sources[1]), "velmora.ogger.Velmora_Ogger");
    EXPECT_EQ(sources[1]->GetId(), 1);
    // Free readers name no sound.
    EXPECT_EQ(FindSource(1), nullptr);
    EXPECT_EQ(FindSource(2), nullptr);
    EXPECT_EQ(FindSource(0), nullptr);
}

TEST_F(RegistryTest, SelectionTakesTheNewestFreeReaderAndMakesItsSpareAtOnce) {
    RegisterReaders();  // ogger 1, waver 2
    // Has to exist before the selection, whose log lines are checked below.
    LogCapture log;
    Velmora_Filer* first = SelectReader("a.wav");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetId(), 2);
    EXPECT_TRUE(first->IsOpening());
    EXPECT_EQ(ClassOf(Velmora_Filer::List().Head()), "velmora.waver.Velmora_Waver");
    EXPECT_EQ(Velmora_Filer::List().Head()->GetId(), 3);
    EXPECT_TRUE(log.Contains(" F.Extension is: wav"));
    EXPECT_TRUE(log.Contains(" Specified Filer is: velmora.waver.Velmora_Waver"));

    // A reader still opening is taken already: the next wav gets the spare.
    Velmora_Filer* second = SelectReader("b.wav");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetId(), 3);
    EXPECT_EQ(Velmora_Filer::List().Head()->GetId(), 4);

    // The ogg reader made at load is still free: its spare is number 5.
    Velmora_Filer* ogg = SelectReader("c.ogg");
    ASSERT_NE(ogg, nullptr);
    EXPECT_EQ(ogg->GetId(), 1);
    EXPECT_EQ(ClassOf(Velmora_Filer::List().Head()), "velmora.ogger.Velmora_Ogger");
    EXPECT_EQ(Velmora_Filer::List().Head()->GetId(), 5);
    // Two readers from the load plus one spare for each of the three selections.
    EXPECT_EQ(Velmora_Filer::List().Count(), 5);
}

TEST_F(RegistryTest, TwoWaveFilesPlayedOneAfterTheOtherGetTheirOwnIds) {
    RegisterReaders();
    const std::string path = dir.File("tone.wav");
    testsupport::WriteFile(path, testsupport::MakeWav(8000, 1, 8, testsupport::Ramp8(100, 1)));
    Velmora_Filer* a = testsupport::PlayFile(path);
    Velmora_Filer* b = testsupport::PlayFile(path);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->GetId(), 2);
    EXPECT_EQ(b->GetId(), 3);
    // The same lookup gives null for a free reader; once a file is played, the id leads to its
    // source.
    EXPECT_EQ(FindSource(2), a);
    EXPECT_EQ(FindSource(3), b);
    Velmora_Filer* head = Velmora_Filer::List().Head();
    EXPECT_EQ(ClassOf(head), "velmora.waver.Velmora_Waver");
    EXPECT_EQ(head->GetId(), 4);
    EXPECT_FALSE(head->IsOpen());
}

TEST_F(RegistryTest, NoFreeReaderForTheExtensionCreatesNothing) {
    RegisterReaders();
    EXPECT_EQ(SelectReader("song.mp3"), nullptr);
    // Still the two readers from the load: a refused selection adds no spare.
    EXPECT_EQ(Velmora_Filer::List().Count(), 2);
}

struct ExtensionCase {
    const char* name;
    const char* extension;
    const char* reader;  // class selected, or "none"
};

TEST_F(RegistryTest, ExtensionRulesDecideTheReader) {
    // The extension is what follows the last dot, even across a path separator: "dir.wav/file"
    // gives "wav/file". A name without a dot counts whole, so plain "wav" selects the wave reader.
    // Only ASCII letters are lowered; the two bytes of the accented capital stay as they are.
    const ExtensionCase cases[] = {
        {"music/a.wav", "wav", "velmora.waver.Velmora_Waver"},
        {"A.WAV", "wav", "velmora.waver.Velmora_Waver"},
        {"b.OgG", "ogg", "velmora.ogger.Velmora_Ogger"},
        {"c.wave", "wave", "none"},
        {"noext", "noext", "none"},
        {"wav", "wav", "velmora.waver.Velmora_Waver"},
        {"OGG", "ogg", "velmora.ogger.Velmora_Ogger"},
        {"dir.wav/file", "wav/file", "none"},
        {"dir.v2\\Song", "v2\\song", "none"},
        {"ends.", "", "none"},
        {"x.tar.WaV", "wav", "velmora.waver.Velmora_Waver"},
        {"\xC3\x89t\xC3\xA9.\xC3\x89WAV", "\xC3\x89wav", "none"},
    };
    RegisterReaders();
    for (const ExtensionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        EXPECT_EQ(GetExtension(name), c.extension);
        Velmora_Filer* taken = SelectReader(name);
        EXPECT_EQ(ClassOf(taken), c.reader);
        EXPECT_EQ(name, c.name);  // the caller's name is left as it was
        // Clears the mark that selection set, since no file is opened here. The cases compare
        // classes and not ids, so it does not matter which wave reader comes next.
        if (taken) taken->SetOpening(false);
    }
}

TEST_F(SourcesTest, SetVolumeClampsBelowZeroOnly) {
    FakeSource s(2, 16);
    // There is no upper limit: 2.0 and even 1e9 are stored as given.
    const struct {
        float given, stored;
    } cases[] = {{-0.5f, 0.0f}, {0.0f, 0.0f}, {0.25f, 0.25f}, {2.0f, 2.0f}, {1e9f, 1e9f}};
    for (const auto& c : cases) {
        s.SetVolume(c.given);
        EXPECT_EQ(s.GetVolume(), c.stored) << c.given;
    }
    // NaN compares false with every number, so a plain "below zero" test would let it through; it
    // has to end up as 0.
    s.SetVolume(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(s.GetVolume(), 0.0f);
}

TEST_F(SourcesTest, AlignToFrameRoundsUpToWholeFrames) {
    // A frame is channels * bits / 8 bytes, 4 for 16-bit stereo. Rounding goes towards positive
    // infinity: 5 becomes 8, but -5 becomes -4. With 4-bit mono the frame comes to less than a
    // byte and the count stays as it is. 2147483647 would round up past the int32_t range, so the
    // largest multiple that fits, 2147483644, is expected.
    const struct {
        uint16_t channels, bits;
        int32_t count, aligned;
    } cases[] = {
        {2, 16, 1, 4},  {2, 16, 4, 4},   {2, 16, 5, 8},   {2, 16, 0, 0},
        {2, 16, -1, 0}, {2, 16, -5, -4}, {2, 16, -8, -8}, {1, 16, 3, 4},
        {2, 8, 3, 4},   {1, 8, 7, 7},    {1, 4, 7, 7},    {2, 16, 2147483647, 2147483644},
    };
    for (const auto& c : cases) {
        FakeSource s(c.channels, c.bits);
        EXPECT_EQ(s.AlignToFrame(c.count), c.aligned)
            << c.channels << "ch " << c.bits << "bit " << c.count;
    }
}

TEST_F(SourcesTest, BytesPerSecondAndFormatLine) {
    FakeSource s(2, 16);
    // 1000 Hz * 2 channels * 2 bytes = 4000.
    s.ComputeBytesPerSecond();
    EXPECT_EQ(s.GetBytesPerSecond(), 4000u);
    LogCapture log;
    s.LogFormat();
    EXPECT_TRUE(log.Contains("<fake.raw> rate: 1000, channels: 2, unitbits: 16"));
}

TEST_F(SourcesTest, PauseResumeAndReleaseRequest) {
    auto* s = new FakeSource(1, 8);
    // Kept because the pointer may not be used once the source has been destroyed; SourceAlive
    // works from the id.
    const int32_t id = s->GetId();
    s->Pause();
    EXPECT_TRUE(s->IsPaused());
    s->Resume();
    EXPECT_FALSE(s->IsPaused());
    s->AfterBlock();  // no loop, not at the end: stays
    EXPECT_TRUE(testsupport::SourceAlive(id));
    // The request alone destroys nothing: the source goes in the next AfterBlock, so it has to be
    // allocated with new.
    s->RequestRelease();
    s->AfterBlock();
    EXPECT_FALSE(testsupport::SourceAlive(id));
}

// 1000 Hz, 8-bit mono: one byte per millisecond, so loop points are byte offsets.
class LoopTest : public SourcesTest {
protected:
    // Keeps the samples in data, from which the tests build their expected bytes. The source is
    // destroyed when PlayOut reaches its end with no jump left.
    Velmora_Filer* Open(uint32_t bytes) {
        data = testsupport::Ramp8(bytes, 1);
        const std::string path = dir.File("loop.wav");
        testsupport::WriteFile(path, testsupport::MakeWav(1000, 1, 8, data));
        auto* w = new Velmora_Waver();
        w->Open(path);
        return w;
    }
    // Takes from up to but not including to; both must lie within data.
    Bytes Slice(uint32_t from, uint32_t to) const {
        return Bytes(data.begin() + from, data.begin() + to);
    }
    Bytes data;
};

TEST_F(LoopTest, AddedLoopIsInForceAtOnceWithItsOwnCount) {
    Velmora_Filer* s = Open(1000);
    // Loop A: up to 5 jumps back to 0. After its first jump, B replaces it.
    EXPECT_EQ(s->AddLoopInfo({VLW_LOOP_TO_END, 0, 5}), 1);
    // One block covers the whole file, so the jump back to 0 falls at the end of this single
    // block.
    auto first = testsupport::PlayOut(s, 1000, 1);
    ASSERT_FALSE(first.destroyed);
    EXPECT_EQ(s->AddLoopInfo({VLW_LOOP_TO_END, 600, 2}), 2);
    auto rest = testsupport::PlayOut(s, 1000, 20);
    EXPECT_TRUE(rest.destroyed);
    // B makes exactly its two jumps to 600, whatever A had done.
    Bytes expected = Slice(0, 1000);
    expected.insert(expected.end(), data.begin(), data.end());
    for (int i = 0; i < 2; ++i) {
        Bytes tail = Slice(600, 1000);
        expected.insert(expected.end(), tail.begin(), tail.end());
    }
    Bytes played = first.bytes;
    played.insert(played.end(), rest.bytes.begin(), rest.bytes.end());
    EXPECT_EQ(played, expected);
    // Block 1 plays 0 to 1000 and jumps to 600, block 2 plays 600 to 1000 and jumps again, block 3
    // plays the same 400 bytes and ends the source. The four jumps A had left are not made.
    EXPECT_EQ(rest.blocks, 3);
}

TEST_F(LoopTest, LoopAddedAfterAnotherFinishedRunsOnce) {
    Velmora_Filer* s = Open(400);
    s->AddLoopInfo({VLW_LOOP_TO_END, 0, 1});
    auto a = testsupport::PlayOut(s, 400, 1);  // plays and jumps: that loop is finished
    // The source is used again below, which is allowed only while it still exists.
    ASSERT_FALSE(a.destroyed);
    s->AddLoopInfo({VLW_LOOP_TO_END, 300, 1});
    auto b = testsupport::PlayOut(s, 400, 10);
    EXPECT_TRUE(b.destroyed);
    // The first loop's jump has put the source back at 0, so the second run delivers all 400
    // bytes, jumps once to 300 and ends after 100 more: 500 bytes.
    Bytes expected = Slice(0, 400);
    Bytes tail = Slice(300, 400);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(b.bytes, expected);
}

}  // namespace
