#include "velmora/filer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "velmora/fx/fx.h"
#include "velmora/high/highvoice.h"
#include "velmora/readers/decoded_stream.h"

namespace {

// Numbers every source at construction; never reset while the library is loaded.
std::atomic<int32_t> idCounter{0};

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

void Velmora_Filer::SetPan(float value) {
    pan = value;
    panFactors = PanFactors(value, channels, GetOutputChannels());
    NoteShaped();
}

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

void Velmora_Filer::PostEnd(int32_t reason) {
    if (engine) engine->PostEvent(kEventSoundEnded, id, reason);
}

bool Velmora_Filer::AfterBlock() {
    if (releaseRequested) {
        PostEnd(kEndStopped);
        delete this;
        return true;
    }
    if (currentLoop >= 0) {
        const LoopInfo loop = loops[static_cast<size_t>(currentLoop)];
        // At the end of the data an end beyond it can no longer be reached:
        // the loop jumps there as a loop to the end would.
        const bool atEnd = IsEnd();
        if (loop.loopEnd == VLW_LOOP_TO_END ? !atEnd : !atEnd && Tell() < loop.loopEnd) {
            return false;
        }
        // A jump that leaves the source at its end plays nothing (a start past
        // the data, a file that can no longer be sought): the sound ends.
        if (JumpBack()) return false;
        PostEnd(kEndFinished);
        Close();
        delete this;
        return true;
    }
    if (!IsEnd()) return false;
    PostEnd(kEndFinished);
    Close();
    delete this;
    return true;
}

bool Velmora_Filer::JumpBack() {
    const LoopInfo loop = loops[static_cast<size_t>(currentLoop)];
    Seek(loop.loopStart, true);
    if (IsEnd()) return false;
    PostLoopJump(loop);
    if (loop.loopCount == VLW_LOOP_FOREVER) return true;
    if (++loopRepeats < loop.loopCount) return true;
    if (currentLoopIndex == static_cast<int32_t>(loops.size()) - 1) {
        currentLoop = -1;
        return true;
    }
    currentLoop = ++currentLoopIndex;
    loopRepeats = 0;
    return true;
}

// Jumps left after this one: 0 and 1 both mean once; -1 for endless.
void Velmora_Filer::PostLoopJump(const LoopInfo& loop) {
    if (!engine) return;
    const int32_t left = loop.loopCount == VLW_LOOP_FOREVER
                             ? -1
                             : std::max(0, std::max(loop.loopCount, 1) - loopRepeats - 1);
    engine->PostEvent(kEventLoopJumped, id, left);
}

namespace {

// The first frame at which a position in whole milliseconds reaches ms.
int64_t LoopEndFrame(int32_t ms, uint32_t rate) { return (int64_t{ms} * rate + 999) / 1000; }

}  // namespace

bool Velmora_Filer::AtLoopEnd() {
    if (currentLoop < 0) return false;
    const LoopInfo& loop = loops[static_cast<size_t>(currentLoop)];
    if (loop.loopEnd == VLW_LOOP_TO_END) return false;
    const int64_t position = TellFrames();
    return position >= 0 && position >= LoopEndFrame(loop.loopEnd, rate);
}

int32_t Velmora_Filer::BytesToLoopEnd(int32_t size) {
    if (currentLoop < 0) return size;
    const LoopInfo& loop = loops[static_cast<size_t>(currentLoop)];
    const int64_t position = TellFrames();
    if (loop.loopEnd == VLW_LOOP_TO_END || position < 0) return size;
    const int64_t frameBytes = std::max<int64_t>(1, GetFrameBytes());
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

const uint8_t* Velmora_Filer::ReadLoopingView(uint8_t* buffer, int32_t size, int32_t& got) {
    got = 0;
    if (size > 0 && !AtLoopEnd() && BytesToLoopEnd(size) == size) {
        const uint8_t* view = ReadView(size, got);
        // All asked for, or a short read with no loop to take at the end of the data.
        if (view && (got == size || currentLoop < 0)) return view;
        if (view && got > 0) std::memcpy(buffer, view, static_cast<size_t>(got));
    }
    got += ReadLooping(buffer + got, size - got);
    return buffer;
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

void Velmora_Filer::ComputeBytesPerSecond() { bytesPerSecond = rate * GetFrameBytes(); }

int32_t Velmora_Filer::AlignToFrame(int32_t count) const {
    const auto frame = static_cast<int32_t>(GetFrameBytes());
    if (frame <= 1) return count;
    const int32_t r = count % frame;
    if (r == 0) return count;
    // Negative counts round toward zero, which is up as well.
    const int64_t aligned = r > 0 ? int64_t{count} + frame - r : int64_t{count} - r;
    return aligned > std::numeric_limits<int32_t>::max() ? count - r
                                                         : static_cast<int32_t>(aligned);
}

std::unique_ptr<InputFile> Velmora_Filer::OpenInput(const std::string& name) {
    if (pendingImage) return std::make_unique<InputFile>(std::move(pendingImage));
    return std::make_unique<InputFile>(name);
}

float BytesPerMillisecond(uint32_t rate, uint16_t channels, uint16_t bitsPerSample) {
    return static_cast<float>(static_cast<double>(rate) *
                              velmora::platform::FrameBytes(channels, bitsPerSample) / 1000.0);
}
int32_t TruncateToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483649.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}
