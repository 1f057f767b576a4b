#pragma once
// The system's own output devices, which each system's folder provides
// (posix/: ALSA; win32/: the waveform device): their rows of the device table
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

}  // namespace velmora::platform
