#include "status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vlwplay {
namespace {

constexpr double kMeterFloorDb = -60.0;
constexpr int kMeterWidth = 12;

const char* StateName(SoundState state) {
    switch (state) {
        case SoundState::Waiting:
            return "wait";
        case SoundState::Playing:
            return "play";
        case SoundState::Paused:
            return "pause";
        case SoundState::Ended:
            return "end";
    }
    return "";
}

}  // namespace

std::string FormatTime(double milliseconds) {
    const auto centis = static_cast<long long>(std::max(0.0, milliseconds) / 10.0);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", centis / 6000, centis / 100 % 60,
                  centis % 100);
    return text;
}

std::string FormatMeter(float peak, int width) {
    if (peak >= 1.0f) return std::string(static_cast<size_t>(width), '!');
    int cells = 0;
    if (peak > 0.0f) {
        const double db = 20.0 * std::log10(static_cast<double>(peak));
        const double fraction = (db - kMeterFloorDb) / -kMeterFloorDb;
        cells = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * width));
    }
    return std::string(static_cast<size_t>(cells), '=') +
           std::string(static_cast<size_t>(width - cells), ' ');
}

std::string FormatStatus(double elapsedMs, const std::vector<SoundStatus>& sounds,
                         const std::vector<float>& peaks) {
    std::string line = "Time " + FormatTime(elapsedMs);
    for (size_t i = 0; i < sounds.size(); ++i) {
        line += "  #" + std::to_string(i + 1) + " ";
        line += sounds[i].position >= 0 ? FormatTime(sounds[i].position) : "-:--.--";
        line += std::string(" ") + StateName(sounds[i].state);
    }
    const char* names[] = {"L", "R"};
    for (size_t c = 0; c < peaks.size(); ++c) {
        const char* name = peaks.size() == 1 ? "M" : names[std::min<size_t>(c, 1)];
        line += std::string("  ") + name + " [" + FormatMeter(peaks[c], kMeterWidth) + "]";
    }
    return line;
}

}  // namespace vlwplay
