#pragma once
// The output devices a VELMORA_DEVICE setting can name, one row per kind:
// how the setting names it, its form for messages and docs, and how it
// opens. The shared rows (default, null, offline) sit beside the system's own,
// which each system's folder contributes (system_devices.h).

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/output_device.h"

namespace velmora::platform {

// Opens one kind. argument: what follows a prefix row's name ("" for a
// whole-name row). clock: the virtual clock a device that renders on request
// advances by each block's duration; null for the others. Null with a message
// in error when the device cannot be opened.
using OpenDeviceFn = std::unique_ptr<OutputDevice> (*)(const std::string& argument,
                                                       const PcmFormat& format, WindowHandle notify,
                                                       VirtualClock* clock, std::string& error);

struct DeviceRow {
    const char* name;       // the whole setting ("null"), or its prefix ("alsa:")
    const char* form;       // as messages and docs show it: "null", "alsa:NAME"
    bool takesArgument;     // name is a prefix that a non-empty argument follows
    bool rendersOnRequest;  // plays only when asked (Renderer), on a virtual clock
    OpenDeviceFn open;
};

struct DeviceSpec {
    DeviceRow row{};       // the kind named
    std::string argument;  // what followed a prefix row's name
};

// One device a host may name: the setting that names it and a description
// for people.
struct DeviceEntry {
    std::string name;
    std::string description;
};

// The devices a host may name: "default" and "null" first, then what the
// system offers (the sound server's sinks and ALSA's PCMs; the waveform mapper).
std::vector<DeviceEntry> ListOutputDevices();

// Adds a kind after the built-in rows (for a device defined outside the
// library's own folders). Its name must not be one of theirs.
void AddDeviceRow(const DeviceRow& row);
// Every form a setting may take, as the message for an unknown one lists
// them: the whole names first, then the prefixed forms, each in table order.
std::string DeviceForms();

// Parses a VELMORA_DEVICE value: null and "" mean "default". False (with a
// message listing DeviceForms) for a value no row takes.
bool ParseDeviceSpec(const char* text, DeviceSpec& out, std::string& error);

// Checks the format, then opens the device the spec names. clock must be
// given (and outlive the device) when the row renders on request.
std::unique_ptr<OutputDevice> OpenOutputDevice(const DeviceSpec& spec, const PcmFormat& format,
                                               WindowHandle notify, VirtualClock* clock,
                                               std::string& error);

}  // namespace velmora::platform
