#include "velmora/waver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#ifdef VELMORA_HAVE_DECODERS
#include "velmora/readers/wave_variants.h"
#endif

namespace {

constexpr const char* kBadHeader = " Invalid Wave File ";
constexpr const char* kBadFormat = " Invalid Wave File _";
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kFmtBaseBytes = 16;        // the part every fmt body has
constexpr uint32_t kFmtExtensibleBytes = 40;  // up to and including the sub-format
constexpr uint32_t kSubFormatOffset = 24;
// Reads of at least kDirectBytes (a 50 ms block of 44.1 kHz stereo is 8820)
// go straight to the caller; smaller ones (short blocks, slow sources) read
// the next block's bytes too, in the same call.
constexpr uint32_t kDirectBytes = 4096;
constexpr size_t kRunBytes = 2 * kDirectBytes;
// The integer PCM sub-format of an extensible fmt body, as stored.
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Fills as much of buffer as the file still holds and returns that count.
uint32_t ReadUpTo(InputFile& file, uint8_t* buffer, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        const uint32_t got = file.ReadBlock(buffer + done, n - done);
        if (got == 0) break;
        done += got;
    }
    return done;
}

bool TagIs(const uint8_t* at, const char* tag) { return std::memcmp(at, tag, 4) == 0; }

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t{U16(p)} | uint32_t{U16(p + 2)} << 16; }

// Why a fmt body cannot be played, after the message's ": ".
std::string FormatReason(uint16_t tag, bool integerPcm, uint16_t channels, uint16_t bits,
                         uint32_t rate) {
    if (!integerPcm) {
        switch (tag) {
            case 0x0003:
                return "IEEE float";
            case 0x0006:
                return "A-law";
            case 0x0007:
                return "mu-law";
            case 0x0002:
            case 0x0011:
                return "ADPCM";
            case 0x0055:
                return "MPEG audio";
            case kFormatExtensible:
                return "extensible format without integer PCM";
            default:
                return "format tag " + std::to_string(tag) + ", not integer PCM";
        }
    }
    if (bits != 8 && bits != 16) {
        return std::to_string(bits) + "-bit samples; 8 and 16 bits are played";
    }
    if (channels != 1 && channels != 2) {
        return std::to_string(channels) + " channels; 1 or 2 are played";
    }
    if (rate == 0) return "sample rate 0";
    if (rate > velmora::platform::kMaxRate) {
        return "sample rate " + std::to_string(rate) + " Hz; up to " +
               std::to_string(velmora::platform::kMaxRate) + " Hz is played";
    }
    return "";
}

// Chunks are padded to an even size.
void SkipChunkBytes(InputFile& file, uint32_t remaining, uint32_t chunkSize) {
    const int64_t skip = int64_t{remaining} + (chunkSize & 1u);
    if (skip > 0) file.Seek(skip, SeekOrigin::Current);
}

}  // namespace

Velmora_Waver::Velmora_Waver() : Velmora_Filer("velmora.waver.Velmora_Waver") {
    extensions.push_back("wav");
}

Velmora_Waver::~Velmora_Waver() { Close(); }

int32_t Velmora_Waver::Open(const std::string& name) {
    fileName = name;
    file = OpenInput(name);
    try {
        ParseFile();
    } catch (...) {
        file->Close();  // a refused file is never held open
        throw;
    }
    if (!leftToLibrary.empty()) {
        OpenVariant(leftToLibrary);
        return 0;
    }
    ahead.resize(kRunBytes);  // here, so the audio thread never allocates it
    ComputeBytesPerSecond();
    bytesPerMillisecond = ::BytesPerMillisecond(rate, channels, bitsPerSample);
    LogFormat();
    ready.store(true, std::memory_order_release);
    return 0;
}

void Velmora_Waver::OpenVariant(const std::string& refusal) {
    // Checked on every build, so the refusal reads alike; used where it decodes.
    [[maybe_unused]] uint8_t outputBits = 0;
    [[maybe_unused]] uint8_t outputChannels = 0;
    try {
        outputBits = GetOutputBits();
        outputChannels = GetOutputChannels();
    } catch (const Velmora_Exception& e) {
        file->Close();  // decoding needs the output's format
        RaiseError(refusal + " (" + e.what() + ")");
    } catch (...) {
        file->Close();
        throw;
    }
#ifdef VELMORA_HAVE_DECODERS
    try {
        variant = DecodedStream::Open(*file, OpenWaveVariant, outputChannels, outputBits);
    } catch (const std::runtime_error& e) {
        RaiseError(refusal + " (" + e.what() + ")");
    }
    TakeFormatOf(*variant);
#else
    // This build reads no such WAVE: refused as the parser refused it.
    (void)outputChannels;
    (void)outputBits;
    file->Close();
    RaiseError(refusal);
#endif
}

// Walks the chunks after "RIFF"/"WAVE" up to the data chunk.
void Velmora_Waver::ParseFile() {
    uint8_t riff[12];
    const bool read = ReadUpTo(*file, riff, 12) == 12;
    if (read && (TagIs(riff, "RF64") || TagIs(riff, "BW64")) && TagIs(riff + 8, "WAVE")) {
        leftToLibrary = std::string(kBadHeader) + ": a 64-bit RIFF form";
        return;
    }
    if (!read || !TagIs(riff, "RIFF") || !TagIs(riff + 8, "WAVE")) {
        RaiseError(std::string(kBadHeader) + ": not a RIFF WAVE file");
    }
    bool haveFormat = false;
    Format format;
    for (;;) {
        uint8_t tag[4];
        if (ReadUpTo(*file, tag, 4) < 4) {
            RaiseError(std::string(haveFormat ? kBadFormat : kBadHeader) + ": no data chunk");
        }
        const uint32_t size = file->ReadUInt32();
        if (TagIs(tag, "data")) {
            if (!haveFormat) RaiseError(std::string(kBadHeader) + ": no fmt chunk before the data");
            readPosition = file->Position();
            dataStart = static_cast<uint32_t>(readPosition);
            channels = format.channels;
            rate = format.rate;
            bitsPerSample = format.bits;
            LocateData(size, GetFrameBytes());
            return;
        }
        if (TagIs(tag, "fmt ") && !haveFormat) {
            format = ReadFormatChunk(size);
            if (!leftToLibrary.empty()) return;
            haveFormat = true;
        } else {
            SkipChunkBytes(*file, size, size);
        }
    }
}

// Reads a fmt body and refuses what the converter cannot play.
Velmora_Waver::Format Velmora_Waver::ReadFormatChunk(uint32_t size) {
    if (size < kFmtBaseBytes) {
        RaiseError(std::string(kBadFormat) + ": fmt chunk of " + std::to_string(size) + " bytes");
    }
    uint8_t body[kFmtExtensibleBytes] = {};
    const uint32_t taken = std::min(size, kFmtExtensibleBytes);
    file->ReadExact(body, taken);
    SkipChunkBytes(*file, size - taken, size);

    Format format;
    format.formatTag = U16(body);
    format.channels = U16(body + 2);
    format.rate = U32(body + 4);
    format.bits = U16(body + 14);
    format.integerPcm =
        format.formatTag == kFormatPcm ||
        (format.formatTag == kFormatExtensible && taken >= kFmtExtensibleBytes &&
         std::memcmp(body + kSubFormatOffset, kPcmSubFormat, sizeof kPcmSubFormat) == 0);
    const bool playable = format.integerPcm && (format.channels == 1 || format.channels == 2) &&
                          (format.bits == 8 || format.bits == 16) && format.rate > 0 &&
                          format.rate <= velmora::platform::kMaxRate;
    if (!playable) {
        // An extensible body names its real format in the sub-format's first two bytes.
        const bool extended = format.formatTag == kFormatExtensible && taken >= kFmtExtensibleBytes;
        const uint16_t tag = extended ? U16(body + kSubFormatOffset) : format.formatTag;
        const std::string refusal =
            std::string(kBadFormat) + ": " +
            FormatReason(tag, format.integerPcm, format.channels, format.bits, format.rate);
        // Other encodings, widths and channel counts are libsndfile's to read;
        // no exception is thrown for them, as each voice of such a file opens here.
        if (format.rate > 0 && format.rate <= velmora::platform::kMaxRate && format.channels > 0) {
            leftToLibrary = refusal;
            return format;
        }
        RaiseError(refusal);
    }
    return format;
}

// The declared size counts when it fits inside the file; streaming recorders
// leave it 0 or too large, and then the data runs to the end of the file.
void Velmora_Waver::LocateData(uint32_t declaredSize, uint32_t frameBytes) {
    const uint64_t fileSize = file->Size();
    uint64_t end = fileSize;
    if (declaredSize > 0 && uint64_t{dataStart} + declaredSize <= fileSize) {
        end = uint64_t{dataStart} + declaredSize;
    }
    const uint64_t bytes = end > dataStart ? end - dataStart : 0;
    dataEnd = dataStart + bytes / frameBytes * frameBytes;
}

// Delivers buffered bytes first; the rest comes from one read: straight into
// the caller's block when it is large, which costs no copy, or into the
// buffer when it is small, together with one more block's worth, so that the
// next block costs no call. A file cut meanwhile thus ends one block later.
int32_t Velmora_Waver::Read(uint8_t* buffer, int32_t size) {
    if (variant) return variant->Read(buffer, size, ReadsRounded());
    if (size <= 0 || !IsFileUsable()) return 0;
    const uint64_t position = DeliveredPosition();
    if (position >= dataEnd) return 0;
    const auto want =
        static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(size), dataEnd - position));
    uint32_t done = TakeAhead(buffer, want);
    if (done < want && !cutShort) {
        if (want - done >= kDirectBytes) {
            done += ReadRun(buffer + done, want - done);
        } else {
            aheadStart = 0;
            const uint64_t run = std::min<uint64_t>(
                {ahead.size(), uint64_t{want - done} + want, dataEnd - readPosition});
            aheadEnd = ReadRun(ahead.data(), static_cast<uint32_t>(run));
            done += TakeAhead(buffer + done, want - done);
        }
    }
    return static_cast<int32_t>(done);
}

uint32_t Velmora_Waver::TakeAhead(uint8_t* buffer, uint32_t n) {
    const auto taken = static_cast<uint32_t>(std::min<size_t>(n, aheadEnd - aheadStart));
    if (taken > 0) std::memcpy(buffer, ahead.data() + aheadStart, taken);
    aheadStart += taken;
    return taken;
}

uint32_t Velmora_Waver::ReadRun(uint8_t* buffer, uint32_t n) {
    const uint32_t got = file->ReadBlock(buffer, n);
    readPosition += got;
    // A regular file reads short only at its end, which now lies before the data's.
    if (got < n) cutShort = true;
    return got;
}

// Whole frames from the first sample on; nothing lands before it. Past the end
// is allowed: the next block ends the sound.
void Velmora_Waver::Seek(int32_t position, bool fromDataStart) {
    if (variant) {
        variant->Seek(position, fromDataStart);
        return;
    }
    if (!IsFileUsable()) return;
    const double product = static_cast<double>(position) * static_cast<double>(bytesPerMillisecond);
    const int32_t offset = AlignToFrame(TruncateToInt32(product));
    const int64_t from =
        fromDataStart ? int64_t{dataStart} : static_cast<int64_t>(DeliveredPosition());
    const int64_t target = std::max<int64_t>(from + offset, int64_t{dataStart});
    readPosition = file->Seek(target, SeekOrigin::Start);
    aheadStart = aheadEnd = 0;
    cutShort = false;
}

int32_t Velmora_Waver::Tell() {
    if (variant) return variant->Tell();
    if (!IsFileUsable()) return 0;
    const uint64_t position = DeliveredPosition();
    const uint64_t bytes = position > dataStart ? position - dataStart : 0;
    return TruncateToInt32(static_cast<double>(bytes) / static_cast<double>(bytesPerMillisecond));
}

// The decoder goes first: it may still use the file as it closes.
void Velmora_Waver::Close() {
    variant.reset();
    if (file) file->Close();
}

bool Velmora_Waver::IsEnd() {
    if (variant) return variant->IsEnd();
    if (!IsFileUsable()) return false;
    return (cutShort && aheadStart == aheadEnd) || DeliveredPosition() >= dataEnd;
}

void Velmora_Waver::CreateSpare() { new Velmora_Waver(); }

bool Velmora_Waver::Recognises(const uint8_t* head, size_t size) {
    // RF64 and BW64 are the 64-bit forms libsndfile reads.
    return size >= 12 && (TagIs(head, "RIFF") || TagIs(head, "RF64") || TagIs(head, "BW64")) &&
           TagIs(head + 8, "WAVE");
}

// The data chunk's whole frames, measured as Tell measures a position.
int32_t Velmora_Waver::DurationMs() {
    if (variant) return variant->DurationMs();
    if (!file) return -1;
    return TruncateToInt32(static_cast<double>(dataEnd - dataStart) /
                           static_cast<double>(bytesPerMillisecond));
}
