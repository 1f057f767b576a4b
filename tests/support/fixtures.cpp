/*
 * Makes test inputs and reads results back. The byte builders append little-endian fields to a
 * buffer, MakeRiff joins finished chunks into a WAVE image, and WriteFile stores it; ReadFile and
 * ReadWav go the other way. WriteOgg instead encodes float samples straight to disk. TempDir and
 * Fifo own what they create and remove it at destruction. Run passes a command to a Linux shell,
 * directly or, under Wine, through a script and a status file. The file and encoder helpers report
 * failure by throwing, while Fifo leaves its path empty and Run returns false.
 */
#include "support/fixtures.h"

#include <vorbis/vorbisenc.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace testsupport {

#ifdef _WIN32
// The C runtime has no mkdtemp: a random name in the temporary folder, made
// only if it does not exist yet.
TempDir::TempDir() {
    std::random_device seed;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("velmora-test-" + std::to_string(seed()));
        // create_directory returns false when the folder exists already, so a name taken by
        // another test leads to a new try instead of a shared folder.
        if (std::filesystem::create_directory(candidate)) {
            path = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}
#else
TempDir::TempDir() {
    // A writable array, not a pointer to a literal: mkdtemp replaces the six X characters in place
    // with the name it made.
    char pattern[] = "/tmp/velmora-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}
#endif

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing for it, since an exception leaving
    // a destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

#ifdef _WIN32
// For a folder ending in velmora-test-17 and the name a, the pipe is called velmora-test-17-a;
// nothing is created inside the folder itself.
Fifo::Fifo(const TempDir& dir, const std::string& name) {
    // The folder's own name keeps pipes of tests running at once apart.
    const std::string candidate =
        "\\\\.\\pipe\\" + dir.Path().substr(dir.Path().find_last_of("/\\") + 1) + "-" + name;
    pipe = CreateNamedPipeA(candidate.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0,
                            nullptr);
    // The failure value is not null, so it is turned into null here; the destructor can then tell
    // by a null test whether there is a handle to close.
    if (pipe == INVALID_HANDLE_VALUE) {
        pipe = nullptr;
        return;
    }
    path = candidate;
}

Fifo::~Fifo() {
    if (pipe) CloseHandle(pipe);
}

const char* DeviceName() { return "NUL"; }
#else
Fifo::Fifo(const TempDir& dir, const std::string& name) {
    // The path is set after mkfifo succeeds, so the destructor does not unlink a file that was
    // there before under the same name.
    if (mkfifo(dir.File(name).c_str(), 0600) == 0) path = dir.File(name);
}

Fifo::~Fifo() {
    if (!path.empty()) unlink(path.c_str());
}

const char* DeviceName() { return "/dev/zero"; }
#endif

namespace {

// File names are UTF-8, as the library takes them; on Windows the streams need
// them as wide paths (bytes that are not UTF-8 stay in the ANSI code page).
std::filesystem::path NativePath(const std::string& path) {
#ifdef _WIN32
    try {
        return std::filesystem::u8path(path);
    } catch (...) {
        return std::filesystem::path(path);
    }
#else
    return std::filesystem::path(path);
#endif
}

}  // namespace

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(NativePath(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Covers a failed open too: writing to a stream that did not open does nothing and leaves it
    // in the failed state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes the low 16 bits and drops the rest: 0x1234 is appended as 34 12.
void PutU16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first, so 0x12345678 becomes 78 56 34 12.
void PutU32(Bytes& out, uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

void PutTag(Bytes& out, const char tag[4]) { out.insert(out.end(), tag, tag + 4); }

void PutChunk(Bytes& out, const char tag[4], const Bytes& body) {
    PutTag(out, tag);
    // The size counts the body without its pad byte: a 3-byte body is stored with size 3 but takes
    // 12 bytes, namely tag, size, body and pad.
    PutU32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
}

Bytes FmtBody(uint32_t rate, uint16_t channels, uint16_t bits, uint16_t formatTag) {
    Bytes body;
    // Bytes in one frame over all channels: 2 channels of 16 bits give 4, and at rate 44100 the
    // byte rate is 176400.
    uint32_t align = channels * bits / 8u;
    PutU16(body, formatTag);
    PutU16(body, channels);
    PutU32(body, rate);
    PutU32(body, rate * align);
    PutU16(body, align);
    PutU16(body, bits);
    return body;
}

Bytes MakeRiff(const std::vector<Bytes>& chunks) {
    Bytes out;
    PutTag(out, "RIFF");
    // A placeholder that holds the place of the size until the chunks are in and the total is
    // known.
    PutU32(out, 0);
    PutTag(out, "WAVE");
    for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
    // The RIFF size leaves out the tag and the size field itself. With 100 bytes of pcm, MakeWav
    // yields 144 bytes in all and a RIFF size of 136.
    uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return out;
}

Bytes MakeWav(uint32_t rate, uint16_t channels, uint16_t bits, const Bytes& pcm) {
    Bytes fmt, data;
    PutChunk(fmt, "fmt ", FmtBody(rate, channels, bits));
    // Put together without PutChunk, so no pad byte follows: the file is exactly 44 bytes plus
    // pcm, and ReadWav gets back the same data.
    PutTag(data, "data");
    PutU32(data, static_cast<uint32_t>(pcm.size()));
    data.insert(data.end(), pcm.begin(), pcm.end());
    return MakeRiff({fmt, data});
}

Bytes Pcm16(const std::vector<int16_t>& samples) {
    Bytes out;
    out.reserve(samples.size() * 2);
    // The cast keeps the bit pattern, so -2 is stored as FE FF and Samples16 turns it back into
    // -2.
    for (int16_t s : samples) PutU16(out, static_cast<uint16_t>(s));
    return out;
}

std::vector<int16_t> Samples16(const Bytes& bytes) {
    // Whole samples are counted, so an odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return out;
}

Bytes Ramp16(uint32_t frames, uint16_t channels) {
    std::vector<int16_t> s;
    s.reserve(size_t{frames} * channels);
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint16_t c = 0; c < channels; ++c) {
            // Values run from -10000 to 9999. Frame 0 holds -10000 on channel 0 and -9000 on
            // channel 1, and frame 1 starts at -9993, so a shifted frame or swapped channels show
            // up. The arithmetic is unsigned and wraps below zero; the cast to 16 bits restores
            // the negative value.
            s.push_back(static_cast<int16_t>((f * 7 + c * 1000) % 20000 - 10000));
        }
    }
    return Pcm16(s);
}

// Steps by 3 a frame and 50 a channel, modulo 256: frame 2 on channel 1 holds 56. A channel
// repeats after 256 frames.
Bytes Ramp8(uint32_t frames, uint16_t channels) {
    Bytes out;
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint16_t c = 0; c < channels; ++c)
            out.push_back(static_cast<uint8_t>((f * 3 + c * 50) % 256));
    }
    return out;
}

std::vector<float> Sine(uint32_t rate, uint16_t channels, uint32_t frames, double hz,
                        double amplitude) {
    std::vector<float> out;
    out.reserve(size_t{frames} * channels);
    const double kTwoPi = 6.283185307179586;
    for (uint32_t f = 0; f < frames; ++f) {
        // The phase comes from the frame index, not from a running sum, so rounding errors do not
        // pile up. At rate 1000 and 250 Hz, frame 1 is the positive peak. The channels of a frame
        // share the value.
        double v = amplitude * std::sin(kTwoPi * hz * f / rate);
        for (uint16_t c = 0; c < channels; ++c) out.push_back(static_cast<float>(v));
    }
    return out;
}

void WriteOgg(const std::string& path, uint32_t rate, uint16_t channels,
              const std::vector<float>& interleaved, float quality) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + path);
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, static_cast<long>(rate), quality) != 0) {
        std::fclose(out);
        throw std::runtime_error("vorbis encoder refused the format");
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    // The serial is fixed, so the pages of each file made here carry the same stream number.
    ogg_stream_init(&os, 12345);
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    // Vorbis requires these three header packets in this order, ahead of the audio.
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    ogg_page page;
    auto writePage = [&](const ogg_page& p) {
        std::fwrite(p.header, 1, static_cast<size_t>(p.header_len), out);
        std::fwrite(p.body, 1, static_cast<size_t>(p.body_len), out);
    };
    while (ogg_stream_flush(&os, &page)) writePage(page);

    // An incomplete last frame is left out by the division.
    const size_t frames = interleaved.size() / channels;
    const size_t kChunk = 1024;
    size_t done = 0;
    bool eos = false;
    while (!eos) {
        // 2500 frames go in as 1024, 1024 and 452; the next pass finds 0 left and ends the stream.
        size_t n = std::min(kChunk, frames - done);
        if (n == 0) {
            // Zero samples tell the encoder that the input is over, so it gives out what it still
            // holds and marks the last packet.
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (size_t f = 0; f < n; ++f) {
                for (uint16_t c = 0; c < channels; ++c)
                    buffer[c][f] = interleaved[(done + f) * channels + c];
            }
            vorbis_analysis_wrote(&vd, static_cast<int>(n));
            done += n;
        }
        // One write may yield no block or several, so blocks, packets and pages are each drained
        // until none is ready.
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page)) {
                    writePage(page);
                    if (ogg_page_eos(&page)) eos = true;
                }
            }
        }
        if (n == 0) {
            // pageout may keep back a page that is not full; flush writes whatever remains.
            while (ogg_stream_flush(&os, &page)) {
                writePage(page);
                if (ogg_page_eos(&page)) eos = true;
            }
            // Ends the loop even if no page carried the end mark.
            eos = true;
        }
    }
    // Taken down in reverse: the block depends on the analysis state, and that state on vi, which
    // therefore goes last.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    std::fclose(out);
}

WavFile ReadWav(const std::string& path) {
    Bytes b = ReadFile(path);
    // The size test makes the fixed offsets below readable. The chunk tags are not checked, so a
    // file with extra chunks before its data would be misread.
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0)
        throw std::runtime_error("not a WAV: " + path);
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); };
    auto u32 = [&](size_t at) { return uint32_t{u16(at)} | uint32_t{u16(at + 2)} << 16; };
    WavFile w;
    w.riffSize = u32(4);
    w.channels = u16(22);
    w.rate = u32(24);
    w.bits = u16(34);
    w.dataSize = u32(40);
    // Takes everything after the header, whatever dataSize says, so a test can compare the claimed
    // size with the real one.
    w.data.assign(b.begin() + 44, b.end());
    return w;
}

bool HaveProgram(const std::string& name) {
#ifdef _WIN32
    (void)name;
    return false;  // the external tools are looked for on Linux only
#else
    // The shell's own lookup answers through its exit status; its output is thrown away.
    std::string command = "command -v " + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
#endif
}

#ifdef _WIN32
namespace {

// Wine's own call for the Linux name of a Windows path (absent on Windows).
using UnixNameCall = char*(CDECL*)(LPCWSTR);

UnixNameCall WineUnixName() {
    // Null where kernel32 has no such export, which Run takes as having no Linux shell.
    return reinterpret_cast<UnixNameCall>(
        GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name"));
}

std::string UnixName(UnixNameCall call, const std::wstring& windowsPath) {
    char* name = call(windowsPath.c_str());
    if (!name) return "";
    // Copied before the release: the name lies on the process heap and the caller has to free it.
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// The command with each drive path (C:/... or C:\...) as the Linux folder Wine maps it to.
std::string WithUnixPaths(UnixNameCall call, const std::string& command) {
    std::string out;
    for (size_t i = 0; i < command.size(); ++i) {
        const bool drive = i + 2 < command.size() && std::isalpha(uint8_t(command[i])) &&
                           command[i + 1] == ':' &&
                           (command[i + 2] == '/' || command[i + 2] == '\\') &&
                           (i == 0 || !std::isalnum(uint8_t(command[i - 1])));
        if (!drive) {
            out += command[i];
            continue;
        }
        std::string root = UnixName(call, {wchar_t(command[i]), L':', L'\\'});
        if (!root.empty() && root.back() != '/') root += '/';
        out += root;
        // With the loop's own step this passes letter, colon and slash; the rest of the path is
        // copied as it stands.
        i += 2;
    }
    return out;
}

}  // namespace

// Wine starts a Linux program as it starts a Windows one but gives no handle
// to wait on, so the shell reads the command from a script and writes its exit
// status to a file this side waits for.
bool Run(const std::string& command) {
    const UnixNameCall call = WineUnixName();
    if (!call) return false;  // Windows itself has no Linux shell
    static std::atomic<unsigned> counter{0};
    // Process id and counter together keep the files of concurrent runs apart.
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() /
        ("velmora-run-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
    const std::string script = base.generic_string() + ".sh";
    const std::string status = base.generic_string() + ".status";
    const std::string unixStatus = WithUnixPaths(call, status);
    {
        // The inner scope closes the script before the shell starts. The command sits in a
        // subshell, so an exit inside it does not skip the status line. The status is written
        // under another name and then moved, so once the awaited file exists its content is
        // complete.
        std::ofstream out(script, std::ios::binary);
        out << "(\n"
            << WithUnixPaths(call, command) << "\n) </dev/null\necho $? >'" << unixStatus
            << ".part' && mv '" << unixStatus << ".part' '" << unixStatus << "'\n";
    }
    std::wstring line =
        L"/bin/sh \"" + std::filesystem::u8path(WithUnixPaths(call, script)).wstring() + L"\"";
    // CreateProcessW may write into the command line, hence the mutable buffer passed to it.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    bool done = false;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
        if (process.hProcess) CloseHandle(process.hProcess);
        if (process.hThread) CloseHandle(process.hThread);
        // Generous: a fixture takes seconds to make.
        for (int waited = 0; waited < 240000 && !done; waited += 5) {
            done = std::filesystem::exists(status);
            if (!done) Sleep(5);
        }
    }
    std::string code;
    if (done) std::getline(std::ifstream(status), code);
    std::error_code ignored;
    std::filesystem::remove(script, ignored);
    std::filesystem::remove(status, ignored);
    // A timeout, a failed start and a non-zero exit status all count as failure.
    return done && code == "0";
}
#else
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }
#endif

}  // namespace testsupport
