#include "platform/system_devices.h"

#include "platform/win32/device_wasapi.h"
#include "platform/win32/device_waveout.h"

namespace velmora::platform {
namespace {

std::unique_ptr<OutputDevice> OpenWaveOut(const std::string&, const PcmFormat& format,
                                          WindowHandle notify, VirtualClock*, std::string& error) {
    return OpenWaveOutDevice(format, notify, error);
}

// "wasapi" (no argument) follows the default endpoint; "wasapi:ID" names one.
std::unique_ptr<OutputDevice> OpenWasapi(const std::string& id, const PcmFormat& format,
                                         WindowHandle notify, VirtualClock*, std::string& error) {
    return OpenWasapiDevice(id, format, notify, error);
}

}  // namespace

std::vector<DeviceRow> SystemDeviceRows() {
    return {{"waveout", "waveout", false, false, &OpenWaveOut},
            {"wasapi", "wasapi", false, false, &OpenWasapi},
            {"wasapi:", "wasapi:ID", true, false, &OpenWasapi}};
}

// The wave mapper stays the default: it is what hosts were written against
// (it takes any PCM format the engine makes, on every Windows), and WASAPI is
// there for the host that names it.
std::unique_ptr<OutputDevice> OpenSystemDefault(const PcmFormat& format, WindowHandle notify,
                                                std::string& error) {
    return OpenWaveOutDevice(format, notify, error);
}

const char* DefaultDescription() { return "The waveform mapper, else no output"; }

const char* DefaultOrder() { return "the waveform mapper, null"; }

// The mapper, then the WASAPI endpoints.
void ListSystemDevices(std::vector<DeviceEntry>& out) {
    out.push_back({"waveout", "The waveform mapper: Windows' default output"});
    for (DeviceEntry& entry : ListWasapiEndpoints()) out.push_back(std::move(entry));
}

}  // namespace velmora::platform
