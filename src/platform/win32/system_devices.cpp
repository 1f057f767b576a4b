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

}  // namespace velmora::platform
