/*
 * Turns a device setting into a DeviceSpec, opens the output that a spec describes, and lists the
 * names a host can choose from. ParseSystemDevice splits the text into a kind and an argument, and
 * OpenSystemDevice picks the PulseAudio or ALSA opener by that kind. Listed PCMs carry the "alsa:"
 * prefix, so their names parse back through the same path.
 */
#include "platform/system_device.h"

#include <alsa/asoundlib.h>

#include <cstdlib>

#include "platform/device_alsa.h"
#include "platform/posix/device_pulse.h"

namespace velmora::platform {
namespace {

// "PREFIX:ARGUMENT" with a non-empty argument.
bool Prefixed(const std::string& value, const std::string& prefix, std::string& argument) {
    // The size test comes first and refuses a bare prefix: "alsa:" has 5 characters, no more than
    // the prefix, while "alsa:hw" gives "hw".
    if (value.size() <= prefix.size() || value.compare(0, prefix.size(), prefix) != 0) return false;
    argument = value.substr(prefix.size());
    return true;
}

// ALSA's description of a PCM, on one line.
std::string OneLine(std::string text) {
    // Searching again from the same position is enough, because the inserted " / " holds no
    // newline: "Card\nFront" becomes "Card / Front".
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
        text.replace(at, 1, " / ");
    }
    return text;
}

// The playback PCMs ALSA's configuration and cards name.
void ListAlsaPcms(std::vector<DeviceEntry>& out) {
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return;
    for (void** hint = hints; *hint != nullptr; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* description = snd_device_name_get_hint(*hint, "DESC");
        char* direction = snd_device_name_get_hint(*hint, "IOID");
        // ALSA gives no IOID for a PCM that works in both directions, so null counts as playback;
        // only "Input" entries drop out.
        const bool playback = direction == nullptr || std::string(direction) == "Output";
        if (name != nullptr && playback) {
            out.push_back({std::string("alsa:") + name, OneLine(description ? description : "")});
        }
        // The hint strings are malloc'd copies owned by the caller, and free accepts the null of
        // an absent one.
        std::free(name);
        std::free(description);
        std::free(direction);
    }
    snd_device_name_free_hint(hints);
}

}  // namespace

// An unrecognised value leaves spec untouched.
bool ParseSystemDevice(const std::string& value, DeviceSpec& spec) {
    std::string argument;
    if (value == "pulse") {
        spec.kind = DeviceKind::Pulse;
    } else if (Prefixed(value, "pulse:", argument)) {
        spec.kind = DeviceKind::Pulse;
    } else if (Prefixed(value, "alsa:", argument)) {
        spec.kind = DeviceKind::Alsa;
    } else {
        return false;
    }
    // Assigned for plain "pulse" too, where it is empty, so an argument left from earlier use of
    // spec cannot survive.
    spec.argument = argument;
    return true;
}

const char* DeviceForms() { return "default, null, pulse, pulse:SINK, alsa:NAME or offline:PATH"; }

const char* DefaultDescription() {
    return "The sound server's default sink when a server answers, else ALSA's default PCM, "
           "else no output";
}

// The default is the sound server's default sink when a server answers, else
// ALSA's default PCM: where no server runs, that is what it always was.
std::unique_ptr<OutputDevice> OpenSystemDevice(const DeviceSpec& spec, const PcmFormat& format,
                                               WindowHandle notify, std::string& error) {
    switch (spec.kind) {
        case DeviceKind::Pulse:
            return OpenPulseDevice(spec.argument, format, notify, error);
        case DeviceKind::Alsa:
            return OpenAlsaDevice(spec.argument, format, notify, error);
        case DeviceKind::Default: {
            // The sound server's failure text stays in this local; when both attempts fail, the
            // caller sees only what the ALSA attempt reports.
            std::string noServer;
            if (auto device = OpenPulseDevice("", format, notify, noServer)) return device;
            return OpenAlsaDevice("default", format, notify, error);
        }
        default:
            error = "Unknown device kind";  // the Windows build's own
            return nullptr;
    }
}

void ListSystemDevices(std::vector<DeviceEntry>& out) {
    // Entries are appended to what out already holds, sinks ahead of PCMs.
    for (DeviceEntry& sink : ListPulseSinks()) out.push_back(std::move(sink));
    ListAlsaPcms(out);
}

}  // namespace velmora::platform
