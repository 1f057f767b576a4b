#include "platform/system_device.h"

#include "platform/win32/device_waveout.h"

namespace velmora::platform {

bool ParseSystemDevice(const std::string& value, DeviceSpec& spec) {
    if (value != "waveout") return false;
    spec.kind = DeviceKind::WaveOut;
    return true;
}

const char* DeviceForms() { return "default, waveout, null or offline:PATH"; }

// The wave mapper is both the default and the one waveOut device there is.
std::unique_ptr<OutputDevice> OpenSystemDevice(const DeviceSpec& spec, const PcmFormat& format,
                                               WindowHandle notify, std::string& error) {
    if (spec.kind == DeviceKind::Alsa || spec.kind == DeviceKind::Pulse) {
        error = "Unknown device kind";  // the POSIX build's own
        return nullptr;
    }
    return OpenWaveOutDevice(format, notify, error);
}

const char* DefaultDescription() { return "The waveform mapper, else no output"; }

// The mapper is the one waveOut device a host can name.
void ListSystemDevices(std::vector<DeviceEntry>& out) {
    out.push_back({"waveout", "The waveform mapper: Windows' default output"});
}

}  // namespace velmora::platform
