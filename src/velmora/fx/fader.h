#pragma once
// Moves one source's volume in a straight line from "FirstVolume" to
// "FinalVolume" over "Span" milliseconds, one step per mixed block, then
// releases itself. Runs on the audio thread under the engine lock.

#include <cstdint>

#include "velmora/fx/fx.h"

// Faders a sound keeps at most. Effects run newest first, so of two faders of
// one sound the older sets the volume last in every pass; a newer fader that
// an older one outlasts can never be heard and is released as it is set up.
// Past this many, the oldest is released (the sound follows the newer fades).
constexpr int32_t kMaxFadersPerSound = 64;

class Velmora_Fx_Fader final : public Velmora_Fx {
public:
    explicit Velmora_Fx_Fader(Velmora_Filer* target);

    // Sets the source's volume for the time elapsed; deletes this fader once
    // the span has passed.
    void Process() override;
    // Points the references at the stored attribute values; a name absent
    // from its own table leaves its reference empty.
    virtual void BindAttributes();

    // Applies the rules above once added's attributes are set: releases added
    // when an older fader of its sound ends no earlier, else the oldest fader
    // of that sound while there are more than kMaxFadersPerSound. Under the engine lock.
    static void Settle(Velmora_Fx_Fader* added);

private:
    // Null while unbound; otherwise point into the attribute tables, whose
    // values keep their storage, so later sets are seen at the next run.
    const int32_t* span = nullptr;
    const float* firstVolume = nullptr;
    const float* finalVolume = nullptr;

    // The first of the three names missing from its own table, or null.
    const char* FirstUnbindable() const;
    // Milliseconds of timer time before the run that releases it; -1 when
    // that is the next run. False while an attribute is missing.
    bool Remaining(int64_t& ms) const;
    void SetTargetVolume(float v) const;
};
