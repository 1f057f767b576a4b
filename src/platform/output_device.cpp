/*
 * Reads a device setting into a kind with an optional argument, and opens the device of that kind.
 * ParseDeviceSpec handles the shared names itself and passes the rest to ParseSystemDevice.
 * OpenOutputDevice checks the format before it switches on the kind. Nothing is kept here between
 * calls: the spec carries the choice from one to the other.
 */
#include "platform/output_device.h"

#include <cstring>

#include "platform/device_null.h"
#include "platform/device_offline.h"
#include "platform/system_device.h"

namespace velmora::platform {
namespace {

// compare clamps its range to the end of the text, so a text shorter than the prefix is simply
// unequal.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The frame size must agree with the other fields: 2 channels of 16 bits need a blockAlign of 4.
// error is written only on failure.
bool CheckFormat(const PcmFormat& format, std::string& error) {
    const uint16_t bits = format.bitsPerSample;
    const bool ok = format.formatTag == 1 && format.channels > 0 && format.samplesPerSec > 0 &&
                    (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
                    format.blockAlign == format.channels * bits / 8;
    if (!ok) {
        error = "Unsupported output format: " + std::to_string(format.samplesPerSec) + " Hz, " +
                std::to_string(format.channels) + " channel(s), " + std::to_string(bits) +
                " bits, " + std::to_string(format.blockAlign) + " bytes a frame";
    }
    return ok;
}

}  // namespace

bool ParseDeviceSpec(const char* text, DeviceSpec& out, std::string& error) {
    const std::string value = text == nullptr ? "" : text;
    // Filled apart from out, so a refused value leaves the caller's spec as it was.
    DeviceSpec spec;
    if (value.empty() || value == "default") {
        spec.kind = DeviceKind::Default;
    } else if (value == "null") {
        spec.kind = DeviceKind::Null;
    } else if (StartsWith(value, "offline:") && value.size() > 8) {
        spec.kind = DeviceKind::Offline;
        // 8 is the length of "offline:", so "offline:a.wav" gives "a.wav"; a bare "offline:" fails
        // the size test and goes on to ParseSystemDevice.
        spec.argument = value.substr(8);
    } else if (!ParseSystemDevice(value, spec)) {
        error = "Unknown VELMORA_DEVICE value '" + value + "' (expected " + DeviceForms() + ")";
        return false;
    }
    out = spec;
    return true;
}

std::unique_ptr<OutputDevice> OpenOutputDevice(const DeviceSpec& spec, const PcmFormat& format,
                                               WindowHandle notify, VirtualClock* clock,
                                               std::string& error) {
    if (!CheckFormat(format, error)) return nullptr;
    switch (spec.kind) {
        case DeviceKind::Default: {
            std::string ignored;  // no sound card: time still runs on the null device
            if (auto device = OpenSystemDevice(spec, format, notify, ignored)) return device;
            return NullDevice::Open(format, notify, error);
        }
        case DeviceKind::Alsa:
        case DeviceKind::Pulse:
        case DeviceKind::WaveOut:
            // Unlike Default, a kind asked for by name has no fallback: its failure goes back to
            // the caller.
            return OpenSystemDevice(spec, format, notify, error);
        case DeviceKind::Null:
            return NullDevice::Open(format, notify, error);
        case DeviceKind::Offline:
            if (clock == nullptr) {
                error = "The offline device needs a virtual clock";
                return nullptr;
            }
            return OfflineDevice::Open(spec.argument, format, notify, *clock, error);
    }
    error = "Unknown device kind";
    return nullptr;
}

std::vector<DeviceEntry> ListOutputDevices() {
    std::vector<DeviceEntry> entries = {
        {"default", DefaultDescription()},
        {"null", "No output: blocks are consumed in real time"},
    };
    ListSystemDevices(entries);
    return entries;
}

}  // namespace velmora::platform
