// Opening a taken reader outside the engine lock and publishing it under the
// lock; what becomes of a reader whose open fails.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/source_fixtures.h"
#include "support/test_engine.h"
#include "velmora/filer.h"
#include "velmora/ogger.h"
#include "velmora/readers.h"
#include "velmora/waver.h"

namespace {

using testsupport::Bytes;
using testsupport::SourcesTest;

enum class Outcome { Opens, CannotOpenFile, BadContent };

// A reader whose Open checks that it runs without the lock and that nobody
// finds it meanwhile, then ends as the test asks.
class ProbeReader final : public Velmora_Filer {
public:
    ProbeReader(Velmora_FairLock* lockToProbe, Outcome ending)
        : Velmora_Filer("velmora.test.ProbeReader"), lock(lockToProbe), outcome(ending) {
        extensions.push_back("probe");
    }
    int32_t Open(const std::string& name) override {
        fileName = name;
        if (lock) {
            lockWasFree = lock->try_lock();
            if (lockWasFree) lock->unlock();
        }
        if (outcome == Outcome::CannotOpenFile)
            throw Velmora_FileError("Cannot open or create file '" + name + "'");
        file = std::make_unique<InputFile>(name);
        foundWhileOpening = FindSource(id) != nullptr;
        if (outcome == Outcome::BadContent) RaiseError("bad content");
        ready = true;
        return 0;
    }
    void Seek(int32_t, bool) override {}
    int32_t Read(uint8_t*, int32_t) override { return 0; }
    int32_t Tell() override { return 0; }
    void Close() override {
        if (file) file->Close();
    }
    bool IsEnd() override { return false; }
    void CreateSpare() override { new ProbeReader(lock, outcome); }

    bool lockWasFree = false;
    bool foundWhileOpening = true;

private:
    Velmora_FairLock* lock;
    Outcome outcome;
};

class OpenTakenReaderTest : public SourcesTest {
protected:
    Velmora_Filer* Take(const std::string& name) {
        std::lock_guard<Velmora_FairLock> guard(lock);
        return SelectReader(name);
    }
    Velmora_FairLock lock;
};

TEST_F(OpenTakenReaderTest, OpensWithoutTheLockAndPublishes) {
    const std::string path = dir.File("x.probe");
    testsupport::WriteFile(path, Bytes(10));
    new ProbeReader(&lock, Outcome::Opens);
    auto* reader = static_cast<ProbeReader*>(Take(path));
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->IsOpening());
    OpenTakenReader(reader, path, &lock);
    EXPECT_TRUE(reader->lockWasFree);
    EXPECT_FALSE(reader->foundWhileOpening);
    EXPECT_FALSE(reader->IsOpening());
    EXPECT_EQ(FindSource(reader->GetId()), reader);
}

TEST_F(OpenTakenReaderTest, ReaderWhoseFileCannotBeOpenedIsFreeAgain) {
    const std::string path = dir.File("absent.wav");
    RegisterReaders();
    Velmora_Filer* reader = Take(path);
    ASSERT_NE(reader, nullptr);
    const int32_t id = reader->GetId();
    EXPECT_THROW(OpenTakenReader(reader, path, &lock), Velmora_FileError);
    ASSERT_TRUE(testsupport::SourceAlive(id));
    EXPECT_FALSE(reader->IsOpening());
    EXPECT_FALSE(reader->IsOpen());
    EXPECT_EQ(FindSource(id), nullptr);
    // Free again: it can still be taken and opened.
    const std::string good = dir.File("good.wav");
    testsupport::WriteFile(good, testsupport::MakeWav(8000, 1, 8, Bytes(80, 1)));
    reader->SetOpening(true);
    OpenTakenReader(reader, good, &lock);
    EXPECT_EQ(FindSource(id), reader);
}

TEST_F(OpenTakenReaderTest, ReaderThatHeldItsFileIsDestroyedAndTheErrorPassesOn) {
    testsupport::TestEngine engine(44100, 2, 16, 8820);
    RegisterReaders();
    const std::string notWave = dir.File("bad.wav");
    testsupport::WriteFile(notWave, Bytes(100, 'x'));
    const std::string notOgg = dir.File("bad.ogg");
    testsupport::WriteFile(notOgg, testsupport::MakeWav(8000, 1, 8, Bytes(4000, 1)));
    const std::string probe = dir.File("bad.probe");
    testsupport::WriteFile(probe, Bytes(10));
    new ProbeReader(&lock, Outcome::BadContent);
    const struct {
        const std::string& path;
        std::string message;
    } cases[] = {
        {notWave, " Invalid Wave File "},
        {notOgg, "Opening as a Ogg-Vorbis File: " + notOgg},
        {probe, "bad content"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Velmora_Filer* reader = Take(c.path);
        ASSERT_NE(reader, nullptr);
        const int32_t id = reader->GetId();
        const int32_t before = Velmora_Filer::List().Count();
        try {
            OpenTakenReader(reader, c.path, &lock);
            ADD_FAILURE() << "opened";
        } catch (const Velmora_Exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
        EXPECT_FALSE(testsupport::SourceAlive(id));
        EXPECT_EQ(Velmora_Filer::List().Count(), before - 1);
        EXPECT_EQ(testsupport::DescriptorsOn(c.path), 0);
    }
}

TEST_F(OpenTakenReaderTest, WorksWithoutAnEngineLock) {
    const std::string path = dir.File("ok.wav");
    testsupport::WriteFile(path, testsupport::MakeWav(8000, 1, 8, Bytes(80, 1)));
    RegisterReaders();
    Velmora_Filer* reader = SelectReader(path);
    OpenTakenReader(reader, path, nullptr);
    EXPECT_TRUE(reader->IsReady());
    EXPECT_FALSE(reader->IsOpening());
}

// A host thread plays files while a mixing thread steps the list under the
// lock, as the audio thread does; the sanitizer build checks the hand-over.
TEST_F(OpenTakenReaderTest, OpeningWhileAnotherThreadMixes) {
    testsupport::TestEngine engine(44100, 2, 16, 8820);
    const std::string wav = dir.File("long.wav");
    testsupport::WriteFile(wav, testsupport::MakeWav(44100, 2, 16, testsupport::Ramp16(44100, 2)));
    const std::string ogg = dir.File("long.ogg");
    testsupport::WriteOgg(ogg, 44100, 1, testsupport::Sine(44100, 1, 44100, 300.0));
    RegisterReaders();

    std::atomic<bool> stop{false};
    std::atomic<int> mixedReads{0};
    std::thread mixer([&] {
        std::vector<Velmora_Filer*> sources;
        std::vector<uint8_t> block(1764);
        while (!stop.load()) {
            std::lock_guard<Velmora_FairLock> guard(lock);
            Velmora_Filer::List().Snapshot(sources);
            for (Velmora_Filer* s : sources) {
                if (s->IsOpening() || !s->IsOpen()) continue;
                if (s->IsReady() && !s->IsPaused() && s->Read(block.data(), 1764) > 0) ++mixedReads;
                s->AfterBlock();
            }
        }
    });
    std::vector<int32_t> ids;
    for (int i = 0; i < 20; ++i) {
        const std::string& name = i % 2 ? ogg : wav;
        Velmora_Filer* reader = Take(name);
        ASSERT_NE(reader, nullptr);
        // Once published the mixer may end the source at once.
        ids.push_back(reader->GetId());
        OpenTakenReader(reader, name, &lock);
    }
    while (mixedReads.load() < 20) std::this_thread::yield();
    {
        std::lock_guard<Velmora_FairLock> guard(lock);
        for (int32_t id : ids) {
            if (Velmora_Filer* s = FindSource(id)) s->RequestRelease();
        }
    }
    stop = true;
    mixer.join();
    for (Velmora_Filer* s : Velmora_Filer::List().Snapshot()) s->AfterBlock();
    for (int32_t id : ids) EXPECT_EQ(FindSource(id), nullptr);
}

}  // namespace
