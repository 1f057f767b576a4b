// Setup headers the decoder library opens but cannot decode are refused at
// open, in the first link and in later ones; every stream the encoder makes
// still opens and decodes exactly as the library alone decodes it.

#include "velmora/vorbis/vorbis_setup.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/ogg_pages.h"
#include "support/source_fixtures.h"
#include "support/test_engine.h"
#include "velmora/ogg_d.h"
#include "velmora/ogger.h"

namespace {

using testsupport::Bytes;
using testsupport::TestEngine;

constexpr size_t kSegmentsAt = 26;
constexpr size_t kLacingAt = 27;
constexpr size_t kDimensionsInBook = 24;  // after the sync pattern
constexpr size_t kOrderedInBook = 64;     // then the sparse flag, then the lengths
constexpr size_t kLengthBits = 5;

// The setup packet of a one-stream file: where its bytes lie in the file,
// and what it says.
struct SetupPacket {
    std::vector<size_t> at;
    VorbisSetup setup;

    explicit SetupPacket(Bytes& file) {
        int packet = 0;
        testsupport::EditOggPages(file, [&](uint8_t* header, uint8_t* body) {
            size_t offset = static_cast<size_t>(body - file.data());
            for (size_t i = 0; i < header[kSegmentsAt] && packet < 3; ++i) {
                const size_t lace = header[kLacingAt + i];
                if (packet == 2) {
                    for (size_t b = 0; b < lace; ++b) at.push_back(offset + b);
                }
                offset += lace;
                if (lace < 255) ++packet;
            }
        });
        Bytes bytes;
        for (const size_t a : at) bytes.push_back(file[a]);
        setup = ParseVorbisSetup(bytes.data(), bytes.size());
    }
    uint32_t Bits(const Bytes& file, size_t bit, size_t count) const {
        uint32_t value = 0;
        for (size_t i = 0; i < count; ++i, ++bit) {
            value |= static_cast<uint32_t>(file[at[bit / 8]] >> (bit % 8) & 1u) << i;
        }
        return value;
    }
    void Put(Bytes& file, size_t bit, size_t count, uint32_t value) const {
        for (size_t i = 0; i < count; ++i, ++bit) {
            uint8_t& byte = file[at[bit / 8]];
            const auto mask = static_cast<uint8_t>(1u << (bit % 8));
            byte = static_cast<uint8_t>((value >> i & 1u) ? byte | mask : byte & ~mask);
        }
    }
    const VorbisSetup::Book& ClassBook() const {
        return setup.books.at(setup.residues.at(0).classBook);
    }
    // Sets the length of one codeword of the first residue's classification
    // book, whose lengths are listed one by one.
    void PutClassCodeword(Bytes& file, uint32_t entry, uint32_t length) const {
        const size_t book = ClassBook().at;
        ASSERT_EQ(Bits(file, book + kOrderedInBook, 2), 0u) << "not listed one by one";
        Put(file, book + kOrderedInBook + 2 + entry * kLengthBits, kLengthBits, length - 1);
    }
};

void RefreshCrcs(Bytes& file) {
    testsupport::EditOggPages(file, [](uint8_t*, uint8_t*) {});
}

struct DamageCase {
    const char* what;
    std::function<void(Bytes& file, const SetupPacket& packet)> damage;
    // After the file name in the refusal; none where the library refuses the
    // stream by itself, with a reason of its own.
    const char* reason;
};

const DamageCase kDamages[] = {
    {"classification book with more codewords than a code holds",
     [](Bytes& file, const SetupPacket& p) {
         p.PutClassCodeword(file, 0, 1);
         p.PutClassCodeword(file, 1, 1);
     },
     "damaged Vorbis setup header"},
    {"classification book with fewer codewords than a code needs",
     [](Bytes& file, const SetupPacket& p) { p.PutClassCodeword(file, 0, 32); },
     "damaged Vorbis setup header"},
    {"classification book without dimensions",
     [](Bytes& file, const SetupPacket& p) {
         ASSERT_EQ(p.ClassBook().lookup, 0u);  // its values would change the layout
         p.Put(file, p.ClassBook().at + kDimensionsInBook, 16, 0);
     },
     nullptr},
    {"classification book past the last book",
     [](Bytes& file, const SetupPacket& p) {
         ASSERT_LT(p.setup.books.size(), 256u);
         p.Put(file, p.setup.residues.at(0).classBookAt, 8,
               static_cast<uint32_t>(p.setup.books.size()));
     },
     nullptr},
};

class VorbisSetupTest : public testsupport::SourcesTest {
protected:
    Bytes Encode(uint32_t rate, uint16_t channels, float quality = 0.4f, uint32_t frames = 22050) {
        const std::string path = dir.File("encoded.ogg");
        testsupport::WriteOgg(path, rate, channels,
                              testsupport::Sine(rate, channels, frames, 440.0), quality);
        return testsupport::ReadFile(path);
    }
    static Bytes Damaged(Bytes file, const DamageCase& c) {
        const SetupPacket packet(file);
        EXPECT_TRUE(packet.setup.parsed);
        c.damage(file, packet);
        RefreshCrcs(file);
        return file;
    }
    static Bytes ReadAll(Velmora_Filer* s) {
        Bytes buffer(4096);
        Bytes all;
        for (int32_t got; (got = s->Read(buffer.data(), 4096)) > 0;) {
            all.insert(all.end(), buffer.begin(), buffer.begin() + got);
        }
        return all;
    }
    // What a host that got such a stream open would do next: play it, and
    // after the failed read play it again from the start.
    static void PlayTwice(Velmora_Ogger& o) {
        for (int pass = 0; pass < 2; ++pass) {
            try {
                ReadAll(&o);
            } catch (const Velmora_Exception&) {
            }
            o.Seek(0, true);
        }
    }
    void ExpectRefused(const Bytes& bytes, const char* reason) {
        const std::string path = dir.File("damaged.ogg");
        testsupport::WriteFile(path, bytes);
        Velmora_Ogger o;
        try {
            o.Open(path);
            ADD_FAILURE() << "opened";
            PlayTwice(o);
        } catch (const Velmora_Exception& e) {
            const std::string refusal = "Opening as a Ogg-Vorbis File: " + path + ": ";
            if (reason) {
                EXPECT_EQ(std::string(e.what()), refusal + reason);
            } else {
                EXPECT_EQ(std::string(e.what()).rfind(refusal, 0), 0u) << e.what();
            }
        }
        EXPECT_FALSE(o.IsReady());
        EXPECT_EQ(testsupport::DescriptorsOn(path), 0);
    }
};

TEST_F(VorbisSetupTest, UndecodableSetupHeaderIsRefusedAtOpen) {
    TestEngine engine(44100, 2, 16, 8820);
    for (const uint16_t channels : {1, 2}) {
        const Bytes plain = Encode(44100, channels);
        for (const DamageCase& c : kDamages) {
            SCOPED_TRACE(std::string(c.what) + ", channels " + std::to_string(channels));
            ExpectRefused(Damaged(plain, c), c.reason);
        }
    }
}

// A later link of the first one's format is decoded too, so its setup header
// is checked at open as well. (A later link the library refuses by itself
// makes it leak at open, which is not the reader's to mend.)
TEST_F(VorbisSetupTest, UndecodableSetupHeaderOfALaterLinkIsRefusedAtOpen) {
    TestEngine engine(44100, 2, 16, 8820);
    const Bytes first = Encode(44100, 1);
    for (const DamageCase& c : kDamages) {
        if (!c.reason) continue;
        SCOPED_TRACE(c.what);
        Bytes link = Damaged(Encode(44100, 1, 0.4f, 11025), c);
        testsupport::SetSerial(link, 777);
        Bytes chain = first;
        chain.insert(chain.end(), link.begin(), link.end());
        ExpectRefused(chain, c.reason);
    }
}

// The library alone, from its own open: what the reader must deliver unchanged.
Bytes LibraryDecode(const std::string& path, int word) {
    OggVorbis_File vf;
    EXPECT_EQ(ov_fopen(path.c_str(), &vf), 0);
    Bytes all;
    char buffer[4096];
    int link = 0;
    for (long got; (got = ov_read(&vf, buffer, sizeof buffer, 0, word, word == 2, &link)) > 0;) {
        all.insert(all.end(), buffer, buffer + got);
    }
    ov_clear(&vf);
    return all;
}

TEST_F(VorbisSetupTest, EncodedStreamsOpenAndDecodeAsTheLibraryDecodesThem) {
    const struct {
        uint32_t rate;
        uint16_t channels;
        float quality;
        uint8_t outputBits;
    } cases[] = {{8000, 1, 0.0f, 16},  {11025, 2, -0.1f, 16}, {22050, 1, 0.4f, 8},
                 {32000, 2, 0.6f, 16}, {44100, 1, 1.0f, 16},  {44100, 2, 0.4f, 8},
                 {48000, 2, 0.9f, 16}, {96000, 1, 0.2f, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) +
                     " channels, quality " + std::to_string(c.quality));
        TestEngine engine(44100, 2, c.outputBits, 8820);
        const std::string path = dir.File("plain.ogg");
        testsupport::WriteFile(path, Encode(c.rate, c.channels, c.quality));
        Velmora_Ogger o;
        o.Open(path);
        const Bytes decoded = ReadAll(&o);
        EXPECT_EQ(decoded.size(), 22050u * c.channels * (c.outputBits / 8u));
        EXPECT_TRUE(decoded == LibraryDecode(path, c.outputBits / 8));
    }
}

}  // namespace
