/* The benchmark scene with OpenAL Soft's loopback device: N looping sources of
 * one canonical WAV file at a gain, rendered on the calling thread at 44100 Hz
 * 16-bit stereo in 50 ms blocks.
 *   openal_scene FILE.wav VOICES SECONDS GAIN */
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "wav.h"

/* Loads the scene, uploads its PCM into one buffer that every source shares, starts the sources,
   then pulls the mix block by block and discards it. Time advances only inside the render calls,
   so the sources all start on the same output frame, however long the setup takes. */
int main(int argc, char** argv) {
    struct PeerScene scene;
    if (argc < 5) return 2;
    if (!LoadScene(argv, &scene)) return 1;
    ALCdevice* device = alcLoopbackOpenDeviceSOFT(NULL);
    if (!device) return 1;
    /* A loopback context has no hardware to take a format from, so channels, sample type and rate
       must all be given. The source hints leave one spare and the 0 ends the list. */
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                 ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_SHORT_SOFT,
                                 ALC_FREQUENCY,
                                 44100,
                                 ALC_MONO_SOURCES,
                                 scene.voices + 1,
                                 ALC_STEREO_SOURCES,
                                 scene.voices + 1,
                                 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    if (!context || !alcMakeContextCurrent(context)) return 1;
    ALuint buffer;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, scene.channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, scene.pcm,
                 scene.bytes, scene.rate);
    ALuint* sources = calloc((size_t)scene.voices + 1, sizeof(ALuint));
    for (int v = 0; v < scene.voices; ++v) {
        alGenSources(1, &sources[v]);
        alSourcei(sources[v], AL_BUFFER, (ALint)buffer);
        alSourcei(sources[v], AL_LOOPING, AL_TRUE);
        alSourcef(sources[v], AL_GAIN, scene.gain);
        alSourcePlay(sources[v]);
    }
    /* The first error stays recorded until read, so this one check covers the buffer upload and
       every source. */
    if (alGetError() != AL_NO_ERROR) {
        fprintf(stderr, "openal_scene: could not start %d sources\n", scene.voices);
        return 1;
    }
    static int16_t block[2205 * 2];
    /* 2205 frames at 44100 Hz last 50 ms, hence 20 blocks a second: 10 seconds take 200 calls. */
    for (int b = 0; b < scene.seconds * 20; ++b) alcRenderSamplesSOFT(device, block, 2205);
    /* A context must not be current when destroyed, and the device closes last. */
    alcMakeContextCurrent(NULL);
    alcDestroyContext(context);
    alcCloseDevice(device);
    return 0;
}
