#pragma once
// The Windows audio session output (WASAPI), shared mode and event-driven: a
// device thread of its own, with COM for itself, writes each block into the
// endpoint's buffer as the audio engine makes room, with about one block
// held there. Without an endpoint named it plays on the default one and
// moves when the user changes the default. When the endpoint is invalidated
// (unplugged, disabled, the audio service gone), the blocks are paced in real
// time without output and the endpoint is opened again, soon at first and
// then every two seconds at most, until it plays again.

#include <memory>
#include <string>
#include <vector>

#include "platform/device_table.h"

namespace velmora::platform {

// Opens the endpoint with id ("" for the default render endpoint), checking
// that it takes the format (the shared-mode engine converts rate and channels
// where it must). Null with a message "Cannot open WASAPI device 'wasapi:ID':
// <reason>" when there is no such active render endpoint or it refuses.
std::unique_ptr<OutputDevice> OpenWasapiDevice(const std::string& id, const PcmFormat& format,
                                               WindowHandle notify, std::string& error);

// "wasapi" (the default endpoint) and every active render endpoint as
// "wasapi:ID" with its friendly name, or nothing when the system has none.
// Runs on a thread of its own, so the caller's COM state is left alone.
std::vector<DeviceEntry> ListWasapiEndpoints();

}  // namespace velmora::platform
