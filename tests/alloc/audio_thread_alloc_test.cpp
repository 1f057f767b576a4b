// Once warm, the audio thread allocates nothing: every block of a running
// engine is mixed with blocks and lists that earlier blocks have grown. The
// program replaces the global allocation functions to count the calls made on
// any thread but the test's own (there, only the audio thread runs).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/source_fixtures.h"
#include "velmora/core.h"
#include "velmora/engine.h"
#include "velmora/filer.h"
#include "velmora/fx/all.h"
#include "velmora/readers.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> elsewhere{0};
const std::thread::id testThread = std::this_thread::get_id();

void* Allocate(std::size_t size) {
    if (counting.load(std::memory_order_relaxed) && std::this_thread::get_id() != testThread) {
        elsewhere.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using testsupport::TempDir;

// Runs body on a new offline engine in dir, once in each mixing mode.
void InEachMode(const TempDir& dir, const std::function<void(Velmora_Engine&)>& body) {
    setenv("VELMORA_DEVICE", ("offline:" + dir.File("out.wav")).c_str(), 1);
    CreateSharedError();
    RegisterReaders();
    // Both mixing modes; the high one's rate converters are made as their sounds start.
    for (const char* quality : {"exact", "high"}) {
        SCOPED_TRACE(quality);
        setenv("VELMORA_QUALITY", quality, 1);
        elsewhere = 0;
        auto* engine = new Velmora_Engine(44100, 2, 16, 10);
        body(*engine);
        engine->Finish();
        delete engine;
    }
    unsetenv("VELMORA_QUALITY");
}

// Renders blocks counting every allocation off the test's thread: there are none.
void RenderCounted(Velmora_Engine& engine, int32_t blocks) {
    counting = true;
    ASSERT_EQ(engine.RenderBlocks(blocks), blocks);
    counting = false;
    EXPECT_EQ(elsewhere.load(), 0);
}

TEST(AudioThread, AllocatesNothingOnceWarm) {
    TempDir dir;
    const std::string at = dir.File("at.wav"), low = dir.File("low.wav"),
                      narrow = dir.File("n.wav");
    testsupport::WriteFile(at, testsupport::MakeWav(44100, 2, 16, testsupport::Ramp16(44100, 2)));
    testsupport::WriteFile(low, testsupport::MakeWav(22050, 1, 16, testsupport::Ramp16(22050, 1)));
    testsupport::WriteFile(narrow, testsupport::MakeWav(11025, 2, 8, testsupport::Ramp8(11025, 2)));
    std::vector<std::string> files = {at, low, narrow, at, low};
#ifdef VELMORA_HAVE_DECODERS
    // The decoding readers too: 24-bit WAVE, FLAC, Opus and MP3 made from the first file.
    const struct {
        const char* name;
        const char* encoder;  // the encoder's command up to its input and output
    } decoded[] = {{"x24.wav", "sox '{at}' -b 24"},
                   {"x.flac", "flac -s -f '{at}' -o"},
                   {"x.opus", "opusenc --quiet '{at}'"},
                   {"x.mp3", "lame --quiet '{at}'"}};
    for (const auto& d : decoded) {
        std::string command = d.encoder;
        command.replace(command.find("{at}"), 4, at);
        files.push_back(dir.File(d.name));
        ASSERT_TRUE(testsupport::Run(command + " '" + files.back() + "'"));
    }
#endif
    InEachMode(dir, [&](Velmora_Engine& engine) {
        int32_t voice = 0;
        std::vector<int32_t> pitched;
        for (const std::string& file : files) {
            voice = engine.PlaySound(file);
            engine.AddLoopInfo(voice, VLW_LOOP_TO_END, 0, VLW_LOOP_FOREVER);
            engine.SetVolume(voice, 0.3f);
            // Every other voice pitched: slower, and faster (a stretched filter).
            if (voice % 2) pitched.push_back(voice);
            if (voice % 2) engine.SetPitch(voice, pitched.size() % 2 ? 0.8f : 2.5f);
        }
        engine.SetFade(voice, 100000, 1.0f, 0.1f);  // a running effect in every block
        ASSERT_EQ(engine.RenderBlocks(20), 20);     // warm: every block and list at full size
        // Pitch changes slide while counted.
        for (const int32_t id : pitched) engine.SetPitch(id, 1.7f);
        // 300 blocks of 10 ms: each voice loops to its start more than once.
        RenderCounted(engine, 300);
    });
}

// Samples and file images too: their sounds loop, and some are stopped while
// counted, so the audio thread also lets sounds and their last use of a
// freed sample go.
TEST(AudioThread, AllocatesNothingPlayingSamplesAndImages) {
    TempDir dir;
    const std::string ogg = dir.File("s.ogg");
    testsupport::WriteOgg(ogg, 22050, 2, testsupport::Sine(22050, 2, 22050, 440.0));
    const auto wav = std::make_shared<const std::vector<uint8_t>>(
        testsupport::MakeWav(44100, 1, 16, testsupport::Ramp16(30000, 1)));
    InEachMode(dir, [&](Velmora_Engine& engine) {
        const int32_t fromFile = engine.LoadSample(ogg);
        const int32_t fromImage = engine.LoadSampleMemory(wav, "");
        std::vector<int32_t> voices;
        for (int i = 0; i < 3; ++i) {
            voices.push_back(engine.PlaySample(fromFile));
            voices.push_back(engine.PlaySample(fromImage));
            voices.push_back(engine.PlaySoundMemory(wav, ".wav"));
        }
        for (int32_t voice : voices) {
            engine.AddLoopInfo(voice, VLW_LOOP_TO_END, 0, VLW_LOOP_FOREVER);
            engine.SetVolume(voice, 0.3f);
        }
        engine.FreeSample(fromFile);
        ASSERT_EQ(engine.RenderBlocks(20), 20);
        RenderCounted(engine, 150);
        for (size_t i = 0; i < voices.size(); i += 2) engine.StopSound(voices[i]);
        RenderCounted(engine, 150);
    });
}

}  // namespace
