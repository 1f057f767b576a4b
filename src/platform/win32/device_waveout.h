#pragma once
// The Windows waveform output device on the wave mapper. winmm itself posts
// MM_WOM_OPEN, MM_WOM_DONE and MM_WOM_CLOSE to the window the device is opened
// with; the engine's block headers are handed to it as they are.

#include <memory>
#include <string>

#include "platform/output_device.h"

namespace velmora::platform {

// Null with a message such as "Cannot open the waveOut device: <reason>".
std::unique_ptr<OutputDevice> OpenWaveOutDevice(const PcmFormat& format, WindowHandle notify,
                                                std::string& error);

}  // namespace velmora::platform
