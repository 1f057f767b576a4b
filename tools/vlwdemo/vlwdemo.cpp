// Writes the demo the README plays: a short plucked phrase as a WAVE file and
// a soft chord pad as an Ogg Vorbis file whose length loops without a seam.
//   vlwdemo DIR   ->  DIR/phrase.wav, DIR/pad.ogg

#include <sys/stat.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
constexpr int kChannels = 2;
constexpr double kPi = 3.14159265358979323846;

using Samples = std::vector<float>;  // interleaved stereo, -1..1

// One plucked note: a few decaying harmonics, a 4 ms attack against clicks.
void AddPluck(Samples& out, double startSeconds, double hz, double seconds, double gain,
              double pan) {
    const size_t first = static_cast<size_t>(startSeconds * kRate);
    const size_t frames = static_cast<size_t>(seconds * kRate);
    const double harmonics[] = {1.0, 0.45, 0.2, 0.08};
    // The second test cuts a note off at the end of the buffer instead of writing past it.
    for (size_t i = 0; i < frames && first + i < out.size() / kChannels; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double attack = std::min(1.0, t / 0.004);
        // Stays at 1 until the last 50 ms and then falls to 0, so the note ends without a click.
        const double release = std::min(1.0, (seconds - t) / 0.05);
        double v = 0;
        for (size_t h = 0; h < 4; ++h) {
            const double k = static_cast<double>(h + 1);
            // Higher harmonics die away faster: the first decays at 4.5 per second, the fourth at
            // 10.5.
            v += harmonics[h] * std::exp(-t * (2.5 + 2.0 * k)) * std::sin(2 * kPi * hz * k * t);
        }
        v *= gain * attack * std::max(0.0, release);
        // Added, not assigned, because notes overlap. The two shares sum to 1, with pan 0 fully
        // left and 1 fully right.
        out[(first + i) * kChannels] += static_cast<float>(v * (1.0 - pan));
        out[(first + i) * kChannels + 1] += static_cast<float>(v * pan);
    }
}

// Equal temperament: 12 semitones double the frequency, and -9 gives about 261.6 Hz.
double NoteHz(int semitonesFromA4) { return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0); }

// About four seconds of a pentatonic phrase that comes to rest on its root.
Samples MakePhrase() {
    Samples out(static_cast<size_t>(4.2 * kRate) * kChannels, 0.0f);
    struct Note {
        double at;
        int pitch;  // semitones from A4
        double length;
    };
    const Note notes[] = {{0.00, -5, 0.9}, {0.25, -2, 0.9}, {0.50, 0, 0.9},  {0.75, 3, 1.2},
                          {1.25, 0, 0.9},  {1.50, -2, 0.9}, {1.75, -5, 1.2}, {2.25, -7, 0.9},
                          {2.50, -9, 0.9}, {2.75, -5, 0.9}, {3.00, -9, 1.2}};
    int index = 0;
    for (const Note& n : notes) {
        // Steps through 0.35, 0.5 and 0.65 in turn, so neighbouring notes sit apart in the stereo
        // picture.
        const double pan = 0.35 + 0.3 * ((index++ % 3) / 2.0);
        AddPluck(out, n.at, NoteHz(n.pitch), n.length, 0.5, pan);
    }
    return out;
}

// Four seconds of a C major pad. Every partial makes whole cycles in that
// time (multiples of 0.25 Hz), so the pad loops back to its start smoothly.
Samples MakePad() {
    const double seconds = 4.0;
    const size_t frames = static_cast<size_t>(seconds * kRate);
    // 130.75 Hz makes 523 cycles in 4 seconds, and the right voice at 131 Hz makes 524. The
    // tempered 130.81 Hz would make 523.24 and break the seam.
    const double chord[] = {130.75, 196.0, 261.5, 329.5};
    Samples out(frames * kChannels);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Two whole cycles in 4 seconds, between 0.70 and 1.00, so the swell closes the loop too.
        const double swell = 0.85 + 0.15 * std::sin(2 * kPi * 0.5 * t);
        double left = 0, right = 0;
        for (double hz : chord) {
            // Two voices a quarter hertz apart give a slow shimmer.
            left += std::sin(2 * kPi * hz * t) + 0.25 * std::sin(2 * kPi * 2 * hz * t);
            right += std::sin(2 * kPi * (hz + 0.25) * t) + 0.25 * std::sin(2 * kPi * 2 * hz * t);
        }
        // Four notes of at most 1.25 each sum to 5, so 0.07 keeps the peak within 0.35.
        out[i * kChannels] = static_cast<float>(0.07 * swell * left);
        out[i * kChannels + 1] = static_cast<float>(0.07 * swell * right);
    }
    return out;
}

// Low byte first whatever the host's byte order, as WAVE requires; PutU32 builds on it, so
// 0x12345678 becomes 78 56 34 12.
void PutU16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void PutU32(std::string& out, uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so the file is closed even after a short write, and its own failure
    // counts, since buffered bytes may only be written out here.
    return std::fclose(f) == 0 && ok;
}

// A canonical 16-bit PCM WAVE file.
bool WriteWav(const std::string& path, const Samples& samples) {
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    // The bytes after this field: 4 for WAVE, 24 for the format chunk and 8 for the data chunk's
    // header, then the samples.
    PutU32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    PutU32(out, 16);
    PutU16(out, 1);
    PutU16(out, kChannels);
    PutU32(out, kRate);
    PutU32(out, kRate * kChannels * 2);
    PutU16(out, kChannels * 2);
    PutU16(out, 16);
    out += "data";
    PutU32(out, dataBytes);
    for (float s : samples) {
        // Overlapping plucks may sum past 1, and without the clip the 16-bit cast would wrap into
        // loud clicks.
        const double clipped = std::max(-1.0, std::min(1.0, static_cast<double>(s)));
        const auto v = static_cast<int16_t>(std::lround(clipped * 32767.0));
        PutU16(out, static_cast<uint16_t>(v));
    }
    return WriteBytes(path, out);
}

// Copies at once, because the page points into the stream's own buffers, which later calls on the
// stream reuse.
void AppendPage(std::string& out, const ogg_page& page) {
    out.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
    out.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
}

// Encodes with libvorbisenc at a middle quality.
bool WriteOgg(const std::string& path, const Samples& samples) {
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, kChannels, kRate, 0.5f) != 0) {
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "TITLE", "velmora demo pad");
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x564C5744);

    std::string out;
    ogg_packet headers[3];
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
    for (ogg_packet& p : headers) ogg_stream_packetin(&stream, &p);
    // Flushed rather than paged out, so the headers fill pages of their own and the audio starts
    // on a fresh one.
    ogg_page page;
    while (ogg_stream_flush(&stream, &page)) AppendPage(out, page);

    const size_t frames = samples.size() / kChannels;
    const size_t chunk = 1024;
    for (size_t done = 0;; done += chunk) {
        // 176400 frames give 172 chunks of 1024 and one of 272; then n is 0 for a last pass.
        const size_t n = done < frames ? std::min(chunk, frames - done) : 0;
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            for (size_t f = 0; f < n; ++f) {
                for (int c = 0; c < kChannels; ++c) {
                    buffer[c][f] = samples[(done + f) * kChannels + static_cast<size_t>(c)];
                }
            }
        }
        // A count of 0 tells the encoder the input has ended, so the drain below then yields the
        // remaining blocks.
        vorbis_analysis_wrote(&dsp, static_cast<int>(n));
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page)) AppendPage(out, page);
            }
        }
        // Tested after the drain, or the packets of the closing pass would be lost.
        if (n == 0) break;
    }
    while (ogg_stream_flush(&stream, &page)) AppendPage(out, page);

    // The block goes before the encoder state it belongs to, and info last, as that state refers
    // to it.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return WriteBytes(path, out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: vlwdemo DIR\n  writes DIR/phrase.wav and DIR/pad.ogg\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Makes only the last level of the path; a directory that already exists is fine.
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "vlwdemo: cannot make %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string phrase = dir + "/phrase.wav";
    const std::string pad = dir + "/pad.ogg";
    if (!WriteWav(phrase, MakePhrase())) {
        std::fprintf(stderr, "vlwdemo: cannot write %s\n", phrase.c_str());
        return 1;
    }
    if (!WriteOgg(pad, MakePad())) {
        std::fprintf(stderr, "vlwdemo: cannot write %s\n", pad.c_str());
        return 1;
    }
    return 0;
}
