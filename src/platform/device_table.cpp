/*
 * Turns a device setting into an open output device by way of a table of rows, each holding a
 * name, a form for messages and an opening function. ParseDeviceSpec finds the row that takes the
 * setting and copies it into the spec; OpenOutputDevice later checks the format and calls that
 * copy's function. One mutex guards the table, and it is not held while a device opens.
 */
#include "platform/device_table.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/device_null.h"
#include "platform/device_offline.h"
#include "platform/system_devices.h"

namespace velmora::platform {
namespace {

// The system's device, or the null device when there is none: with no sound
// card, time still runs.
std::unique_ptr<OutputDevice> OpenDefault(const std::string&, const PcmFormat& format,
                                          WindowHandle notify, VirtualClock* clock,
                                          std::string& error) {
    // Why the system's device failed is dropped here, so error can only carry what the null
    // device's row reports.
    std::string ignored;
    if (auto device = OpenSystemDefault(format, notify, ignored)) return device;
    return kNullDeviceRow.open("", format, notify, clock, error);
}

constexpr DeviceRow kDefaultRow{"default", "default", false, false, &OpenDefault};

// The rows and the lock that guards them (rows may be added at run time).
struct Table {
    std::mutex lock;
    std::vector<DeviceRow> rows;
};

// Row order matters: ParseDeviceSpec takes the first match and DeviceForms lists in this order. If
// building the table throws, the static stays uninitialized and the next call tries again.
Table& Devices() {
    static Table* table = [] {
        // Never destroyed (an engine may outlive static destructors); held
        // until whole, so a failed allocation leaves nothing behind.
        auto made = std::make_unique<Table>();
        made->rows.push_back(kDefaultRow);
        for (const DeviceRow& row : SystemDeviceRows()) made->rows.push_back(row);
        made->rows.push_back(kNullDeviceRow);
        made->rows.push_back(kOfflineDeviceRow);
        return made.release();
    }();
    return *table;
}

// A prefix row needs at least one character after its name: "alsa:hw" fits a row named "alsa:", a
// bare "alsa:" does not.
bool Takes(const DeviceRow& row, const std::string& value) {
    if (!row.takesArgument) return value == row.name;
    const size_t length = std::strlen(row.name);
    return value.size() > length && value.compare(0, length, row.name) == 0;
}

}  // namespace

// The copy shares the row's name and form pointers, so those strings must stay valid as long as
// the table is used.
void AddDeviceRow(const DeviceRow& row) {
    Table& table = Devices();
    std::lock_guard<std::mutex> guard(table.lock);
    table.rows.push_back(row);
}

std::string DeviceForms() {
    Table& table = Devices();
    std::lock_guard<std::mutex> guard(table.lock);
    std::vector<const char*> forms;
    for (bool prefixed : {false, true}) {
        for (const DeviceRow& row : table.rows) {
            if (row.takesArgument == prefixed) forms.push_back(row.form);
        }
    }
    std::string text;
    for (size_t i = 0; i < forms.size(); ++i) {
        // The last separator differs: three forms a, b and c give "a, b or c".
        if (i > 0) text += i + 1 == forms.size() ? " or " : ", ";
        text += forms[i];
    }
    return text;
}

bool ParseDeviceSpec(const char* text, DeviceSpec& out, std::string& error) {
    const std::string value = text == nullptr || *text == '\0' ? kDefaultRow.name : text;
    {
        Table& table = Devices();
        std::lock_guard<std::mutex> guard(table.lock);
        for (const DeviceRow& row : table.rows) {
            if (!Takes(row, value)) continue;
            out.row = row;
            out.argument = row.takesArgument ? value.substr(std::strlen(row.name)) : "";
            return true;
        }
    }
    // DeviceForms locks the same mutex, which is not recursive, so the guard's block has to end
    // before this call or the thread would deadlock.
    error = "Unknown VELMORA_DEVICE value '" + value + "' (expected " + DeviceForms() + ")";
    return false;
}

std::vector<DeviceEntry> ListOutputDevices() {
    std::vector<DeviceEntry> entries = {
        {kDefaultRow.name, DefaultDescription()},
        {kNullDeviceRow.name, "No output: blocks are consumed in real time"},
    };
    ListSystemDevices(entries);
    return entries;
}

std::unique_ptr<OutputDevice> OpenOutputDevice(const DeviceSpec& spec, const PcmFormat& format,
                                               WindowHandle notify, VirtualClock* clock,
                                               std::string& error) {
    error = DescriptionProblem(format);
    if (!error.empty()) return nullptr;
    // A default-constructed spec that no parse has filled has a null open.
    if (spec.row.open == nullptr) {
        error = "Unknown device kind";
        return nullptr;
    }
    if (spec.row.rendersOnRequest && clock == nullptr) {
        error = "The offline device needs a virtual clock";
        return nullptr;
    }
    return spec.row.open(spec.argument, format, notify, clock, error);
}

}  // namespace velmora::platform
