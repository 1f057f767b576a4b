// Renders fixed scenes through the C interface and the offline device, so the
// Linux library and the Windows DLL can be compared on the same input files.
//   render_scenes inputs DIR           writes the scenes' sound files into DIR
//   render_scenes render IN OUT        renders every scene from IN into OUT/NAME.wav
//   render_scenes compare A B LIMIT    largest sample difference of two renders;
//                                      fails above LIMIT or on any other difference

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "velmora.h"

namespace {

using testsupport::Bytes;

constexpr int32_t kForever = 0x7FFFFFFF;

Bytes Tone16(uint32_t rate, uint16_t channels, double seconds, double hz, double amplitude) {
    const auto frames = static_cast<uint32_t>(rate * seconds);
    std::vector<int16_t> samples;
    for (float v : testsupport::Sine(rate, channels, frames, hz, amplitude)) {
        // With full scale at 32767 an amplitude of 0.6 peaks near 19660, and 1.0 still fits
        // int16_t.
        samples.push_back(static_cast<int16_t>(std::lround(v * 32767.0f)));
    }
    return testsupport::Pcm16(samples);
}

// The files differ in rate, width and channel count, so the scenes also play sounds that do not
// match their output format.
void WriteInputs(const std::string& dir) {
    using testsupport::MakeWav;
    testsupport::WriteFile(dir + "/s16.wav",
                           MakeWav(44100, 2, 16, Tone16(44100, 2, 1.0, 440.0, 0.6)));
    testsupport::WriteFile(dir + "/m16.wav",
                           MakeWav(11025, 1, 16, Tone16(11025, 1, 0.8, 1000.0, 0.8)));
    testsupport::WriteFile(dir + "/m8.wav", MakeWav(22050, 1, 8, testsupport::Ramp8(22050, 1)));
    testsupport::WriteFile(dir + "/s8.wav", MakeWav(44100, 2, 8, testsupport::Ramp8(22050, 2)));
    testsupport::WriteOgg(dir + "/st.ogg", 44100, 2, testsupport::Sine(44100, 2, 66150, 330.0));
    testsupport::WriteOgg(dir + "/mono.ogg", 22050, 1, testsupport::Sine(22050, 1, 22050, 550.0));
}

// One scene: an output format, and commands with blocks rendered between them.
struct Scene {
    const char* name;  // "ogg..." scenes decode Ogg Vorbis
    uint32_t rate;
    uint8_t channels;
    uint8_t bits;
    // Length of the blocks that VLW_RenderBlocks counts: 5 blocks of 20 ms are 100 ms. It need not
    // give whole frames, as 25 ms at 22050 Hz is 551.25.
    int32_t blockMs;
    std::function<void(VLW_Engine*, const std::string& in)> run;
};

int32_t Play(VLW_Engine* e, const std::string& file) {
    return VLW_PlaySound(e, static_cast<uint32_t>(file.size()), file.c_str());
}

// Each name becomes an output file's name, so two scenes must not share one. Both builds have to
// render the same table, or Compare sets unlike scenes against each other.
const Scene kScenes[] = {
    {"commands16", 44100, 2, 16, 20,
     [](VLW_Engine* e, const std::string& in) {
         const int32_t id = Play(e, in + "/s16.wav");
         // Blocks between the commands fix the moment each one acts: the volume changes after 100
         // ms of sound.
         VLW_RenderBlocks(e, 5);
         VLW_SetVolume(e, id, 0.5f);
         VLW_RenderBlocks(e, 5);
         VLW_PauseSound(e, id);
         VLW_RenderBlocks(e, 3);
         VLW_ResumeSound(e, id);
         VLW_RenderBlocks(e, 3);
         VLW_SeekSound(e, id, 200, 1);
         VLW_RenderBlocks(e, 5);
         VLW_SeekSound(e, id, -100, 0);
         VLW_RenderBlocks(e, 3);
         VLW_AddLoopInfo(e, id, 300, 100, 2);
         VLW_RenderBlocks(e, 30);
         VLW_StopSound(e, id);
         VLW_RenderBlocks(e, 3);
     }},
    {"mixed8", 22050, 1, 8, 25,
     [](VLW_Engine* e, const std::string& in) {
         VLW_SetVolume(e, Play(e, in + "/s16.wav"), 0.7f);
         VLW_SetVolume(e, Play(e, in + "/m8.wav"), 1.5f);
         Play(e, in + "/s8.wav");
         // 50 blocks of 25 ms last 1.25 seconds, so the end of the one-second s16.wav falls inside
         // the render.
         VLW_RenderBlocks(e, 50);
     }},
    {"fades", 44100, 2, 16, 10,
     [](VLW_Engine* e, const std::string& in) {
         VLW_SetFade(e, Play(e, in + "/s16.wav"), 400, 0.0f, 1.0f);
         VLW_SetFade(e, Play(e, in + "/m16.wav"), 300, 1.0f, 0.0f);
         VLW_RenderBlocks(e, 60);
     }},
    {"oddfades", 32000, 2, 8, 7,
     [](VLW_Engine* e, const std::string& in) {
         const int32_t a = Play(e, in + "/s16.wav");
         VLW_SetVolume(e, a, 0.33f);
         VLW_SetFade(e, a, 777, 0.3f, 1.7f);
         const int32_t b = Play(e, in + "/m8.wav");
         VLW_SetFade(e, b, 1234, 1.1f, 0.07f);
         VLW_RenderBlocks(e, 40);
         // 40 blocks of 7 ms put this 280 ms into the scene; it starts from 1.7, the value the
         // first fade aims at.
         VLW_SetFade(e, a, 333, 1.7f, 0.01f);
         VLW_RenderBlocks(e, 80);
     }},
    {"loops", 48000, 2, 16, 15,
     [](VLW_Engine* e, const std::string& in) {
         VLW_AddLoopInfo(e, Play(e, in + "/m8.wav"), kForever, 250, 3);
         const int32_t endless = Play(e, in + "/m16.wav");
         VLW_AddLoopInfo(e, endless, 500, 0, kForever);
         VLW_RenderBlocks(e, 150);
         // The count of kForever will not run out within the scene, so the sound is stopped by
         // hand, and two more blocks record what follows the stop.
         VLW_StopSound(e, endless);
         VLW_RenderBlocks(e, 2);
     }},
    {"cs8", 11025, 2, 8, 40,
     [](VLW_Engine* e, const std::string& in) {
         const int32_t id = VLW_PlaySound_cs(e, (in + "/m16.wav").c_str());
         // Paused before any block is rendered, so the scene opens with two blocks of a sound that
         // has not yet played.
         VLW_PauseSound(e, id);
         VLW_RenderBlocks(e, 2);
         VLW_ResumeSound(e, id);
         VLW_RenderBlocks(e, 30);
     }},
    {"ogg", 44100, 2, 16, 20,
     [](VLW_Engine* e, const std::string& in) {
         const int32_t id = Play(e, in + "/st.ogg");
         VLW_SetFade(e, id, 500, 0.2f, 1.0f);
         VLW_RenderBlocks(e, 20);
         VLW_SeekSound(e, id, 800, 1);
         VLW_RenderBlocks(e, 10);
         VLW_AddLoopInfo(e, id, 1200, 900, 1);
         VLW_RenderBlocks(e, 40);
     }},
    {"oggmono", 44100, 1, 16, 30,
     [](VLW_Engine* e, const std::string& in) {
         Play(e, in + "/mono.ogg");
         VLW_SetVolume(e, Play(e, in + "/s8.wav"), 0.5f);
         VLW_RenderBlocks(e, 50);
     }},
};

int Render(const std::string& in, const std::string& out) {
    for (const Scene& scene : kScenes) {
        // The device string carries the output path and must be in place before VLW_Initialize.
        // The last argument, 1, replaces the value of the scene before; with 0 the path of the
        // first scene would stay.
        setenv("VELMORA_DEVICE", ("offline:" + out + "/" + scene.name + ".wav").c_str(), 1);
        VLW_Engine* engine = VLW_Initialize(scene.rate, scene.channels, scene.bits, scene.blockMs);
        if (!engine) {
            std::fprintf(stderr, "%s: %s\n", scene.name, VLW_GetLastError());
            return 1;
        }
        scene.run(engine, in);
        // Finished before the next scene starts, so one engine exists at a time.
        VLW_Finish(engine);
    }
    unsetenv("VELMORA_DEVICE");
    return 0;
}

int Compare(const std::string& a, const std::string& b, long limit) {
    const testsupport::WavFile x = testsupport::ReadWav(a);
    const testsupport::WavFile y = testsupport::ReadWav(b);
    // Equal sizes let the loop below index both files with one counter.
    if (x.rate != y.rate || x.channels != y.channels || x.bits != y.bits ||
        x.data.size() != y.data.size()) {
        std::printf("%s: the formats or lengths differ\n", a.c_str());
        return 1;
    }
    long largest = 0;
    size_t differing = 0;
    const size_t width = x.bits / 8u;
    for (size_t i = 0; i + width <= x.data.size(); i += width) {
        long u = x.data[i], v = y.data[i];
        if (width == 2) {
            // Low byte first, and the cast restores the sign: FF FF is 65535 as a long but -1 as a
            // sample, so against 0 it counts as a difference of 1.
            u = static_cast<int16_t>(x.data[i] | x.data[i + 1] << 8);
            v = static_cast<int16_t>(y.data[i] | y.data[i + 1] << 8);
        }
        if (u != v) ++differing;
        largest = std::max(largest, std::labs(u - v));
    }
    std::printf("%s: %zu of %zu samples differ, by %ld LSB at most\n", a.c_str(), differing,
                x.data.size() / width, largest);
    // A limit of 1 passes a difference of 1 and fails 2; two files without samples pass.
    return largest <= limit ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "inputs" && argc == 3) {
            WriteInputs(argv[2]);
            return 0;
        }
        if (command == "render" && argc == 4) return Render(argv[2], argv[3]);
        // atol gives 0 for text that is not a number, so such a LIMIT demands identical samples.
        if (command == "compare" && argc == 5) return Compare(argv[2], argv[3], std::atol(argv[4]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "render_scenes: %s\n", e.what());
        return 1;
    }
    // Reached for an unknown command or a wrong argument count; status 2 sets this apart from a
    // failed run, which gives 1.
    std::fprintf(stderr, "usage: render_scenes inputs DIR | render IN OUT | compare A B LIMIT\n");
    return 2;
}
