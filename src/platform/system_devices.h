#pragma once
// The system's own output devices, which each system's folder provides
// (posix/: the sound server and ALSA; win32/: the waveform device): their rows of the device table
// and the one the "default" setting opens.

#include <memory>
#include <string>
#include <vector>

#include "platform/device_table.h"

namespace velmora::platform {

// Rows placed after "default" and before the shared null and offline rows.
std::vector<DeviceRow> SystemDeviceRows();
// The system's default output; null with a message when there is none.
std::unique_ptr<OutputDevice> OpenSystemDefault(const PcmFormat& format, WindowHandle notify,
                                                std::string& error);
// What "default" opens, in the order tried.
const char* DefaultDescription();
// The same order in short, for the log line naming the default's choice.
const char* DefaultOrder();
// Adds the system's devices a host may name, with their descriptions.
void ListSystemDevices(std::vector<DeviceEntry>& out);

}  // namespace velmora::platform
