#include "velmora/filer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/fx/fx.h"
#include "velmora/highvoice.h"
#include "velmora/ogger.h"
#include "velmora/readers/decoded_stream.h"
#include "velmora/waver.h"
#ifdef VELMORA_HAVE_DECODERS
#include "velmora/readers/flacer.h"
#include "velmora/readers/mp3er.h"
#include "velmora/readers/opuser.h"
#endif

namespace {

// Numbers every source at construction; never reset while the library is loaded.
std::atomic<int32_t> idCounter{0};

std::unique_lock<Velmora_FairLock> LockIfAny(Velmora_FairLock* engineLock) {
    return engineLock ? std::unique_lock<Velmora_FairLock>(*engineLock)
                      : std::unique_lock<Velmora_FairLock>();
}

}  // namespace

InstanceList<Velmora_Filer>& Velmora_Filer::List() {
    static InstanceList<Velmora_Filer> list;
    return list;
}

Velmora_Filer::Velmora_Filer(const char* className) : Velmora_Object(className) {
    List().Link(this);
    id = ++idCounter;
}

// The readers close their own files and decoders first; Close is pure here.
Velmora_Filer::~Velmora_Filer() {
    Velmora_Fx::ReleaseEffectsOf(this);
    List().Unlink(this);
}

// A NaN gain is stored as silence too, so the mixer never scales by it.
void Velmora_Filer::SetVolume(float v) { volume = v >= 0.0f ? v : 0.0f; }

void Velmora_Filer::LogFormat() const {
    Log("<%s> rate: %s, channels: %s, unitbits: %s", fileName, rate, channels, bitsPerSample);
}

// The newest loop is the one in force, from its first jump on.
int32_t Velmora_Filer::AddLoopInfo(const LoopInfo& loop) {
    loops.push_back(loop);
    currentLoopIndex = static_cast<int32_t>(loops.size()) - 1;
    currentLoop = currentLoopIndex;
    loopRepeats = 0;
    return static_cast<int32_t>(loops.size());
}

void Velmora_Filer::AfterBlock() {
    if (releaseRequested) {
        delete this;
        return;
    }
    if (currentLoop >= 0) {
        const LoopInfo loop = loops[static_cast<size_t>(currentLoop)];
        // At the end of the data an end beyond it can no longer be reached:
        // the loop jumps there as a loop to the end would.
        const bool atEnd = IsEnd();
        if (loop.loopEnd == kLoopAtEnd ? !atEnd : !atEnd && Tell() < loop.loopEnd) return;
        // A jump that leaves the source at its end plays nothing (a start past
        // the data, a file that can no longer be sought): the sound ends.
        if (!JumpBack()) {
            Close();
            delete this;
        }
        return;
    }
    if (IsEnd()) {
        Close();
        delete this;
    }
}

bool Velmora_Filer::JumpBack() {
    const LoopInfo loop = loops[static_cast<size_t>(currentLoop)];
    Seek(loop.loopStart, true);
    if (IsEnd()) return false;
    if (loop.loopCount == kLoopForever) return true;
    if (++loopRepeats < loop.loopCount) return true;
    if (currentLoopIndex == static_cast<int32_t>(loops.size()) - 1) {
        currentLoop = -1;
        return true;
    }
    currentLoop = ++currentLoopIndex;
    loopRepeats = 0;
    return true;
}

namespace {

// The first frame at which a position in whole milliseconds reaches ms.
int64_t LoopEndFrame(int32_t ms, uint32_t rate) { return (int64_t{ms} * rate + 999) / 1000; }

}  // namespace

bool Velmora_Filer::AtLoopEnd() {
    if (currentLoop < 0) return false;
    const LoopInfo& loop = loops[static_cast<size_t>(currentLoop)];
    if (loop.loopEnd == kLoopAtEnd) return false;
    const int64_t position = TellFrames();
    return position >= 0 && position >= LoopEndFrame(loop.loopEnd, rate);
}

int32_t Velmora_Filer::BytesToLoopEnd(int32_t size) {
    if (currentLoop < 0) return size;
    const LoopInfo& loop = loops[static_cast<size_t>(currentLoop)];
    const int64_t position = TellFrames();
    if (loop.loopEnd == kLoopAtEnd || position < 0) return size;
    const int64_t frameBytes = std::max(1, (channels * bitsPerSample) / 8);
    const int64_t left = (LoopEndFrame(loop.loopEnd, rate) - position) * frameBytes;
    return static_cast<int32_t>(std::clamp<int64_t>(left, 0, size));
}

int32_t Velmora_Filer::ReadLooping(uint8_t* buffer, int32_t size) {
    int32_t done = 0;
    // Jumps that deliver nothing (a loop of no length) end the read, so it never spins.
    int emptyJumps = 0;
    while (done < size && emptyJumps < 2) {
        if (AtLoopEnd()) {
            if (!JumpBack()) break;
            ++emptyJumps;
            continue;
        }
        const int32_t limit = BytesToLoopEnd(size - done);
        const int32_t got = std::max(0, Read(buffer + done, limit));
        done += got;
        if (got > 0) emptyJumps = 0;
        if (got == limit) continue;
        // The data ended: a loop in force jumps there, whatever its end, as AfterBlock does.
        if (currentLoop < 0 || !IsEnd() || !JumpBack()) break;
        ++emptyJumps;
    }
    return done;
}

void Velmora_Filer::TakeFormatOf(const DecodedStream& stream) {
    rate = stream.Rate();
    channels = stream.Channels();
    bitsPerSample = stream.Bits();
    ComputeBytesPerSecond();
    LogFormat();
    ready.store(true, std::memory_order_release);
}

void Velmora_Filer::SetHighVoice(std::unique_ptr<Velmora_HighVoice> voice) {
    highVoice = std::move(voice);
}

void Velmora_Filer::ComputeBytesPerSecond() {
    bytesPerSecond = (uint32_t{rate} * channels * bitsPerSample) / 8u;
}

int32_t Velmora_Filer::AlignToFrame(int32_t count) const {
    const int32_t frame = (channels * bitsPerSample) / 8;
    if (frame <= 1) return count;
    const int32_t r = count % frame;
    if (r == 0) return count;
    // Negative counts round toward zero, which is up as well.
    const int64_t aligned = r > 0 ? int64_t{count} + frame - r : int64_t{count} - r;
    return aligned > std::numeric_limits<int32_t>::max() ? count - r
                                                         : static_cast<int32_t>(aligned);
}

std::string GetExtension(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    std::string ext = dot == std::string::npos ? fileName : fileName.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    }
    return ext;
}

std::string NoReaderMessage(const std::string& fileName) {
    const std::string what = fileName.find('.') == std::string::npos ||
                                     GetExtension(fileName).find('/') != std::string::npos
                                 ? "files without an extension"
                                 : "'." + GetExtension(fileName) + "' files";
#ifdef VELMORA_HAVE_DECODERS
    return "No reader for " + what + " (WAVE, Ogg Vorbis, Opus, FLAC and MP3 are played)";
#else
    return "No reader for " + what + " (WAVE and Ogg Vorbis are played)";
#endif
}

namespace {

// Readers made on first use rather than at load and at each engine start, so
// the ids of the sounds of the first two kinds stay as they always were.
struct LateReader {
    const char* extension;
    void (*make)();
};

const LateReader kLateReaders[] = {
#ifdef VELMORA_HAVE_DECODERS
    {"flac", [] { new Velmora_Flacer(); }},
    {"opus", [] { new Velmora_Opuser(); }},
    {"mp3", [] { new Velmora_Mp3er(); }},
#endif
    {nullptr, nullptr},
};

bool HasFreeReaderFor(const std::string& ext) {
    return Velmora_Filer::List().Find([&ext](const Velmora_Filer& source) {
        if (source.IsOpening() || source.IsOpen()) return false;
        const auto& list = source.Extensions();
        return std::find(list.begin(), list.end(), ext) != list.end();
    }) != nullptr;
}

// Makes the free reader of a late kind the first time its extension is asked for.
void MakeLateReaderFor(const std::string& ext) {
    for (const LateReader& row : kLateReaders) {
        if (row.extension && ext == row.extension && !HasFreeReaderFor(ext)) row.make();
    }
}

}  // namespace

Velmora_Filer* SelectReader(const std::string& fileName) {
    const std::string ext = GetExtension(fileName);
    MakeLateReaderFor(ext);
    for (Velmora_Filer* source : Velmora_Filer::List().Snapshot()) {
        // An opening reader's file is its opener's; it is taken in any case.
        if (source->IsOpening() || source->IsOpen()) continue;
        for (const std::string& e : source->Extensions()) {
            source->Log(" F.Extension is: %s", e);
            if (ext != e) continue;
            source->Log(" Specified Filer is: %s", source->ClassName());
            // The spare first: if it cannot be made, the reader stays free.
            source->CreateSpare();
            source->SetOpening(true);
            return source;
        }
    }
    return nullptr;
}

Velmora_Filer* FindSource(int32_t id) {
    return Velmora_Filer::List().Find([id](const Velmora_Filer& source) {
        return !source.IsOpening() && source.IsOpen() && source.GetId() == id;
    });
}

void OpenTakenReader(Velmora_Filer* reader, const std::string& name, Velmora_FairLock* engineLock,
                     const std::function<void(Velmora_Filer&)>& publish) {
    try {
        reader->Open(name);
    } catch (...) {
        const bool holdsFile = reader->IsOpen();
        std::unique_lock<Velmora_FairLock> guard = LockIfAny(engineLock);
        if (holdsFile) {
            delete reader;
        } else {
            reader->SetOpening(false);
        }
        throw;
    }
    std::unique_lock<Velmora_FairLock> guard = LockIfAny(engineLock);
    if (publish) publish(*reader);
    reader->SetOpening(false);
}

int32_t TruncateToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483649.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

void RegisterReaders() {
    new Velmora_Ogger();
    new Velmora_Waver();
}
