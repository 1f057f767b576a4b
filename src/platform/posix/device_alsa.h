#pragma once
// The ALSA backend: one PCM, fed by a device thread of its own. Every ALSA
// call runs on that thread, so the engine's threads never block on the sound
// system. Latency stays near two blocks: a block counts as played once ALSA
// has taken all of it and about one period at most waits in the ring.
// Underruns are recovered and counted; when the device goes away the blocks
// are paced in real time without output and the PCM is opened again, soon at
// first and then every two seconds at most, until it is back.

#include <memory>
#include <string>

#include "platform/output_device.h"

namespace velmora::platform {

// Opens the PCM called name ("default", "hw:0", "null", ...). Null with a
// message such as "Cannot open ALSA device 'NAME': <reason>" on failure.
std::unique_ptr<OutputDevice> OpenAlsaDevice(const std::string& name, const PcmFormat& format,
                                             WindowHandle notify, std::string& error);

}  // namespace velmora::platform
