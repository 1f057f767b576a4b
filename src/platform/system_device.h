#pragma once
// The system's own sound output, which each platform provides: ALSA on POSIX
// systems, the waveform device on Windows. The shared device table asks it
// for what only the system knows.

#include <memory>
#include <string>
#include <vector>

#include "platform/output_device.h"

namespace velmora::platform {

// True, with spec filled in, when value names a device of the system
// ("pulse", "pulse:SINK", "alsa:NAME"; "waveout").
bool ParseSystemDevice(const std::string& value, DeviceSpec& spec);
// Every form a VELMORA_DEVICE value may take, for the message of an unknown one.
const char* DeviceForms();
// The system's default device (kind Default) or the one spec names.
std::unique_ptr<OutputDevice> OpenSystemDevice(const DeviceSpec& spec, const PcmFormat& format,
                                               WindowHandle notify, std::string& error);
// What "default" opens, in the order tried.
const char* DefaultDescription();
// Adds the system's devices a host may name, with their descriptions.
void ListSystemDevices(std::vector<DeviceEntry>& out);

}  // namespace velmora::platform
