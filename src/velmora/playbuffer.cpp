#include "velmora/playbuffer.h"

#include <cstring>
#include <mutex>

#include "velmora/mixer.h"
#include "velmora/sample_limits.h"

namespace vp = velmora::platform;

namespace {
constexpr const char* kClassName = "velmora.playbuffer.Velmora_PlayBuffer";
}

vp::OutputDevice* outputDevice = nullptr;

InstanceList<Velmora_PlayBuffer>& Velmora_PlayBuffer::List() {
    static InstanceList<Velmora_PlayBuffer> list;
    return list;
}

// Linked once its first block is queued: a constructor that throws leaves
// nothing in the list (nor in the device, since Write queues last).
Velmora_PlayBuffer::Velmora_PlayBuffer(Velmora_Mixer* source)
    : Velmora_Object(kClassName), mixer(source) {
    data = NewBuffer(GetOutputBufferSize());
    header.data = data.data();
    header.bufferLength = static_cast<uint32_t>(data.size());
    header.flags = vp::kBlockBeginLoop | vp::kBlockEndLoop;
    header.loops = 1;
    if (outputDevice) (void)outputDevice->Prepare(header);
    Write();
    List().Link(this);
}

Velmora_PlayBuffer::~Velmora_PlayBuffer() { List().Unlink(this); }

bool Velmora_PlayBuffer::IsQueued() const { return (header.flags.load() & vp::kBlockInQueue) != 0; }

void Velmora_PlayBuffer::Write() {
    try {
        std::lock_guard<Velmora_FairLock> guard(engine->EngineLock());
        mixer->Mix();
        mixer->CopyTo(data.data(), static_cast<uint32_t>(data.size()));
    } catch (const std::exception& e) {
        // A pass that fails (out of memory) plays as silence; the block stays
        // in the cycle so the next notice comes.
        Log("%s", e);
        std::memset(data.data(), GetOutputBits() == 8 ? velmora::kMixerZero8 : 0, data.size());
    }
    engine->CountMixedBlock();
    // A refused block stays returned until the next notice finds it.
    if (outputDevice) (void)outputDevice->Write(header);
}
