#include "platform/posix/device_pulse.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "platform/device_served.h"

namespace velmora::platform {
namespace {

// A server that has not answered by then (a connection, an opened stream, a
// flush) is taken as not there, or as hung.
constexpr pa_usec_t kAnswerTimeoutUs = 1000000;
// A reset waits this long for the server's flush: a sound server flushes in
// a millisecond, and one that hangs must not hold the host's Finish.
constexpr pa_usec_t kFlushTimeoutUs = 200000;

pa_sample_format_t SampleFormat(uint16_t bits) {
    switch (bits) {
        case 8:
            return PA_SAMPLE_U8;
        case 16:
            return PA_SAMPLE_S16LE;
        case 24:
            return PA_SAMPLE_S24LE;
        case 32:
            return PA_SAMPLE_S32LE;
        default:
            return PA_SAMPLE_INVALID;
    }
}

// A threaded main loop and at most one connection to the server through it.
// Apart from Start and the destructor, every call is made with the loop
// locked (Locked); the loop's own thread runs the callbacks, which only wake
// the waiting caller. Every wait for the server is bounded: a server that
// hangs with its connection open must not hold the caller.
class Session final {
public:
    Session() : loop(pa_threaded_mainloop_new()) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool Start() { return loop != nullptr && pa_threaded_mainloop_start(loop) == 0; }
    // Checked by every wait: true ends it at once (a reset or close waits).
    void GiveUpWhen(std::function<bool()> check) { giveUp = std::move(check); }
    pa_threaded_mainloop* Loop() const { return loop; }
    pa_context* Context() const { return context; }
    // Connects without ever starting a server; false with the reason when
    // none answers in time.
    bool Connect(std::string& why);
    void Disconnect();
    bool Good() const {
        return context != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
    }
    // Waits for an operation whose callback calls Wake; false if it failed,
    // or the server did not answer within bound.
    bool Await(pa_operation* operation, pa_usec_t bound = kAnswerTimeoutUs);
    // Waits for a callback, or until deadline (pa_rtclock_now's time); false
    // once the deadline has passed or the wait was given up.
    bool WaitUntil(pa_usec_t deadline);
    static pa_usec_t After(pa_usec_t us) { return pa_rtclock_now() + us; }
    void Wake() { pa_threaded_mainloop_signal(loop, 0); }
    static void WakeOn(pa_context*, void* self) { static_cast<Session*>(self)->Wake(); }

private:
    static void TimedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

    pa_threaded_mainloop* const loop;
    pa_context* context = nullptr;
    pa_time_event* alarm = nullptr;  // with the context: wakes a bounded wait
    std::function<bool()> giveUp;
};

class Locked final {
public:
    explicit Locked(Session& session) : loop(session.Loop()) { pa_threaded_mainloop_lock(loop); }
    ~Locked() { pa_threaded_mainloop_unlock(loop); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pa_threaded_mainloop* const loop;
};

Session::~Session() {
    if (loop == nullptr) return;
    {
        Locked held(*this);
        Disconnect();
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

void Session::TimedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    static_cast<Session*>(self)->Wake();
}

bool Session::Connect(std::string& why) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    context = pa_context_new(api, "Velmora");
    if (context == nullptr) {
        why = "cannot make a connection";
        return false;
    }
    pa_context_set_state_callback(context, WakeOn, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        why = pa_strerror(pa_context_errno(context));
        Disconnect();
        return false;
    }
    const pa_usec_t deadline = After(kAnswerTimeoutUs);
    alarm = pa_context_rttime_new(context, deadline, TimedOut, this);
    if (alarm == nullptr) {
        why = "cannot make a connection";
        Disconnect();
        return false;
    }
    pa_context_state_t state;
    bool waiting = true;
    while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY &&
           PA_CONTEXT_IS_GOOD(state) && waiting) {
        waiting = WaitUntil(deadline);
    }
    if (state == PA_CONTEXT_READY) return true;
    why = PA_CONTEXT_IS_GOOD(state) ? "the server does not answer"
                                    : pa_strerror(pa_context_errno(context));
    Disconnect();
    return false;
}

bool Session::WaitUntil(pa_usec_t deadline) {
    if ((giveUp && giveUp()) || pa_rtclock_now() >= deadline) return false;
    pa_context_rttime_restart(context, alarm, deadline);
    pa_threaded_mainloop_wait(loop);
    return !(giveUp && giveUp()) && pa_rtclock_now() < deadline;
}

void Session::Disconnect() {
    if (context == nullptr) return;
    if (alarm != nullptr) pa_threaded_mainloop_get_api(loop)->time_free(alarm);
    alarm = nullptr;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

bool Session::Await(pa_operation* operation, pa_usec_t bound) {
    if (operation == nullptr) return false;
    const pa_usec_t deadline = After(bound);
    bool waiting = true;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && Good() && waiting) {
        waiting = WaitUntil(deadline);
    }
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

// What the server says of its sinks, gathered by the callbacks.
struct SinkQuery {
    Session* session = nullptr;
    std::vector<DeviceEntry> sinks;  // name, description
    std::string defaultSink;
};

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* query = static_cast<SinkQuery*>(data);
    if (info != nullptr) {
        query->sinks.push_back(
            {info->name ? info->name : "", info->description ? info->description : ""});
    }
    if (eol != 0) query->session->Wake();
}

void OnServer(pa_context*, const pa_server_info* info, void* data) {
    auto* query = static_cast<SinkQuery*>(data);
    if (info != nullptr && info->default_sink_name != nullptr) {
        query->defaultSink = info->default_sink_name;
    }
    query->session->Wake();
}

bool SinkExists(Session& session, const std::string& name) {
    SinkQuery query{&session, {}, {}};
    session.Await(
        pa_context_get_sink_info_by_name(session.Context(), name.c_str(), OnSink, &query));
    return !query.sinks.empty();
}

class PulseDevice final : public ServedDevice {
public:
    PulseDevice(const std::string& sinkName, const PcmFormat& output, WindowHandle window)
        : ServedDevice(output, window), sink(sinkName) {
        session.GiveUpWhen([this] { return !flushing && Interrupted(); });
    }
    ~PulseDevice() override { Close(); }

    // Starts the threads, the device's own connecting; waits for the outcome.
    bool Start(std::string& error);
    std::string Name() const override { return sink.empty() ? "pulse" : "pulse:" + sink; }
    uint64_t Underruns() const override { return underruns.load(std::memory_order_relaxed); }

private:
    bool OpenOutput(std::string& error) override;
    Outcome PlayBlock(const BlockHeader& block) override;
    bool DropOutput() override;
    bool ReopenOutput() override;
    void CloseOutput() override;
    void Wake() override;

    bool Connect(std::string& why);
    bool OpenStream();
    void DropStream();
    bool StreamGood() const;
    // The loop's callbacks, run with the loop locked: they wake the device thread.
    static void Signal(void* self) { static_cast<PulseDevice*>(self)->session.Wake(); }
    static void StreamChanged(pa_stream*, void* self) { Signal(self); }
    static void Writable(pa_stream*, size_t, void* self) { Signal(self); }
    static void Flushed(pa_stream*, int, void* self) { Signal(self); }
    static void Underflow(pa_stream*, void* self);

    const std::string sink;  // "" follows the server's default sink
    Session session;         // its loop lives as long as the device

    // Device thread only; libpulse is called with the session locked.
    pa_stream* stream = nullptr;
    uint32_t blockFrames = 0;  // from the first block: the stream's buffer
    bool flushing = false;     // a reset's flush, which its own request must not end

    std::atomic<uint64_t> underruns{0};  // written by the loop's thread
    // Nothing written since the start or a reset: the stream running dry then
    // is no late block. Written by the device thread, read by the loop's.
    std::atomic<bool> idle{true};
};

bool PulseDevice::Start(std::string& error) {
    const std::string noThreads =
        "Cannot open sound server device '" + Name() + "': cannot start its threads";
    if (!session.Start()) {
        error = noThreads;
        closed = true;
        return false;
    }
    return StartServing(noThreads, error);
}

bool PulseDevice::OpenOutput(std::string& error) {
    Locked held(session);
    std::string why;
    if (Connect(why)) return true;
    error = "Cannot open sound server device '" + Name() + "': " + why;
    return false;
}

void PulseDevice::CloseOutput() {
    Locked held(session);
    DropStream();
    session.Disconnect();
}

// The server, and the named sink on it. Session locked.
bool PulseDevice::Connect(std::string& why) {
    if (!session.Connect(why)) return false;
    if (sink.empty() || SinkExists(session, sink)) return true;
    why = "no sink '" + sink + "'";
    session.Disconnect();
    return false;
}

// A stream holding about one block, opened with the first block's size.
// Session locked.
bool PulseDevice::OpenStream() {
    pa_sample_spec spec;
    spec.format = SampleFormat(format.bitsPerSample);
    spec.rate = format.samplesPerSec;
    spec.channels = static_cast<uint8_t>(format.channels);
    pa_channel_map map;
    if (!pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT)) return false;
    stream = pa_stream_new(session.Context(), "Velmora", &spec, &map);
    if (stream == nullptr) return false;
    pa_stream_set_state_callback(stream, StreamChanged, this);
    pa_stream_set_write_callback(stream, Writable, this);
    pa_stream_set_underflow_callback(stream, Underflow, this);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = blockFrames * format.blockAlign;
    attributes.prebuf = static_cast<uint32_t>(-1);  // starts once a block is in
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    // A named sink is kept: when it goes, the stream ends instead of moving.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                      (sink.empty() ? 0 : PA_STREAM_DONT_MOVE));
    idle = true;
    if (pa_stream_connect_playback(stream, sink.empty() ? nullptr : sink.c_str(), &attributes,
                                   flags, nullptr, nullptr) < 0) {
        DropStream();
        return false;
    }
    const pa_usec_t deadline = Session::After(kAnswerTimeoutUs);
    pa_stream_state_t state;
    bool waiting = true;
    while ((state = pa_stream_get_state(stream)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(state) &&
           session.Good() && waiting) {
        waiting = session.WaitUntil(deadline);
    }
    if (state == PA_STREAM_READY) return true;
    DropStream();
    return false;
}

void PulseDevice::DropStream() {
    if (stream == nullptr) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

bool PulseDevice::StreamGood() const {
    return stream != nullptr && pa_stream_get_state(stream) == PA_STREAM_READY && session.Good();
}

void PulseDevice::Underflow(pa_stream*, void* self) {
    auto* device = static_cast<PulseDevice*>(self);
    if (!device->idle.load()) device->underruns.fetch_add(1, std::memory_order_relaxed);
}

// The reset that asked for it is waiting, so the flush's wait is not given up.
bool PulseDevice::DropOutput() {
    Locked loop(session);
    idle = true;
    if (!StreamGood()) return true;  // a stream that died meanwhile shows at the next block
    flushing = true;
    const bool flushed = session.Await(pa_stream_flush(stream, Flushed, this), kFlushTimeoutUs);
    flushing = false;
    return flushed || !StreamGood();
}

PulseDevice::Outcome PulseDevice::PlayBlock(const BlockHeader& block) {
    Locked loop(session);
    if (stream == nullptr) {
        if (blockFrames == 0) blockFrames = FramesOf(block);
        if (!OpenStream()) return Outcome::Lost;
    }
    const size_t total = size_t{FramesOf(block)} * format.blockAlign;
    // A server that takes nothing for this long has hung with its connection open.
    const pa_usec_t stallUs = StallBoundNs(blockFrames, format.samplesPerSec) / 1000;
    pa_usec_t deadline = Session::After(stallUs);
    size_t taken = 0;
    while (taken < total) {
        if (Interrupted()) return Outcome::Interrupted;
        if (!StreamGood()) return Outcome::Lost;
        size_t room = pa_stream_writable_size(stream);
        if (room == static_cast<size_t>(-1)) return Outcome::Lost;
        room -= room % format.blockAlign;
        if (room == 0) {
            // The stream makes room as it plays; Reset and Close wake us too.
            if (!session.WaitUntil(deadline) && !Interrupted()) return Outcome::Lost;
            continue;
        }
        const size_t put = std::min(room, total - taken);
        if (pa_stream_write(stream, block.data + taken, put, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            return Outcome::Lost;
        }
        taken += put;
        idle = false;
        deadline = Session::After(stallUs);
    }
    return Outcome::Played;
}

// A new connection and stream, on the named sink or on whatever the default
// sink is now.
bool PulseDevice::ReopenOutput() {
    Locked loop(session);
    DropStream();
    session.Disconnect();
    std::string why;
    // Before the first block the stream's size is not known: that block opens it.
    return Connect(why) && (blockFrames == 0 || OpenStream());
}

void PulseDevice::Wake() {
    Locked loop(session);
    session.Wake();
}

}  // namespace

std::unique_ptr<OutputDevice> OpenPulseDevice(const std::string& sink, const PcmFormat& format,
                                              WindowHandle notify, std::string& error) {
    auto device = std::make_unique<PulseDevice>(sink, format, notify);
    if (!device->Start(error)) return nullptr;
    return device;
}

std::vector<DeviceEntry> ListPulseSinks() {
    Session session;
    if (!session.Start()) return {};
    Locked held(session);
    std::string why;
    if (!session.Connect(why)) return {};
    SinkQuery query{&session, {}, {}};
    session.Await(pa_context_get_server_info(session.Context(), OnServer, &query));
    session.Await(pa_context_get_sink_info_list(session.Context(), OnSink, &query));
    session.Disconnect();
    std::string now;
    std::vector<DeviceEntry> entries;
    for (const DeviceEntry& found : query.sinks) {
        if (found.name == query.defaultSink) now = " (now: " + found.description + ")";
        entries.push_back({"pulse:" + found.name, found.description});
    }
    entries.insert(entries.begin(), {"pulse", "The sound server's default sink" + now});
    return entries;
}

}  // namespace velmora::platform
