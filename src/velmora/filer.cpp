#include "velmora/filer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/fx/fx.h"
#include "velmora/highvoice.h"
#include "velmora/ogger.h"
#include "velmora/waver.h"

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

namespace {

constexpr const char* kPlayedFormats = " (WAVE and Ogg Vorbis are played)";

// Takes the newest free reader that accepts, as SelectReader describes.
Velmora_Filer* TakeReader(const std::function<bool(Velmora_Filer&)>& accepts) {
    for (Velmora_Filer* source : Velmora_Filer::List().Snapshot()) {
        // An opening reader's file is its opener's; it is taken in any case.
        if (source->IsOpening() || source->IsOpen()) continue;
        if (!accepts(*source)) continue;
        source->Log(" Specified Filer is: %s", source->ClassName());
        // The spare first: if it cannot be made, the reader stays free.
        source->CreateSpare();
        source->SetOpening(true);
        return source;
    }
    return nullptr;
}

}  // namespace

std::string NoReaderMessage(const std::string& fileName) {
    const std::string what = fileName.find('.') == std::string::npos ||
                                     GetExtension(fileName).find('/') != std::string::npos
                                 ? "files without an extension"
                                 : "'." + GetExtension(fileName) + "' files";
    return "No reader for " + what + kPlayedFormats;
}

std::string NoReaderForImageMessage() {
    return std::string("No reader recognises the data") + kPlayedFormats;
}

Velmora_Filer* SelectReader(const std::string& fileName) {
    const std::string ext = GetExtension(fileName);
    return TakeReader([&ext](Velmora_Filer& source) {
        for (const std::string& e : source.Extensions()) {
            source.Log(" F.Extension is: %s", e);
            if (ext == e) return true;
        }
        return false;
    });
}

Velmora_Filer* SelectReaderForImage(const uint8_t* head, size_t size) {
    return TakeReader(
        [head, size](Velmora_Filer& source) { return source.Recognises(head, size); });
}

std::unique_ptr<InputFile> Velmora_Filer::OpenInput(const std::string& name) {
    if (pendingImage) return std::make_unique<InputFile>(std::move(pendingImage));
    return std::make_unique<InputFile>(name);
}

float BytesPerMillisecond(uint32_t rate, uint16_t channels, uint16_t bitsPerSample) {
    return static_cast<float>(static_cast<double>(rate) * channels * bitsPerSample / 8000.0);
}

Velmora_Filer* FindSource(int32_t id) {
    return Velmora_Filer::List().Find([id](const Velmora_Filer& source) {
        return !source.IsOpening() && source.IsOpen() && source.GetId() == id;
    });
}

void OpenTakenReaderUnpublished(Velmora_Filer* reader, const std::string& name,
                                Velmora_FairLock* engineLock) {
    try {
        reader->Open(name);
    } catch (...) {
        const bool holdsFile = reader->IsOpen();
        std::unique_lock<Velmora_FairLock> guard = LockIfAny(engineLock);
        if (holdsFile) {
            delete reader;
        } else {
            reader->SetImage(nullptr);  // a free reader keeps no image for its next file
            reader->SetOpening(false);
        }
        throw;
    }
}

void OpenTakenReader(Velmora_Filer* reader, const std::string& name, Velmora_FairLock* engineLock,
                     const std::function<void(Velmora_Filer&)>& publish) {
    OpenTakenReaderUnpublished(reader, name, engineLock);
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
