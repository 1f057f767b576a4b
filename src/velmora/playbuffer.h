#pragma once
// One block of output handed to the device. Two of them cycle: while the
// device plays one, the other waits in its queue; a returned block is mixed
// anew and queued again. Audio thread only, but for the release at shutdown.

#include <cstdint>
#include <vector>

#include "platform/output_device.h"
#include "velmora/core.h"
#include "velmora/linklist.h"

class Velmora_Mixer;

// The open output device, process-wide. Set by the engine when it opens the
// device and cleared when it closes it; the engine owns it.
extern velmora::platform::OutputDevice* outputDevice;

class Velmora_PlayBuffer : public Velmora_Object, public InstanceLinks<Velmora_PlayBuffer> {
public:
    static InstanceList<Velmora_PlayBuffer>& List();

    // Fills the block and queues it before returning.
    explicit Velmora_PlayBuffer(Velmora_Mixer* mixer);
    ~Velmora_PlayBuffer() override;

    virtual bool IsQueued() const;
    // Mixes the next block under the engine lock, then queues it.
    virtual void Write();
    virtual velmora::platform::BlockHeader* GetHeader() { return &header; }

private:
    velmora::platform::BlockHeader header;  // flags written by the device while queued
    std::vector<uint8_t> data;              // read by the device while queued
    Velmora_Mixer* mixer;                   // not owned
};
