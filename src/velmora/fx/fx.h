#pragma once
// The effect base: a target source, the milliseconds it has run, and named
// integer and real attributes. Every effect lives in one class-wide list that
// the mixer walks once per block, guarded by the engine lock.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "velmora/core.h"
#include "velmora/linklist.h"

class Velmora_Filer;

class Velmora_Fx : public Velmora_Object, public InstanceLinks<Velmora_Fx> {
public:
    static InstanceList<Velmora_Fx>& List();
    // Releases every effect whose target is source; a destroyed source calls it.
    static void ReleaseEffectsOf(const Velmora_Filer* source);

    ~Velmora_Fx() override;

    virtual bool HasAttributes(const std::vector<std::string>& names) const;
    // Adds the timer's last interval to elapsed. May release the effect in a subclass.
    virtual void Process();
    virtual void SetIntAttribute(const std::string& name, int32_t value);
    virtual void SetFloatAttribute(const std::string& name, float value);
    // 0 for a name that is not set.
    virtual int32_t GetIntAttribute(const std::string& name) const;
    virtual float GetFloatAttribute(const std::string& name) const;

    uint32_t Elapsed() const { return elapsed; }
    const Velmora_Filer* Target() const { return target; }

protected:
    Velmora_Fx(const char* className, Velmora_Filer* target);

    // Every field below is guarded by the engine lock: the host thread builds
    // and sets up an effect, the audio thread runs and releases it.
    Velmora_Filer* target;  // not owned; its destruction releases this effect
    uint32_t elapsed = 0;   // milliseconds accumulated by Process
    // std::map keeps each value's storage for the effect's life.
    std::map<std::string, int32_t> intAttributes;
    std::map<std::string, float> floatAttributes;
};
