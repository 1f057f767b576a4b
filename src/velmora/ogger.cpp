#include "velmora/ogger.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr const char* kOpenError = "Opening as a Ogg-Vorbis File: ";
constexpr const char* kReadError = " Reading ogg error ";
constexpr long kCurrentLink = -1;
constexpr size_t kPageHeaderBytes = 27;  // up to the segment count

// What a stream that is not Vorbis holds, told by its first packet's magic.
std::string NotVorbisReason(InputFile& file) {
    uint8_t head[96] = {};
    uint32_t got = 0;
    try {
        file.Seek(0, SeekOrigin::Start);
        got = file.ReadBlock(head, sizeof head);
    } catch (const std::exception&) {
        return "not a Vorbis stream";
    }
    if (got < 4 || std::memcmp(head, "OggS", 4) != 0) return "not an Ogg file";
    const struct {
        const char* magic;
        size_t length;
        const char* codec;
    } codecs[] = {{"OpusHead", 8, "Opus"}, {"\x7f" "FLAC", 5, "FLAC"},
                  {"Speex   ", 8, "Speex"}, {"\x80theora", 7, "Theora"}};
    const size_t packet = got > kPageHeaderBytes ? kPageHeaderBytes + head[kPageHeaderBytes - 1] : got;
    for (const auto& c : codecs) {
        if (packet + c.length <= got && std::memcmp(head + packet, c.magic, c.length) == 0) {
            return std::string("not a Vorbis stream (") + c.codec + "?)";
        }
    }
    return "not a Vorbis stream";
}

std::string OpenFailureReason(int code, InputFile& file) {
    switch (code) {
        case OV_EREAD:
            return "read error";
        case OV_EVERSION:
            return "unsupported Vorbis version";
        case OV_EBADHEADER:
            return "bad Vorbis header";
        case OV_EFAULT:
            return "decoder failure";
        default:
            return NotVorbisReason(file);
    }
}

}  // namespace

Velmora_Ogger::Velmora_Ogger() : Velmora_Filer("velmora.ogger.Velmora_Ogger") {
    extensions.push_back("ogg");
    extensions.push_back("oga");
}

Velmora_Ogger::~Velmora_Ogger() { Close(); }

int32_t Velmora_Ogger::Open(const std::string& name) {
    fileName = name;
    file = std::make_unique<InputFile>(name);
    const int opened = ov_open_callbacks(file.get(), &vorbisFile, nullptr, 0, OggDataSourceCallbacks());
    if (opened != 0) {
        // The library leaves the data source to its owner when it refuses it.
        const std::string reason = OpenFailureReason(opened, *file);
        file->Close();
        RaiseError(kOpenError + fileName + ": " + reason);
    }
    decoderOpen = true;
    const vorbis_info* info = ov_info(&vorbisFile, kCurrentLink);
    if (!info) RefuseOpen("no stream information");
    if (info->channels < 1 || info->channels > 2) {
        RefuseOpen(std::to_string(info->channels) + " channels; mono and stereo are played");
    }
    if (info->rate <= 0) RefuseOpen("sample rate " + std::to_string(info->rate));
    uint8_t outputBits = 0;
    try {
        outputBits = GetOutputBits();
    } catch (...) {
        Close();
        throw;
    }
    if (outputBits != 8 && outputBits != 16) {
        RefuseOpen("no decoding to " + std::to_string(outputBits) + "-bit output");
    }
    totalFrames = ov_seekable(&vorbisFile) ? ov_pcm_total(&vorbisFile, kCurrentLink) : -1;
    rate = static_cast<uint32_t>(info->rate);
    channels = static_cast<uint16_t>(info->channels);
    bitsPerSample = outputBits;
    ComputeBytesPerSecond();
    LogFormat();
    ready.store(true, std::memory_order_release);
    return 0;
}

// A stream the converter cannot take: the decoder and the file are released.
void Velmora_Ogger::RefuseOpen(const std::string& reason) {
    Close();
    RaiseError(kOpenError + fileName + ": " + reason);
}

int32_t Velmora_Ogger::Read(uint8_t* buffer, int32_t size) {
    if (size <= 0 || !decoderOpen) return 0;
    const int word = bitsPerSample / 8;
    const int isSigned = word == 2 ? 1 : 0;
    const int32_t frame = channels * word;
    const int32_t wanted = size - size % frame;
    int32_t total = 0;
    int streamIndex = 0;
    while (total < wanted) {
        const long r = ov_read(&vorbisFile, reinterpret_cast<char*>(buffer + total), wanted - total,
                               0, word, isSigned, &streamIndex);
        if (r == 0) {
            endOfStream = true;
            break;
        }
        if (r < 0) {
            endOfStream = true;
            RaiseError(kReadError);
        }
        total += static_cast<int32_t>(r);
    }
    return total;
}

bool Velmora_Ogger::IsEnd() {
    if (endOfStream) return true;
    return decoderOpen && totalFrames >= 0 && ov_pcm_tell(&vorbisFile) >= totalFrames;
}

void Velmora_Ogger::Seek(int32_t position, bool /*fromDataStart*/) {
    if (!decoderOpen) return;
    if (ov_time_seek(&vorbisFile, position / 1000.0) == 0) endOfStream = false;
}

int32_t Velmora_Ogger::Tell() {
    if (!decoderOpen) return 0;
    return TruncateToInt32(ov_time_tell(&vorbisFile) * 1000.0);
}

// ov_clear closes the file through the data source's close callback.
void Velmora_Ogger::Close() {
    if (!decoderOpen) return;
    ov_clear(&vorbisFile);
    decoderOpen = false;
}

void Velmora_Ogger::CreateSpare() { new Velmora_Ogger(); }

int32_t Velmora_Ogger::DurationMs() {
    if (!decoderOpen) return -1;
    const double seconds = ov_time_total(&vorbisFile, kCurrentLink);
    // Microseconds first, so a whole number of milliseconds is not truncated below itself.
    return seconds < 0 ? -1 : TruncateToInt32(std::round(seconds * 1e6) / 1000.0);
}
