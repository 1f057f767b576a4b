/*
 * Supplies the system's rows for a device table, opens the default output and lists the devices by
 * name. Each row pairs a setting's text with an opener, and the two openers here adapt the
 * PulseAudio and ALSA functions to the signature the table uses. The default bypasses the rows and
 * calls those functions directly, trying one after the other.
 */
#include "platform/system_devices.h"

#include <alsa/asoundlib.h>

#include <cstdlib>

#include "platform/posix/device_alsa.h"
#include "platform/posix/device_pulse.h"

namespace velmora::platform {
namespace {

// The unnamed VirtualClock pointer is there to fit the row's function type; this device ignores
// it.
std::unique_ptr<OutputDevice> OpenAlsa(const std::string& name, const PcmFormat& format,
                                       WindowHandle notify, VirtualClock*, std::string& error) {
    return OpenAlsaDevice(name, format, notify, error);
}

// "pulse" (argument "") follows the server's default sink; "pulse:SINK" names one.
std::unique_ptr<OutputDevice> OpenPulse(const std::string& sink, const PcmFormat& format,
                                        WindowHandle notify, VirtualClock*, std::string& error) {
    return OpenPulseDevice(sink, format, notify, error);
}

// ALSA's description of a PCM, on one line.
std::string OneLine(std::string text) {
    // Each newline grows the text by two characters, so the search resumes at the replaced spot:
    // "A\nB\nC" ends as "A / B / C".
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
        text.replace(at, 1, " / ");
    }
    return text;
}

// The playback PCMs ALSA's configuration and cards name.
void ListAlsaPcms(std::vector<DeviceEntry>& out) {
    void** hints = nullptr;
    // A failed query adds nothing and is not reported, so the list may simply lack PCMs.
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return;
    for (void** hint = hints; *hint != nullptr; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* description = snd_device_name_get_hint(*hint, "DESC");
        char* direction = snd_device_name_get_hint(*hint, "IOID");
        // A missing IOID means the PCM does both input and output, so it is kept along with
        // "Output".
        const bool playback = direction == nullptr || std::string(direction) == "Output";
        if (name != nullptr && playback) {
            // The prefix matches the "alsa:" row below, so a listed name can be used as a setting
            // as it stands. A missing description becomes empty text.
            out.push_back({std::string("alsa:") + name, OneLine(description ? description : "")});
        }
        std::free(name);
        std::free(description);
        std::free(direction);
    }
    // Frees the hint array itself; the strings taken from it were separate copies, freed in the
    // loop.
    snd_device_name_free_hint(hints);
}

}  // namespace

std::vector<DeviceRow> SystemDeviceRows() {
    // Plain "pulse" and "pulse:" are separate rows sharing one opener, which tells them apart by
    // the argument alone.
    return {{"pulse", "pulse", false, false, &OpenPulse},
            {"pulse:", "pulse:SINK", true, false, &OpenPulse},
            {"alsa:", "alsa:NAME", true, false, &OpenAlsa}};
}

// The sound server's default sink when a server answers, else ALSA's default
// PCM: where no server runs, the default is what it always was.
std::unique_ptr<OutputDevice> OpenSystemDefault(const PcmFormat& format, WindowHandle notify,
                                                std::string& error) {
    std::string noServer;
    // An empty sink name asks for the server's default. Its error goes to noServer and is dropped,
    // so a fallback that succeeds leaves no message from this attempt in error.
    if (auto device = OpenPulseDevice("", format, notify, noServer)) return device;
    return OpenAlsaDevice("default", format, notify, error);
}

const char* DefaultDescription() {
    return "The sound server's default sink when a server answers, else ALSA's default PCM, "
           "else no output";
}

const char* DefaultOrder() { return "the sound server, ALSA's default, null"; }

void ListSystemDevices(std::vector<DeviceEntry>& out) {
    for (DeviceEntry& sink : ListPulseSinks()) out.push_back(std::move(sink));
    ListAlsaPcms(out);
}

}  // namespace velmora::platform
