#pragma once
// The sound server's backend (PulseAudio, and PipeWire through its PulseAudio
// interface): one playback stream fed by a device thread of its own, each
// block written as the stream makes room, with about one block in the
// server's buffer. Without a sink named, the stream follows the server's
// default sink. When the server or the named sink goes away, the blocks are
// paced in real time without output and the server is tried again, soon at
// first and then every two seconds at most, until the stream plays again.

#include <memory>
#include <string>
#include <vector>

#include "platform/device_table.h"

namespace velmora::platform {

// Opens a stream on sink ("" for the server's default sink). Null with a
// message "Cannot open sound server device 'pulse:SINK': <reason>" when no
// server answers or the sink does not exist. Never starts a server.
std::unique_ptr<OutputDevice> OpenPulseDevice(const std::string& sink, const PcmFormat& format,
                                              WindowHandle notify, std::string& error);

// "pulse" (the default sink) and every sink as "pulse:NAME", or nothing when
// no server answers.
std::vector<DeviceEntry> ListPulseSinks();

}  // namespace velmora::platform
