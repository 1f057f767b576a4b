/*
 * Keeps the class-wide list of effects, with each one's running time and named attributes.
 * Construction links an effect and destruction unlinks it, so a plain delete is enough to take it
 * out of the list. ReleaseEffectsOf relies on that: it deletes the first match and searches again
 * until none is left. A fader's Process calls the base one first to advance elapsed, then checks
 * its names through HasAttributes.
 */
#include "velmora/fx/fx.h"

#include "velmora/timer.h"

InstanceList<Velmora_Fx>& Velmora_Fx::List() {
    static InstanceList<Velmora_Fx> list;
    return list;
}

// The effects are found one at a time, not through a snapshot: a source's
// destructor calls this and must not allocate.
void Velmora_Fx::ReleaseEffectsOf(const Velmora_Filer* source) {
    // Without this test a null source would match, and delete, effects that have no target.
    if (!source) return;
    auto aimedThere = [source](const Velmora_Fx& effect) { return effect.target == source; };
    while (Velmora_Fx* effect = List().Find(aimedThere)) delete effect;
}

Velmora_Fx::Velmora_Fx(const char* className, Velmora_Filer* source)
    : Velmora_Object(className), target(source) {
    List().Link(this);
}

Velmora_Fx::~Velmora_Fx() { List().Unlink(this); }

bool Velmora_Fx::HasAttributes(const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
        if (!intAttributes.count(name) && !floatAttributes.count(name)) {
            Log("Attribute: %s is not defined", name);
            return false;
        }
    }
    return true;
}

void Velmora_Fx::Process() {
    if (timer) elapsed += static_cast<uint32_t>(timer->GetLastInterval());
}

void Velmora_Fx::SetIntAttribute(const std::string& name, int32_t value) {
    intAttributes[name] = value;
}

void Velmora_Fx::SetFloatAttribute(const std::string& name, float value) {
    floatAttributes[name] = value;
}

int32_t Velmora_Fx::GetIntAttribute(const std::string& name) const {
    auto found = intAttributes.find(name);
    // A lookup through find adds no entry, so asking for a name never makes HasAttributes count it
    // as set.
    return found == intAttributes.end() ? 0 : found->second;
}

float Velmora_Fx::GetFloatAttribute(const std::string& name) const {
    auto found = floatAttributes.find(name);
    return found == floatAttributes.end() ? 0.0f : found->second;
}
