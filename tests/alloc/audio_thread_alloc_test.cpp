// Once warm, the audio thread allocates nothing: every block of a running
// engine is mixed with blocks and lists that earlier blocks have grown. The
// program replaces the global allocation functions to count the calls made on
// any thread but the test's own (there, only the audio thread runs).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "support/fixtures.h"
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

TEST(AudioThread, AllocatesNothingOnceWarm) {
    TempDir dir;
    const std::string at = dir.File("at.wav"), low = dir.File("low.wav"),
                      narrow = dir.File("n.wav");
    testsupport::WriteFile(at, testsupport::MakeWav(44100, 2, 16, testsupport::Ramp16(44100, 2)));
    testsupport::WriteFile(low, testsupport::MakeWav(22050, 1, 16, testsupport::Ramp16(22050, 1)));
    testsupport::WriteFile(narrow, testsupport::MakeWav(11025, 2, 8, testsupport::Ramp8(11025, 2)));
    setenv("VELMORA_DEVICE", ("offline:" + dir.File("out.wav")).c_str(), 1);
    CreateSharedError();
    RegisterReaders();
    // Both mixing modes; the high one's rate converters are made as their sounds start.
    for (const char* quality : {"exact", "high"}) {
        SCOPED_TRACE(quality);
        setenv("VELMORA_QUALITY", quality, 1);
        elsewhere = 0;
        auto* engine = new Velmora_Engine(44100, 2, 16, 10);
        int32_t voice = 0;
        for (const std::string& file : {at, low, narrow, at, low}) {
            voice = engine->PlaySound(file);
            engine->AddLoopInfo(voice, 0x7FFFFFFF, 0, 0x7FFFFFFF);
            engine->SetVolume(voice, 0.3f);
        }
        engine->SetFade(voice, 100000, 1.0f, 0.1f);  // a running effect in every block
        ASSERT_EQ(engine->RenderBlocks(20), 20);     // warm: every block and list at full size

        counting = true;
        // 300 blocks of 10 ms: each voice loops to its start more than once.
        ASSERT_EQ(engine->RenderBlocks(300), 300);
        counting = false;
        EXPECT_EQ(elsewhere.load(), 0);
        engine->Finish();
        delete engine;
    }
    unsetenv("VELMORA_QUALITY");
}

}  // namespace
