#include "velmora/ogger.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "velmora/vorbis/vorbis_setup.h"

namespace {

constexpr const char* kOpenError = "Opening as a Ogg-Vorbis File: ";
constexpr const char* kReadError = " Reading ogg error ";
constexpr int kCurrentLink = -1;
constexpr size_t kPageHeaderBytes = 27;  // up to the segment count
// Room the decoder's tables must find before its first decode; a typical
// stream's take well under a mebibyte.
constexpr size_t kDecoderHeadroomBytes = size_t{8} << 20;
constexpr int kHolesBeforeFirstSamples = 16;

// Whether an allocation of bytes can succeed now (it is made and given back).
bool AddressSpaceLeft(size_t bytes) {
    // volatile: the pair must not be optimised away. One per call: opens run on many threads.
    void* volatile probe = std::malloc(bytes);
    if (!probe) return false;
    std::free(probe);
    return true;
}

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
    } codecs[] = {{"OpusHead", 8, "Opus"},
                  {"\x7f"
                   "FLAC",
                   5, "FLAC"},
                  {"Speex   ", 8, "Speex"},
                  {"\x80theora", 7, "Theora"}};
    const size_t packet =
        got > kPageHeaderBytes ? kPageHeaderBytes + head[kPageHeaderBytes - 1] : got;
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

// Every link's setup header, checked before anything is decoded: a link the
// decoder accepts may still be one whose decoding ends the process. Empty when
// every link can be decoded. The link tables are those the library filled at open.
// The library's offsets are those of the filtered stream.
std::string UndecodableSetup(OggVorbis_File& vorbisFile, InputFile& file,
                             const OggPageFilter& pages) {
    if (ov_seekable(&vorbisFile) == 0) {
        return CheckVorbisSetup(file, 0, static_cast<int>(vorbisFile.current_serialno));
    }
    for (int link = 0; link < vorbisFile.links; ++link) {
        const std::string fault = CheckVorbisSetup(file, pages.FileOffset(vorbisFile.offsets[link]),
                                                   static_cast<int>(vorbisFile.serialnos[link]));
        if (!fault.empty()) return fault;
    }
    return "";
}

}  // namespace

Velmora_Ogger::Velmora_Ogger() : Velmora_Filer("velmora.ogger.Velmora_Ogger") {
    extensions.push_back("ogg");
    extensions.push_back("oga");
}

Velmora_Ogger::~Velmora_Ogger() { Close(); }

int32_t Velmora_Ogger::Open(const std::string& name) {
    fileName = name;
    failedAtOpen = false;
    file = OpenInput(name);
    try {
        pages = std::make_unique<OggPageFilter>(*file);
    } catch (const std::bad_alloc&) {
        file->Close();
        throw;
    } catch (const std::exception&) {
        file->Close();
        RaiseError(kOpenError + fileName + ": read error");
    }
    // The library does not check every allocation of its header reading either.
    if (!AddressSpaceLeft(kDecoderHeadroomBytes)) {
        file->Close();
        throw std::bad_alloc();
    }
    const int opened =
        ov_open_callbacks(pages.get(), &vorbisFile, nullptr, 0, OggFilteredCallbacks());
    if (opened != 0) {
        // The library leaves the data source to its owner when it refuses it.
        const std::string reason = OpenFailureReason(opened, *file);
        file->Close();
        RaiseError(kOpenError + fileName + ": " + reason);
    }
    decoderOpen = true;
    const std::string setupFault = UndecodableSetup(vorbisFile, *file, *pages);
    if (!setupFault.empty()) RefuseOpen(setupFault);
    // Right after open, decoding a chain would start at its second link. A raw
    // rewind, not a sample seek: the latter lets a damaged chain drive libogg
    // into a negative copy.
    const bool seekable = ov_seekable(&vorbisFile) != 0;
    if (seekable && ov_raw_seek(&vorbisFile, 0) != 0) RefuseOpen("cannot seek to its first sample");
    const vorbis_info* info = ov_info(&vorbisFile, kCurrentLink);
    if (!info) RefuseOpen("no stream information");
    if (info->channels < 1 || info->channels > 2) {
        RefuseOpen(std::to_string(info->channels) + " channels; mono and stereo are played");
    }
    if (info->rate <= 0 || int64_t{info->rate} > int64_t{velmora::platform::kMaxRate}) {
        RefuseOpen("sample rate " + std::to_string(info->rate) + " Hz; up to " +
                   std::to_string(velmora::platform::kMaxRate) + " Hz is played");
    }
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
    rate = static_cast<uint32_t>(info->rate);
    channels = static_cast<uint16_t>(info->channels);
    bitsPerSample = outputBits;
    if (seekable) {
        CountPlayableFrames();
        MakeDecoderReady();
    }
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

// The decoder builds its tables on the first decode, with allocations it does
// not check: a first decode here, on the host thread and after a look at the
// address space left, keeps that off the audio thread and makes a shortage a
// refusal. The rewind within the first link keeps the tables.
void Velmora_Ogger::MakeDecoderReady() {
    if (!AddressSpaceLeft(kDecoderHeadroomBytes)) {
        Close();
        throw std::bad_alloc();
    }
    char scratch[64];
    int link = 0;
    long r = OV_HOLE;
    for (int tries = 0; r == OV_HOLE && tries < kHolesBeforeFirstSamples; ++tries) {
        r = ov_read(&vorbisFile, scratch, sizeof scratch, 0, 2, 1, &link);
    }
    // A stream that cannot be decoded fails its first read, as it would without this.
    if (r < 0) {
        failedAtOpen = true;
        return;
    }
    if (ov_raw_seek(&vorbisFile, 0) != 0) RefuseOpen("cannot seek to its first sample");
}

bool Velmora_Ogger::HasOpenFormat(int link) {
    const vorbis_info* info = ov_info(&vorbisFile, link);
    return info && int64_t{info->rate} == int64_t{rate} && info->channels == int{channels};
}

// The format is fixed at open: a chain plays on only while its links keep it.
void Velmora_Ogger::CountPlayableFrames() {
    playableFrames = 0;
    const long links = ov_streams(&vorbisFile);
    for (int link = 0; link < links; ++link) {
        if (!HasOpenFormat(link)) {
            foreignLink = link;
            return;
        }
        const ogg_int64_t frames = ov_pcm_total(&vorbisFile, link);
        if (frames > 0) {
            playableFrames =
                frames > INT64_MAX - playableFrames ? INT64_MAX : playableFrames + frames;
        }
    }
}

void Velmora_Ogger::EndAtForeignLink() {
    endOfStream = true;
    if (foreignLinkLogged) return;
    foreignLinkLogged = true;
    Log("<%s> link %s differs in rate or channels: the sound ends there", fileName, foreignLink);
}

// Reads stop at the last playable frame, so a link in another format is
// never decoded into a block of the format fixed at open.
int32_t Velmora_Ogger::Read(uint8_t* buffer, int32_t size) {
    if (size <= 0 || !decoderOpen) return 0;
    if (failedAtOpen) {
        endOfStream = true;
        RaiseError(kReadError);
    }
    const int word = bitsPerSample / 8;
    const int isSigned = word == 2 ? 1 : 0;
    const int32_t frame = channels * word;
    int64_t wanted = size - size % frame;
    if (playableFrames >= 0) {
        // A damaged stream may claim nearly 2^63 frames: limit before multiplying.
        const int64_t left = std::max<int64_t>(playableFrames - framePosition, 0);
        wanted = std::min<int64_t>(left, wanted / frame) * frame;
    }
    int32_t total = 0;
    int link = 0;
    while (total < wanted) {
        const long r = ov_read(&vorbisFile, reinterpret_cast<char*>(buffer + total),
                               static_cast<int>(wanted - total), 0, word, isSigned, &link);
        if (r == 0) {
            endOfStream = true;
            break;
        }
        if (r == OV_HOLE) {
            // Pages were lost (damaged, or left out by the filter): decoding
            // goes on after them.
            Log("<%s> has a hole in its data: skipped", fileName);
            continue;
        }
        if (r < 0) {
            endOfStream = true;
            RaiseError(kReadError);
        }
        if (!HasOpenFormat(link)) {
            foreignLink = link;  // a stream that could not be counted ahead
            EndAtForeignLink();
            break;
        }
        total += static_cast<int32_t>(r);
        framePosition += r / frame;
    }
    if (foreignLink >= 0 && playableFrames >= 0 && framePosition >= playableFrames) {
        EndAtForeignLink();
    }
    return total;
}

bool Velmora_Ogger::IsEnd() {
    if (endOfStream) return true;
    return decoderOpen && playableFrames >= 0 && framePosition >= playableFrames;
}

// The target in frames is what a time seek would ask of the decoder; seeking
// by frame keeps the reader's own count exact.
void Velmora_Ogger::Seek(int32_t position, bool /*fromDataStart*/) {
    if (!decoderOpen || failedAtOpen || position < 0) return;
    const int64_t target = int64_t{position} * rate / 1000;
    if (playableFrames >= 0 && target >= playableFrames) return;
    if (pages && pages->Irregular()) {
        SeekByDecoding(target);
        return;
    }
    if (ov_pcm_seek(&vorbisFile, target) != 0) return;
    framePosition = target;
    endOfStream = false;
}

// On a damaged or oddly built stream the library's sample seek can loop for
// ever; a raw rewind and decoding up to the target cannot. The samples are
// the same; the cost grows with the target.
void Velmora_Ogger::SeekByDecoding(int64_t target) {
    if (ov_raw_seek(&vorbisFile, 0) != 0) return;
    framePosition = 0;
    endOfStream = false;
    const int word = bitsPerSample / 8;
    const int frame = channels * word;
    const int64_t chunkFrames = int64_t{sizeof seekScratch} / frame;
    int link = 0;
    while (framePosition < target) {
        const auto want = static_cast<int>(std::min(chunkFrames, target - framePosition) * frame);
        const long r = ov_read(&vorbisFile, seekScratch, want, 0, word, word == 2 ? 1 : 0, &link);
        if (r == OV_HOLE) continue;
        if (r <= 0) {
            endOfStream = true;  // the stream ends before the target
            return;
        }
        framePosition += r / frame;
    }
}

int32_t Velmora_Ogger::Tell() {
    if (!decoderOpen || rate == 0) return 0;
    return TruncateToInt32(static_cast<double>(framePosition * 1000 / rate));
}

// ov_clear closes the file through the data source's close callback.
void Velmora_Ogger::Close() {
    if (!decoderOpen) return;
    ov_clear(&vorbisFile);
    decoderOpen = false;
}

void Velmora_Ogger::CreateSpare() { new Velmora_Ogger(); }

bool Velmora_Ogger::Recognises(const uint8_t* head, size_t size) {
    return size >= 4 && std::memcmp(head, "OggS", 4) == 0;
}

// The frames that will be played: a chain counts up to a link in another format.
int32_t Velmora_Ogger::DurationMs() {
    if (!decoderOpen || playableFrames < 0 || rate == 0) return -1;
    return TruncateToInt32(std::floor(static_cast<double>(playableFrames) * 1000.0 / rate));
}
