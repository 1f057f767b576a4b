/* The peers' scenes read their arguments and the benchmark's canonical WAV
 * files themselves. */
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* The PCM after a canonical 44-byte header, with its rate and channels. */
static inline void* ReadWav(const char* path, int32_t* bytes, int32_t* rate, int* channels) {
    FILE* f = fopen(path, "rb");
    unsigned char header[44];
    if (!f || fread(header, 1, 44, f) != 44) return NULL;
    *channels = header[22];
    *rate = (int32_t)(header[24] | header[25] << 8 | header[26] << 16 | (uint32_t)header[27] << 24);
    fseek(f, 0, SEEK_END);
    *bytes = (int32_t)(ftell(f) - 44);
    fseek(f, 44, SEEK_SET);
    void* pcm = malloc((size_t)*bytes);
    if (fread(pcm, 1, (size_t)*bytes, f) != (size_t)*bytes) return NULL;
    fclose(f);
    return pcm;
}

/* A scene's command line: FILE.wav VOICES SECONDS GAIN, and the file's PCM. */
struct PeerScene {
    int voices, seconds, channels;
    float gain;
    int32_t bytes, rate;
    void* pcm;
};

static inline int LoadScene(char** argv, struct PeerScene* scene) {
    scene->voices = atoi(argv[2]);
    scene->seconds = atoi(argv[3]);
    scene->gain = strtof(argv[4], NULL);
    scene->pcm = ReadWav(argv[1], &scene->bytes, &scene->rate, &scene->channels);
    return scene->pcm != NULL;
}
