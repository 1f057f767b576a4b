#pragma once
// Files the tests make themselves: temporary folders, raw bytes, WAVE files
// (canonical or with extra chunks), Ogg Vorbis files, and captured log lines.

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
// The C runtime's names on Windows; _putenv_s sets the process's environment
// block too, where the library reads it.
inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// A fresh folder under /tmp (Windows: the temporary folder), removed with everything in it at
// destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path; }
    std::string File(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

// A FIFO in dir with no writer (Windows: a named pipe with no client, whose
// name is in the pipe namespace), removed at destruction; Path() is empty
// when it could not be made.
class Fifo {
public:
    Fifo(const TempDir& dir, const std::string& name);
    ~Fifo();
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    const std::string& Path() const { return path; }

private:
    std::string path;
    void* pipe = nullptr;
};

// A character device that reads zeros or nothing and is not a file.
const char* DeviceName();

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

void PutU16(Bytes& out, uint32_t v);
void PutU32(Bytes& out, uint32_t v);
void PutTag(Bytes& out, const char tag[4]);
// A chunk: tag, size, body, and a pad byte when the body is odd.
void PutChunk(Bytes& out, const char tag[4], const Bytes& body);

// A 16-byte "fmt " body for integer PCM.
Bytes FmtBody(uint32_t rate, uint16_t channels, uint16_t bits, uint16_t formatTag = 1);

// A canonical 44-byte-header WAVE file around pcm.
Bytes MakeWav(uint32_t rate, uint16_t channels, uint16_t bits, const Bytes& pcm);
// A WAVE file from chunks placed after "RIFF" size "WAVE"; the RIFF size is filled in.
Bytes MakeRiff(const std::vector<Bytes>& chunks);

// 16-bit samples to little-endian bytes and back.
Bytes Pcm16(const std::vector<int16_t>& samples);
std::vector<int16_t> Samples16(const Bytes& bytes);

// A recognisable 16-bit ramp: sample i of frame f on channel c.
Bytes Ramp16(uint32_t frames, uint16_t channels);
// A recognisable 8-bit pattern.
Bytes Ramp8(uint32_t frames, uint16_t channels);

// Encodes interleaved float samples (-1..1) as an Ogg Vorbis file.
void WriteOgg(const std::string& path, uint32_t rate, uint16_t channels,
              const std::vector<float>& interleaved, float quality = 0.4f);
// A sine of the given frequency, interleaved over channels.
std::vector<float> Sine(uint32_t rate, uint16_t channels, uint32_t frames, double hz,
                        double amplitude = 0.5);

struct WavFile {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    uint32_t riffSize = 0;
    uint32_t dataSize = 0;
    Bytes data;
};
// Reads a canonical 44-byte-header WAVE file (as the offline device writes).
WavFile ReadWav(const std::string& path);

// Collects every engine log line while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& line) const;

private:
    mutable std::mutex lock;
    std::vector<std::string> lines;
};

// True when a program is on PATH.
bool HaveProgram(const std::string& name);

// Runs a Linux shell command (Debian's encoders and reference decoders make
// and decode fixtures); true when it exits with 0. Under Wine it runs on the
// Linux side, with the command's Windows paths (C:/...) as Linux paths.
bool Run(const std::string& command);

}  // namespace testsupport
