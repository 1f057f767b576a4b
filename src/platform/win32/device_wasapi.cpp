#include "platform/win32/device_wasapi.h"

#include <windows.h>
// after windows.h, which they need
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/device_served.h"
#include "platform/win32/unicode.h"

namespace velmora::platform {
namespace {

// Defined here rather than taken from a static GUID library.
constexpr GUID kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr PROPERTYKEY kFriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// The shared-mode engine converts the rate, the channels and the sample type
// to its own mix format where they differ.
constexpr DWORD kStreamFlags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                               AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                               AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;

// The role whose default the user sets as "the" output.
constexpr ERole kDefaultRole = eConsole;

// An owned interface pointer, released once.
template <class T>
class Com final {
public:
    Com() = default;
    ~Com() { Reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T* operator->() const { return pointer; }
    T* Get() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }
    // For a call that hands out a new reference.
    T** Out() {
        Reset();
        return &pointer;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    void Reset() {
        if (pointer) pointer->Release();
        pointer = nullptr;
    }

private:
    T* pointer = nullptr;
};

std::string Reason(HRESULT result) {
    switch (result) {
        case AUDCLNT_E_DEVICE_INVALIDATED:
            return "the endpoint is gone";
        case AUDCLNT_E_UNSUPPORTED_FORMAT:
            return "the endpoint does not take this format";
        case AUDCLNT_E_SERVICE_NOT_RUNNING:
            return "the audio service is not running";
        case AUDCLNT_E_DEVICE_IN_USE:
            return "the endpoint is in use by another program";
        default:
            break;
    }
    wchar_t text[256] = L"";
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(result), 0, text, 256, nullptr);
    std::wstring wide(text, length);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
        wide.pop_back();
    if (!wide.empty()) return Narrow(wide);
    char code[32];
    std::snprintf(code, sizeof code, "error 0x%08lX", static_cast<unsigned long>(result));
    return code;
}

// COM for the calling thread, in the multithreaded apartment, for as long as
// the object lives.
class ComThread final {
public:
    ComThread() : result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComThread() {
        if (SUCCEEDED(result)) CoUninitialize();
    }
    ComThread(const ComThread&) = delete;
    ComThread& operator=(const ComThread&) = delete;
    HRESULT Result() const { return result; }

private:
    const HRESULT result;
};

// Told by the system when the default render endpoint changes. Its methods
// run on a thread of the system's; they only raise a flag and wake the
// device thread. Reference counted as COM wants: the system may hold it a
// moment past its unregistration. COM interfaces have no virtual destructor
// by design: the object deletes itself in its last Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class DefaultWatch final : public IMMNotificationClient {
public:
    explicit DefaultWatch(HANDLE wakeEvent) {
        if (!DuplicateHandle(GetCurrentProcess(), wakeEvent, GetCurrentProcess(), &wake, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            wake = nullptr;
        }
    }
    // True once after each change.
    bool TakeChange() { return changed.exchange(false); }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
            *out = static_cast<IMMNotificationClient*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
        if (flow == eRender && role == kDefaultRole) {
            changed = true;
            if (wake) SetEvent(wake);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
        return S_OK;
    }

private:
    ~DefaultWatch() {
        if (wake) CloseHandle(wake);
    }
    std::atomic<ULONG> references{1};
    std::atomic<bool> changed{false};
    HANDLE wake = nullptr;
};
#pragma GCC diagnostic pop

// The format as the engine plays it: plain PCM for up to two channels of up
// to 16 bits, the extensible form with the usual speaker layout otherwise.
WAVEFORMATEXTENSIBLE WaveFormat(const PcmFormat& format) {
    WAVEFORMATEXTENSIBLE wave{};
    wave.Format.wFormatTag = WAVE_FORMAT_PCM;
    wave.Format.nChannels = format.channels;
    wave.Format.nSamplesPerSec = format.samplesPerSec;
    wave.Format.nAvgBytesPerSec = format.avgBytesPerSec;
    wave.Format.nBlockAlign = format.blockAlign;
    wave.Format.wBitsPerSample = format.bitsPerSample;
    if (format.channels <= 2 && format.bitsPerSample <= 16) return wave;
    static const DWORD kLayouts[] = {0,    0x4,  0x3,   0x7,  0x33,
                                     0x37, 0x3F, 0x13F, 0x63F};  // by channel count
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wave.Samples.wValidBitsPerSample = format.bitsPerSample;
    wave.dwChannelMask = format.channels < 9 ? kLayouts[format.channels] : 0;
    wave.SubFormat = kSubtypePcm;
    return wave;
}

class WasapiDevice final : public ServedDevice {
public:
    WasapiDevice(const std::string& endpointId, const PcmFormat& output, WindowHandle window);
    ~WasapiDevice() override;

    bool Start(std::string& error);
    std::string Name() const override { return id.empty() ? "wasapi" : "wasapi:" + id; }
    uint64_t Underruns() const override { return lateBlocks.load(std::memory_order_relaxed); }

private:
    bool OpenOutput(std::string& error) override;
    Outcome PlayBlock(const BlockHeader& block) override;
    bool DropOutput() override;
    bool ReopenOutput() override;
    void CloseOutput() override;
    void Wake() override { SetEvent(wake); }

    bool FindEndpoints(std::string& why);
    void DropEndpoints();
    bool OpenClient(REFERENCE_TIME duration, std::string& why);
    void DropClient();
    REFERENCE_TIME BlockDuration() const;
    // Waits until the endpoint wants data, or Reset, Close or a change of
    // the default wakes the thread.
    void WaitForRoom() const;

    const std::string id;  // "" follows the default endpoint
    // Made with the device, closed once its thread is gone.
    HANDLE room = nullptr;  // set by the audio engine each time its buffer has room
    HANDLE wake = nullptr;  // set by Wake and by the default's watch

    // Device thread only.
    std::unique_ptr<ComThread> com;
    Com<IMMDeviceEnumerator> enumerator;
    DefaultWatch* watch = nullptr;  // registered while following the default
    Com<IAudioClient> client;
    Com<IAudioRenderClient> render;
    UINT32 bufferFrames = 0;
    uint32_t blockFrames = 0;  // from the first block: the buffer asked for
    bool started = false;
    bool idle = true;  // nothing written since the start or a reset: running dry is no late block

    std::atomic<uint64_t> lateBlocks{0};  // written by the device thread
};

WasapiDevice::WasapiDevice(const std::string& endpointId, const PcmFormat& output,
                           WindowHandle window)
    : ServedDevice(output, window), id(endpointId) {
    room = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

WasapiDevice::~WasapiDevice() {
    Close();
    if (room) CloseHandle(room);
    if (wake) CloseHandle(wake);
}

bool WasapiDevice::Start(std::string& error) {
    if (!room || !wake) {
        error = "Cannot open WASAPI device '" + Name() + "': no events";
        closed = true;
        return false;
    }
    return StartServing("Cannot open WASAPI device '" + Name() + "': cannot start its thread",
                        error);
}

REFERENCE_TIME WasapiDevice::BlockDuration() const {
    return static_cast<REFERENCE_TIME>(FramesToNanoseconds(blockFrames, format.samplesPerSec) /
                                       100);
}

// COM, the enumerator and, when following the default, the watch on it.
bool WasapiDevice::FindEndpoints(std::string& why) {
    if (!com) {
        com = std::make_unique<ComThread>();
        if (FAILED(com->Result())) {
            why = "COM: " + Reason(com->Result());
            com.reset();
            return false;
        }
    }
    const HRESULT made = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                          __uuidof(IMMDeviceEnumerator), enumerator.OutVoid());
    if (FAILED(made)) {
        why = "no endpoints: " + Reason(made);
        return false;
    }
    if (id.empty()) {
        watch = new DefaultWatch(wake);
        if (FAILED(enumerator->RegisterEndpointNotificationCallback(watch))) {
            // Not followed, but still played: a loss reopens on the new default.
            watch->Release();
            watch = nullptr;
        }
    }
    return true;
}

void WasapiDevice::DropEndpoints() {
    DropClient();
    if (watch) {
        enumerator->UnregisterEndpointNotificationCallback(watch);
        watch->Release();
        watch = nullptr;
    }
    enumerator.Reset();
}

// A client on the endpoint as it is now, taking the engine's format with a
// buffer of duration (0: the engine's shortest). The endpoint thread only.
bool WasapiDevice::OpenClient(REFERENCE_TIME duration, std::string& why) {
    DropClient();
    if (watch) watch->TakeChange();  // the endpoint is taken as it is now
    Com<IMMDevice> endpoint;
    HRESULT result = S_OK;
    if (id.empty()) {
        result = enumerator->GetDefaultAudioEndpoint(eRender, kDefaultRole, endpoint.Out());
        if (result == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
            why = "the system has no output endpoint";
            return false;
        }
    } else {
        std::wstring wide;
        if (!Widen(id, wide)) {
            why = "no endpoint has this id";
            return false;
        }
        result = enumerator->GetDevice(wide.c_str(), endpoint.Out());
        // Windows says not found; Wine calls an unknown id an invalid argument.
        if (result == HRESULT_FROM_WIN32(ERROR_NOT_FOUND) || result == E_INVALIDARG) {
            why = "no endpoint has this id";
            return false;
        }
    }
    if (FAILED(result)) {
        why = Reason(result);
        return false;
    }
    Com<IMMEndpoint> kind;
    EDataFlow flow = eCapture;
    DWORD state = 0;
    if (FAILED(endpoint->QueryInterface(__uuidof(IMMEndpoint), kind.OutVoid())) ||
        FAILED(kind->GetDataFlow(&flow)) || flow != eRender) {
        why = "not an output endpoint";
        return false;
    }
    if (FAILED(endpoint->GetState(&state)) || state != DEVICE_STATE_ACTIVE) {
        why = "the endpoint is not active";
        return false;
    }
    result = endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.OutVoid());
    WAVEFORMATEXTENSIBLE wave = WaveFormat(format);
    if (SUCCEEDED(result)) {
        result = client->Initialize(AUDCLNT_SHAREMODE_SHARED, kStreamFlags, duration, 0,
                                    &wave.Format, nullptr);
    }
    if (SUCCEEDED(result)) result = client->SetEventHandle(room);
    if (SUCCEEDED(result)) result = client->GetBufferSize(&bufferFrames);
    if (SUCCEEDED(result)) {
        result = client->GetService(__uuidof(IAudioRenderClient), render.OutVoid());
    }
    if (FAILED(result)) {
        why = Reason(result);
        DropClient();
        return false;
    }
    started = false;
    idle = true;
    return true;
}

void WasapiDevice::DropClient() {
    if (client && started) client->Stop();
    render.Reset();
    client.Reset();
    started = false;
}

// A first client checks the endpoint and the format at once; the block's
// size, and with it the buffer, is known only from the first block.
bool WasapiDevice::OpenOutput(std::string& error) {
    std::string why;
    if (FindEndpoints(why) && OpenClient(0, why)) {
        DropClient();
        return true;
    }
    error = "Cannot open WASAPI device '" + Name() + "': " + why;
    DropEndpoints();
    com.reset();
    return false;
}

void WasapiDevice::CloseOutput() {
    DropEndpoints();
    com.reset();
}

void WasapiDevice::WaitForRoom() const {
    const HANDLE events[] = {room, wake};
    // The buffer's event comes each engine period; the bound only keeps a
    // silent endpoint from holding the thread.
    WaitForMultipleObjects(2, events, FALSE, 200);
}

WasapiDevice::Outcome WasapiDevice::PlayBlock(const BlockHeader& block) {
    if (blockFrames == 0) blockFrames = FramesOf(block);
    const uint32_t total = FramesOf(block);
    uint32_t taken = 0;
    bool first = true;
    std::string why;
    while (taken < total) {
        if (Interrupted()) return Outcome::Interrupted;
        // A new default endpoint: the rest plays there.
        if (!client || (watch && watch->TakeChange())) {
            if (!OpenClient(BlockDuration(), why)) return Outcome::Lost;
        }
        UINT32 padding = 0;
        if (FAILED(client->GetCurrentPadding(&padding))) {
            DropClient();
            return Outcome::Lost;
        }
        // The endpoint played all it had before this block came.
        if (first && started && !idle && padding == 0) {
            lateBlocks.fetch_add(1, std::memory_order_relaxed);
        }
        first = false;
        const uint32_t space = bufferFrames > padding ? bufferFrames - padding : 0;
        if (space == 0) {
            WaitForRoom();
            continue;
        }
        const uint32_t put = std::min(space, total - taken);
        BYTE* data = nullptr;
        if (FAILED(render->GetBuffer(put, &data))) {
            DropClient();
            return Outcome::Lost;
        }
        std::memcpy(data, block.data + size_t{taken} * format.blockAlign,
                    size_t{put} * format.blockAlign);
        if (FAILED(render->ReleaseBuffer(put, 0)) || (!started && FAILED(client->Start()))) {
            DropClient();
            return Outcome::Lost;
        }
        started = true;
        idle = false;
        taken += put;
    }
    return Outcome::Played;
}

bool WasapiDevice::DropOutput() {
    idle = true;
    if (!client || !started) return true;
    started = false;
    if (FAILED(client->Stop()) || FAILED(client->Reset())) {
        DropClient();
        return false;
    }
    return true;
}

// New endpoints and a new client: the same id, or whatever the default is
// now. Before the first block the buffer's size is not known: that block
// opens it.
bool WasapiDevice::ReopenOutput() {
    DropEndpoints();
    std::string why;
    if (!FindEndpoints(why) || !OpenClient(blockFrames ? BlockDuration() : 0, why)) return false;
    if (blockFrames == 0) DropClient();
    return true;
}

std::string FriendlyName(IMMDevice& endpoint) {
    Com<IPropertyStore> store;
    if (FAILED(endpoint.OpenPropertyStore(STGM_READ, store.Out()))) return "";
    PROPVARIANT value;
    PropVariantInit(&value);
    std::string name;
    if (SUCCEEDED(store->GetValue(kFriendlyName, &value)) && value.vt == VT_LPWSTR &&
        value.pwszVal) {
        name = Narrow(value.pwszVal);
    }
    PropVariantClear(&value);
    return name;
}

std::string EndpointId(IMMDevice& endpoint) {
    LPWSTR text = nullptr;
    if (FAILED(endpoint.GetId(&text)) || !text) return "";
    std::string narrow = Narrow(text);
    CoTaskMemFree(text);
    return narrow;
}

// The list, on the calling thread; COM is set up for it by the caller.
std::vector<DeviceEntry> EndpointsHere() {
    Com<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), enumerator.OutVoid()))) {
        return {};
    }
    std::string now;
    Com<IMMDevice> current;
    if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, kDefaultRole, current.Out()))) {
        now = " (now: " + FriendlyName(*current.Get()) + ")";
    }
    std::vector<DeviceEntry> entries = {{"wasapi", "The default WASAPI endpoint" + now}};
    Com<IMMDeviceCollection> all;
    UINT count = 0;
    if (FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, all.Out())) ||
        FAILED(all->GetCount(&count))) {
        return entries;
    }
    for (UINT i = 0; i < count; ++i) {
        Com<IMMDevice> endpoint;
        if (FAILED(all->Item(i, endpoint.Out()))) continue;
        const std::string endpointId = EndpointId(*endpoint.Get());
        if (!endpointId.empty()) {
            entries.push_back({"wasapi:" + endpointId, FriendlyName(*endpoint.Get())});
        }
    }
    return entries;
}

}  // namespace

std::unique_ptr<OutputDevice> OpenWasapiDevice(const std::string& id, const PcmFormat& format,
                                               WindowHandle notify, std::string& error) {
    auto device = std::make_unique<WasapiDevice>(id, format, notify);
    if (!device->Start(error)) return nullptr;
    return device;
}

std::vector<DeviceEntry> ListWasapiEndpoints() {
    std::vector<DeviceEntry> entries;
    Thread lister;
    const bool ran = lister.Start([&entries] {
        try {
            ComThread com;
            if (SUCCEEDED(com.Result())) entries = EndpointsHere();
        } catch (...) {
            entries.clear();  // out of memory: the list goes without them
        }
        return 0u;
    });
    if (ran) lister.Join();
    return entries;
}

}  // namespace velmora::platform
