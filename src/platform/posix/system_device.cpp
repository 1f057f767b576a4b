#include "platform/system_device.h"

#include "platform/device_alsa.h"

namespace velmora::platform {

bool ParseSystemDevice(const std::string& value, DeviceSpec& spec) {
    constexpr size_t kPrefix = 5;  // "alsa:"
    if (value.compare(0, kPrefix, "alsa:") != 0 || value.size() <= kPrefix) return false;
    spec.kind = DeviceKind::Alsa;
    spec.argument = value.substr(kPrefix);
    return true;
}

const char* DeviceForms() { return "default, null, alsa:NAME or offline:PATH"; }

std::unique_ptr<OutputDevice> OpenSystemDevice(const DeviceSpec& spec, const PcmFormat& format,
                                               WindowHandle notify, std::string& error) {
    if (spec.kind == DeviceKind::WaveOut) {
        error = "Unknown device kind";  // the Windows build's own
        return nullptr;
    }
    const std::string name = spec.kind == DeviceKind::Alsa ? spec.argument : "default";
    return OpenAlsaDevice(name, format, notify, error);
}

}  // namespace velmora::platform
