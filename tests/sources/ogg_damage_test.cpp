// Damaged Ogg Vorbis files: pages whose checksums fail, pages of a foreign
// stream, holes in the data. Each plays what can be decoded and then ends;
// none may bring the process down.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <new>
#endif

#include "support/fixtures.h"
#include "support/ogg_pages.h"
#include "support/source_fixtures.h"
#include "support/test_engine.h"
#include "velmora/engine.h"
#include "velmora/filer.h"
#include "velmora/inputfile.h"
#include "velmora/ogg_d.h"
#include "velmora/ogger.h"

namespace {

using testsupport::Bytes;
using testsupport::PageDamage;
using testsupport::TestEngine;

constexpr uint32_t kRate = 44100;
constexpr int32_t kBlockBytes = 8820;  // 50 ms of 16-bit stereo output
constexpr int kMaxBlocks = 2000;
constexpr double kPi = 3.14159265358979323846;

struct Played {
    int blocks = 0;      // blocks that delivered samples
    bool ended = false;  // the source went, at its end or on a read error
};

// Steps the source as the mixer does, seeking to 0 before block seekBlock
// (-1: never); a failed read or step ends the source.
Played Play(Velmora_Filer* source, int seekBlock) {
    Played played;
    const int32_t id = source->GetId();
    Bytes block(kBlockBytes);
    for (int b = 0; b < kMaxBlocks && !played.ended; ++b) {
        try {
            if (b == seekBlock) source->Seek(0, true);
            if (source->Read(block.data(), kBlockBytes) > 0) ++played.blocks;
            source->AfterBlock();
        } catch (const std::exception&) {
            delete source;
        }
        played.ended = !testsupport::SourceAlive(id);
    }
    return played;
}

class OggDamageTest : public testsupport::SourcesTest {
protected:
    TestEngine engine{44100, 2, 16, kBlockBytes};

    // Ten seconds of a mono sine, as libvorbisenc (the fixtures) or oggenc encodes it.
    Bytes Encoded(bool byOggenc) {
        const std::string ogg = dir.File("clean.ogg");
        if (!byOggenc) {
            testsupport::WriteOgg(ogg, kRate, 1, testsupport::Sine(kRate, 1, kRate * 10, 440.0));
            return testsupport::ReadFile(ogg);
        }
        std::vector<int16_t> samples(kRate * 10);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] =
                static_cast<int16_t>(12000 * std::sin(2 * kPi * 440.0 * double(i) / kRate));
        }
        const std::string wav = dir.File("clean.wav");
        testsupport::WriteFile(wav,
                               testsupport::MakeWav(kRate, 1, 16, testsupport::Pcm16(samples)));
        EXPECT_TRUE(testsupport::Run("oggenc -Q -q 4 -s 12345 -o '" + ogg + "' '" + wav + "'"));
        return testsupport::ReadFile(ogg);
    }
    static Velmora_Ogger* Opened(const std::string& path) {
        auto* o = new Velmora_Ogger();
        o->Open(path);
        return o;
    }
    std::string Write(const Bytes& bytes) {
        const std::string path = dir.File("damaged.ogg");
        testsupport::WriteFile(path, bytes);
        return path;
    }
};

// A page that fails its checksum, a page of a foreign stream with a right
// one, then a page claiming more than it holds: after a seek libogg copied a
// negative length out of that mix (AddressSanitizer: negative-size-param in
// ogg_stream_pagein).
TEST_F(OggDamageTest, SeekAfterDamagedAndForeignPagesPlaysOnAndEnds) {
    if (!testsupport::HaveProgram("oggenc")) GTEST_SKIP() << "oggenc is not installed";
    Bytes file = Encoded(true);
    testsupport::DamageOggPages(file, {{2, PageDamage::kFlipBody},
                                       {3, PageDamage::kForeignSerial},
                                       {4, PageDamage::kFlipLacing}});
    const std::string path = Write(file);
    for (const int seekBlock : {-1, 0, 1, 3}) {
        SCOPED_TRACE(testing::Message() << "seek before block " << seekBlock);
        const Played played = Play(Opened(path), seekBlock);
        EXPECT_TRUE(played.ended);
        EXPECT_GT(played.blocks, 0) << "the last page, which is whole, plays";
    }
}

// The decoder's view of a file with bytes between pages, a foreign page and a
// damaged copy of a page put in: exactly the clean file, read whole or from
// any position, with its positions mapped back into the file.
TEST_F(OggDamageTest, PageFilterShowsOnlyTheStreamsOwnWholePages) {
    const Bytes clean = Encoded(false);
    const std::vector<Bytes> pages = testsupport::SplitOggPages(clean);
    ASSERT_GE(pages.size(), 5u);
    Bytes foreign = pages[2], broken = pages[3];
    testsupport::DamageOggPages(foreign, {{0, PageDamage::kForeignSerial}});
    testsupport::DamageOggPages(broken, {{0, PageDamage::kFlipBody}});
    const Bytes junk = {'O', 'g', 'g', 'S', 0, 1, 2, 3, 'x'};
    Bytes mixed;
    size_t page2At = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i == 2) {
            mixed.insert(mixed.end(), junk.begin(), junk.end());
            mixed.insert(mixed.end(), foreign.begin(), foreign.end());
            page2At = mixed.size();
        }
        if (i == 3) mixed.insert(mixed.end(), broken.begin(), broken.end());
        mixed.insert(mixed.end(), pages[i].begin(), pages[i].end());
    }
    mixed.insert(mixed.end(), junk.begin(), junk.end());  // and a cut page at the end
    const std::string path = Write(mixed);

    InputFile file(path);
    OggPageFilter filter(file);
    Bytes seen(clean.size() + 100);
    size_t got = 0;
    for (uint32_t n; (n = filter.Read(seen.data() + got, 1000)) > 0;) got += n;
    seen.resize(got);
    EXPECT_EQ(seen, clean);
    ASSERT_TRUE(filter.Seek(0, SEEK_END));
    EXPECT_EQ(filter.Tell(), static_cast<int64_t>(clean.size()));
    const int64_t page2 = static_cast<int64_t>(pages[0].size() + pages[1].size());
    EXPECT_EQ(filter.FileOffset(page2), static_cast<int64_t>(page2At));
    for (const int64_t at : {int64_t{0}, page2 - 7, page2 + 11, int64_t(clean.size()) - 5}) {
        ASSERT_TRUE(filter.Seek(at, SEEK_SET));
        Bytes part(5);
        ASSERT_EQ(filter.Read(part.data(), 5), 5u) << at;
        EXPECT_EQ(part, Bytes(clean.begin() + at, clean.begin() + at + 5)) << at;
    }
    EXPECT_FALSE(filter.Seek(-1, SEEK_SET));
}

// A stream with a page left out seeks by decoding from its start (the
// library's own seek can loop for ever on such streams): the same samples.
TEST_F(OggDamageTest, SeekInAStreamWithAPageLeftOutLandsOnTheSameSamples) {
    const Bytes clean = Encoded(false);
    const std::vector<Bytes> pages = testsupport::SplitOggPages(clean);
    Bytes foreign = pages[3];
    testsupport::DamageOggPages(foreign, {{0, PageDamage::kForeignSerial}});
    Bytes mixed;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i == 4) mixed.insert(mixed.end(), foreign.begin(), foreign.end());
        mixed.insert(mixed.end(), pages[i].begin(), pages[i].end());
    }
    const std::string cleanPath = dir.File("clean-copy.ogg");
    testsupport::WriteFile(cleanPath, clean);
    Velmora_Ogger* reference = Opened(cleanPath);
    Velmora_Ogger* o = Opened(Write(mixed));
    for (const int32_t ms : {1500, 0, 7250, 30, 9990}) {
        SCOPED_TRACE(ms);
        reference->Seek(ms, true);
        o->Seek(ms, true);
        EXPECT_EQ(o->Tell(), reference->Tell());
        Bytes want(kBlockBytes), got(kBlockBytes);
        const int32_t n = reference->Read(want.data(), kBlockBytes);
        EXPECT_EQ(o->Read(got.data(), kBlockBytes), n);
        EXPECT_EQ(got, want);
    }
}

// One damaged page in the middle is a hole: decoding goes on after it, and
// the hole is logged once.
TEST_F(OggDamageTest, HoleInTheMiddleIsSkippedAndLogged) {
    for (const bool byOggenc : {false, true}) {
        if (byOggenc && !testsupport::HaveProgram("oggenc")) continue;
        SCOPED_TRACE(byOggenc ? "oggenc" : "libvorbisenc");
        const Bytes clean = Encoded(byOggenc);
        Bytes file = clean;
        const size_t middle = testsupport::CountOggPages(file) / 2;
        testsupport::DamageOggPages(file, {{middle, PageDamage::kFlipBody}});
        const std::string path = Write(file);
        testsupport::LogCapture log;
        const Played damaged = Play(Opened(path), -1);
        const std::string hole = "<" + path + "> has a hole in its data: skipped";
        const std::vector<std::string> lines = log.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), hole), 1);
        const Played whole = Play(Opened(Write(clean)), -1);
        EXPECT_TRUE(damaged.ended);
        // A page of audio is under a fifth of these files.
        EXPECT_GT(damaged.blocks * 10, whole.blocks * 7)
            << damaged.blocks << " of " << whole.blocks;
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZED 1
#endif
#endif

#ifndef _WIN32
// The address space this process maps now, in bytes.
uint64_t MappedBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024u;
    }
    return 0;
}

// In a child: starts an engine, lowers the address-space limit and plays the
// file until three plays are refused for want of memory. 0 when only such
// refusals happened.
int PlayUnderLimit(const std::string& path, uint64_t headroom) {
    CreateSharedError();
    RegisterReaders();
    auto* engine = new Velmora_Engine(44100, 2, 16, 10);
    const rlimit limit{MappedBytes() + headroom, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 10;
    int refused = 0;
    for (int sound = 0; sound < 800 && refused < 3; ++sound) {
        try {
            // Endless loops: every sound keeps its decoder.
            engine->AddLoopInfo(engine->PlaySound(path), 0x7FFFFFFF, 0, 0x7FFFFFFF);
            engine->RenderBlocks(1);
        } catch (const std::bad_alloc&) {
            ++refused;
        } catch (const std::exception& e) {
            if (std::string(e.what()).find("Out of memory") == std::string::npos) {
                std::fprintf(stderr, "sound %d: %s\n", sound, e.what());
                return 12;
            }
            ++refused;
        }
    }
    return refused > 0 ? 0 : 13;
}

// Under a low address-space limit, sounds are refused with "Out of memory"
// once the decoder's tables no longer fit; before, the decoder's unchecked
// allocation on a sound's first block ended the process. Each limit in a
// child process, with a real engine rendering to the offline device.
TEST(OggLowMemory, LowAddressSpaceRefusesSoundsInsteadOfCrashing) {
#ifdef VELMORA_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve address space beyond any low limit";
#endif
    testsupport::TempDir dir;
    const std::string path = dir.File("sound.ogg");
    testsupport::WriteOgg(path, kRate, 2, testsupport::Sine(kRate, 2, kRate * 2, 440.0));
    setenv("VELMORA_DEVICE", ("offline:" + dir.File("out.wav")).c_str(), 1);
    for (const uint64_t headroomMiB : {16, 24, 32}) {
        SCOPED_TRACE(testing::Message() << headroomMiB << " MiB above what is mapped");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                _exit(PlayUnderLimit(path, headroomMiB << 20));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                _exit(14);
            }
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}
#endif

}  // namespace
