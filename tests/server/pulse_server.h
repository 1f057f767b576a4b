#pragma once
// A sound server of the test's own: a PulseAudio daemon in a temporary folder
// (its own runtime folder, home and configuration, no autospawn), with two
// null sinks, "velmora_a" (the default, "First") and "velmora_b" ("Second").
// The test process is pointed at it through PULSE_SERVER; the daemon is
// stopped with the object and ends by itself when its clients are gone.

#include <sys/types.h>

#include <string>

#include "support/fixtures.h"

namespace servertest {

class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // False (with why) when the daemon cannot be run here.
    bool Start();
    const std::string& Why() const { return why; }
    // Ends the daemon at once, as a crash would.
    void Kill();
    // Stops the daemon without closing its connections, as a hang would; and lets it go on.
    void Freeze();
    void Thaw();
    // Runs pactl against this server; its standard output.
    std::string Control(const std::string& arguments) const;
    // The index of the module that made a sink, or -1.
    int ModuleOf(const std::string& sink) const;
    // The sink the one playback stream plays on, or "" when there is none.
    std::string SinkOfTheStream() const;

private:
    testsupport::TempDir dir;
    std::string address;
    pid_t pid = -1;
    std::string why;
};

}  // namespace servertest
