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

/* The PCM after a canonical 44-byte header, with its rate and channels. */
static void* ReadWav(const char* path, ALsizei* bytes, ALsizei* rate, int* channels) {
    FILE* f = fopen(path, "rb");
    unsigned char header[44];
    if (!f || fread(header, 1, 44, f) != 44) return NULL;
    *channels = header[22];
    *rate = (ALsizei)(header[24] | header[25] << 8 | header[26] << 16 | (uint32_t)header[27] << 24);
    fseek(f, 0, SEEK_END);
    *bytes = (ALsizei)(ftell(f) - 44);
    fseek(f, 44, SEEK_SET);
    void* pcm = malloc((size_t)*bytes);
    if (fread(pcm, 1, (size_t)*bytes, f) != (size_t)*bytes) return NULL;
    fclose(f);
    return pcm;
}

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const int voices = atoi(argv[2]), seconds = atoi(argv[3]);
    const float gain = strtof(argv[4], NULL);
    ALsizei bytes, rate;
    int channels;
    void* pcm = ReadWav(argv[1], &bytes, &rate, &channels);
    if (!pcm) return 1;
    ALCdevice* device = alcLoopbackOpenDeviceSOFT(NULL);
    if (!device) return 1;
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                 ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_SHORT_SOFT,
                                 ALC_FREQUENCY,
                                 44100,
                                 ALC_MONO_SOURCES,
                                 voices + 1,
                                 ALC_STEREO_SOURCES,
                                 voices + 1,
                                 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    if (!context || !alcMakeContextCurrent(context)) return 1;
    ALuint buffer;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, pcm, bytes, rate);
    ALuint* sources = calloc((size_t)voices + 1, sizeof(ALuint));
    for (int v = 0; v < voices; ++v) {
        alGenSources(1, &sources[v]);
        alSourcei(sources[v], AL_BUFFER, (ALint)buffer);
        alSourcei(sources[v], AL_LOOPING, AL_TRUE);
        alSourcef(sources[v], AL_GAIN, gain);
        alSourcePlay(sources[v]);
    }
    if (alGetError() != AL_NO_ERROR) {
        fprintf(stderr, "openal_scene: could not start %d sources\n", voices);
        return 1;
    }
    static int16_t block[2205 * 2];
    for (int b = 0; b < seconds * 20; ++b) alcRenderSamplesSOFT(device, block, 2205);
    alcMakeContextCurrent(NULL);
    alcDestroyContext(context);
    alcCloseDevice(device);
    return 0;
}
