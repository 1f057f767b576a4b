#include "platform/system_devices.h"

#include "platform/win32/device_waveout.h"

namespace velmora::platform {
namespace {

std::unique_ptr<OutputDevice> OpenWaveOut(const std::string&, const PcmFormat& format,
                                          WindowHandle notify, VirtualClock*, std::string& error) {
    return OpenWaveOutDevice(format, notify, error);
}

}  // namespace

std::vector<DeviceRow> SystemDeviceRows() {
    return {{"waveout", "waveout", false, false, &OpenWaveOut}};
}

// The wave mapper is both the default and the one waveOut device there is.
std::unique_ptr<OutputDevice> OpenSystemDefault(const PcmFormat& format, WindowHandle notify,
                                                std::string& error) {
    return OpenWaveOutDevice(format, notify, error);
}

const char* DefaultDescription() { return "The waveform mapper, else no output"; }

const char* DefaultOrder() { return "the waveform mapper, null"; }

// The mapper is the one waveOut device a host can name.
void ListSystemDevices(std::vector<DeviceEntry>& out) {
    out.push_back({"waveout", "The waveform mapper: Windows' default output"});
}

}  // namespace velmora::platform
