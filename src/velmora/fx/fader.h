#pragma once
// Moves one source's volume in a straight line from "FirstVolume" to
// "FinalVolume" over "Span" milliseconds, one step per mixed block, then
// releases itself. Runs on the audio thread under the engine lock.

#include <cstdint>

#include "velmora/fx/fx.h"

class Velmora_Fx_Fader final : public Velmora_Fx {
public:
    explicit Velmora_Fx_Fader(Velmora_Filer* target);

    // Sets the source's volume for the time elapsed; deletes this fader once
    // the span has passed.
    void Process() override;
    // Points the references at the stored attribute values; a name absent
    // from its own table leaves its reference empty.
    virtual void BindAttributes();

private:
    // Null while unbound; otherwise point into the attribute tables, whose
    // values keep their storage, so later sets are seen at the next run.
    const int32_t* span = nullptr;
    const float* firstVolume = nullptr;
    const float* finalVolume = nullptr;

    // The first of the three names missing from its own table, or null.
    const char* FirstUnbindable() const;
    void SetTargetVolume(float v) const;
};
