#include "platform/system_devices.h"

#include "platform/posix/device_alsa.h"

namespace velmora::platform {
namespace {

std::unique_ptr<OutputDevice> OpenAlsa(const std::string& name, const PcmFormat& format,
                                       WindowHandle notify, VirtualClock*, std::string& error) {
    return OpenAlsaDevice(name, format, notify, error);
}

}  // namespace

std::vector<DeviceRow> SystemDeviceRows() {
    return {{"alsa:", "alsa:NAME", true, false, &OpenAlsa}};
}

std::unique_ptr<OutputDevice> OpenSystemDefault(const PcmFormat& format, WindowHandle notify,
                                                std::string& error) {
    return OpenAlsaDevice("default", format, notify, error);
}

}  // namespace velmora::platform
