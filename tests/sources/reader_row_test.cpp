// A reader defined outside the engine's folder takes one row of the reader
// table and nothing else: the engine picks it by extension, plays it, and
// names it when no reader takes a name.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/fixtures.h"
#include "velmora/engine.h"
#include "velmora/readers.h"

namespace {

using testsupport::Bytes;

// Headerless 16-bit mono samples at 8000 Hz (".raw").
class RawReader final : public Velmora_Filer {
public:
    RawReader() : Velmora_Filer("velmora.test.RawReader") { extensions.push_back("raw"); }
    ~RawReader() override { Close(); }

    int32_t Open(const std::string& name) override {
        fileName = name;
        file = std::make_unique<InputFile>(name);
        rate = 8000;
        channels = 1;
        bitsPerSample = 16;
        ComputeBytesPerSecond();
        ready = true;
        return 0;
    }
    void Seek(int32_t position, bool) override {
        file->Seek(int64_t{position} * bytesPerSecond / 1000, SeekOrigin::Start);
    }
    int32_t Read(uint8_t* buffer, int32_t size) override {
        return static_cast<int32_t>(file->ReadBlock(buffer, static_cast<uint32_t>(size)));
    }
    int32_t Tell() override {
        return static_cast<int32_t>(file->Position() * 1000 / bytesPerSecond);
    }
    void Close() override {
        if (file) file->Close();
    }
    bool IsEnd() override { return file->IsClosed() || file->Position() >= file->Size(); }
    void CreateSpare() override { new RawReader(); }
};

// The one row that adds the reader.
const ReaderKind kRawRow{"raw PCM", [] { return static_cast<Velmora_Filer*>(new RawReader()); }};

// The output of a few blocks of one sound, rendered offline.
Bytes Render(const testsupport::TempDir& dir, const std::string& sound) {
    const std::string out = dir.File("out.wav");
    setenv("VELMORA_DEVICE", ("offline:" + out).c_str(), 1);
    Velmora_Engine engine(8000, 2, 16, 10);
    const int32_t id = engine.PlaySound(sound);
    EXPECT_GT(id, 0) << sound;
    engine.SetVolume(id, 0.75f);
    EXPECT_EQ(engine.RenderBlocks(8), 8);
    engine.Finish();
    unsetenv("VELMORA_DEVICE");
    return testsupport::ReadWav(out).data;
}

TEST(ReaderTable, AReaderDefinedElsewhereIsOneRow) {
    testsupport::TempDir dir;
    const Bytes samples = testsupport::Ramp16(400, 1);
    testsupport::WriteFile(dir.File("ramp.raw"), samples);
    testsupport::WriteFile(dir.File("ramp.wav"), testsupport::MakeWav(8000, 1, 16, samples));
    CreateSharedError();
    AddReaderKind(kRawRow);
    RegisterReaders();

    EXPECT_EQ(NoReaderMessage("a.mp3"),
              "No reader for '.mp3' files (raw PCM, WAVE and Ogg Vorbis are played)");
    const Bytes raw = Render(dir, dir.File("ramp.raw"));
    EXPECT_EQ(raw.size(), 8u * 320u);
    EXPECT_NE(raw, Bytes(raw.size(), 0)) << "the sound is heard";
    EXPECT_EQ(raw, Render(dir, dir.File("ramp.wav"))) << "plays as the same samples in a WAVE file";
}

}  // namespace
