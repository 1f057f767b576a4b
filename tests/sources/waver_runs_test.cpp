// The WAVE reader reads its file in runs of several blocks: whatever the read
// sizes, it delivers the data exactly, and its position, its end and its
// relative seeks follow the bytes delivered, not the bytes read ahead.

#include <gtest/gtest.h>

#include <string>

#include "support/file_faults.h"
#include "support/fixtures.h"
#include "support/source_fixtures.h"
#include "velmora/waver.h"

namespace {

using testsupport::Bytes;

class WaverRunsTest : public testsupport::SourcesTest {
protected:
    // 8000 Hz mono 8-bit: one byte a frame, 8 bytes a millisecond.
    Velmora_Waver* Open(const Bytes& pcm) {
        path = dir.File("runs.wav");
        testsupport::WriteFile(path, testsupport::MakeWav(8000, 1, 8, pcm));
        auto* w = new Velmora_Waver();
        w->Open(path);
        return w;
    }
    std::string path;
};

Bytes Pattern(size_t size, int seed) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 251 + seed);
    return out;
}

TEST_F(WaverRunsTest, AnyReadSizesDeliverTheDataWithPositionAndEndAsDelivered) {
    const Bytes pcm = Pattern(100000, 1);
    Velmora_Waver* w = Open(pcm);
    const int32_t sizes[] = {1, 3, 8820, 16384, 16385, 40000, 7, 2205, 16383};
    Bytes all;
    for (size_t i = 0; all.size() < pcm.size(); ++i) {
        Bytes block(static_cast<size_t>(sizes[i % 9]));
        const int32_t got = w->Read(block.data(), sizes[i % 9]);
        ASSERT_GT(got, 0);
        all.insert(all.end(), block.begin(), block.begin() + got);
        EXPECT_EQ(w->Tell(), static_cast<int32_t>(all.size() / 8)) << all.size();
        EXPECT_EQ(w->IsEnd(), all.size() == pcm.size()) << all.size();
    }
    EXPECT_EQ(all, pcm);
    uint8_t more[10];
    EXPECT_EQ(w->Read(more, 10), 0);
}

TEST_F(WaverRunsTest, SeeksCountFromTheDeliveredByteAndReadTheFileAnew) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: Windows refuses to change a file the engine has open, "
                    "as it is shared for reading only";
#endif
    const Bytes pcm = Pattern(60000, 2);
    Velmora_Waver* w = Open(pcm);
    Bytes block(1000);
    ASSERT_EQ(w->Read(block.data(), 1000), 1000);  // the reader holds more than this
    w->Seek(10, false);                            // 80 bytes on from byte 1000
    ASSERT_EQ(w->Read(block.data(), 4), 4);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 4),
              Bytes(pcm.begin() + 1080, pcm.begin() + 1084));

    // Rewritten in place: after a seek, the new bytes are read, not the old ones held.
    Bytes file = testsupport::MakeWav(8000, 1, 8, Pattern(60000, 3));
    testsupport::OverwriteInPlace(path, file);
    w->Seek(0, true);
    ASSERT_EQ(w->Read(block.data(), 1000), 1000);
    EXPECT_EQ(block, Bytes(file.begin() + 44, file.begin() + 1044));
}

TEST_F(WaverRunsTest, FileCutWhilePlayingEndsAtMostOneBlockLater) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: Windows refuses to change a file the engine has open, "
                    "as it is shared for reading only";
#endif
    const Bytes pcm = Pattern(50000, 4);
    Velmora_Waver* w = Open(pcm);
    Bytes block(2000);
    ASSERT_EQ(w->Read(block.data(), 2000), 2000);
    testsupport::TruncateFile(path, 44 + 1000);  // before what was read
    // The block read ahead before the cut still plays, then the sound ends.
    ASSERT_EQ(w->Read(block.data(), 2000), 2000);
    EXPECT_EQ(block, Bytes(pcm.begin() + 2000, pcm.begin() + 4000));
    EXPECT_EQ(w->Read(block.data(), 2000), 0);
    EXPECT_TRUE(w->IsEnd());
}

}  // namespace
