#include "velmora/fx/fader.h"

#include <string>
#include <vector>

#include "velmora/filer.h"

namespace {

constexpr const char* kSpan = "Span";
constexpr const char* kFirstVolume = "FirstVolume";
constexpr const char* kFinalVolume = "FinalVolume";

const std::vector<std::string>& AttributeNames() {
    static const std::vector<std::string> names = {kSpan, kFirstVolume, kFinalVolume};
    return names;
}

}  // namespace

Velmora_Fx_Fader::Velmora_Fx_Fader(Velmora_Filer* source)
    : Velmora_Fx("velmora.fx.fader.Velmora_Fx_Fader", source) {}

void Velmora_Fx_Fader::BindAttributes() {
    auto spanFound = intAttributes.find(kSpan);
    span = spanFound == intAttributes.end() ? nullptr : &spanFound->second;
    auto firstFound = floatAttributes.find(kFirstVolume);
    firstVolume = firstFound == floatAttributes.end() ? nullptr : &firstFound->second;
    auto finalFound = floatAttributes.find(kFinalVolume);
    finalVolume = finalFound == floatAttributes.end() ? nullptr : &finalFound->second;
}

// A name set only in the other table passes HasAttributes but cannot be bound.
const char* Velmora_Fx_Fader::FirstUnbindable() const {
    if (!intAttributes.count(kSpan)) return kSpan;
    if (!floatAttributes.count(kFirstVolume)) return kFirstVolume;
    if (!floatAttributes.count(kFinalVolume)) return kFinalVolume;
    return nullptr;
}

void Velmora_Fx_Fader::SetTargetVolume(float v) const {
    if (target && target->IsReady()) target->SetVolume(v);
}

void Velmora_Fx_Fader::Process() {
    Velmora_Fx::Process();
    if (!HasAttributes(AttributeNames())) return;
    if (!span || !firstVolume || !finalVolume) {
        if (const char* missing = FirstUnbindable()) {
            Log("Attribute: %s is not defined", missing);
            return;
        }
        BindAttributes();
    }

    // A span of 0 or less has no fraction to walk: the fade ends at once.
    if (*span <= 0) {
        SetTargetVolume(*finalVolume);
        delete this;
        return;
    }

    float r = static_cast<float>(static_cast<double>(elapsed) / static_cast<double>(*span));
    if (r > 1.0f) r = 1.0f;  // the last run lands on FinalVolume, not beyond it
    const double from = *firstVolume;
    const double to = *finalVolume;
    SetTargetVolume(static_cast<float>((1.0 - r) * from + to * r));

    if (elapsed > static_cast<uint32_t>(*span)) delete this;
}

bool Velmora_Fx_Fader::Remaining(int64_t& ms) const {
    if (FirstUnbindable()) return false;
    const int32_t spanMs = intAttributes.at(kSpan);
    ms = spanMs <= 0 ? -1 : int64_t{spanMs} - int64_t{elapsed};
    return true;
}

// Every fader of a sound gains the same time in a pass, so the one with more
// time left ends no earlier; the older runs after the newer.
void Velmora_Fx_Fader::Settle(Velmora_Fx_Fader* added) {
    int64_t addedLeft = 0;
    if (!added || !added->Remaining(addedLeft)) return;
    int32_t kept = 0;
    Velmora_Fx_Fader* oldest = nullptr;
    bool hidden = false;
    List().ForEach([&](Velmora_Fx& effect) {
        auto* fader = dynamic_cast<Velmora_Fx_Fader*>(&effect);
        int64_t left = 0;
        if (!fader || fader->target != added->target || !fader->Remaining(left)) return;
        ++kept;
        oldest = fader;
        if (fader != added && left >= addedLeft) hidden = true;
    });
    if (hidden) {
        delete added;
    } else if (kept > kMaxFadersPerSound && oldest) {
        delete oldest;
    }
}
