/* The benchmark scene with FAudio: N looping source voices of one canonical
 * WAV file at a volume, into a 44100 Hz stereo mastering voice on SDL's disk
 * driver with no delay (FAudio mixes in floats, in its own quantum), until
 * SECONDS of the file have played.
 *   SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 faudio_scene FILE.wav VOICES SECONDS GAIN */
#include <FAudio.h>
#include <SDL2/SDL.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "wav.h"

int main(int argc, char** argv) {
    struct PeerScene scene;
    if (argc < 5) return 2;
    if (!LoadScene(argv, &scene)) return 1;
    FAudio* audio = NULL;
    FAudioMasteringVoice* master = NULL;
    if (FAudioCreate(&audio, 0, FAUDIO_DEFAULT_PROCESSOR) != 0) return 1;
    if (FAudio_CreateMasteringVoice(audio, &master, 2, 44100, 0, 0, NULL) != 0) return 1;

    FAudioWaveFormatEx format = {0};
    format.wFormatTag = 1; /* integer PCM */
    format.nChannels = (uint16_t)scene.channels;
    format.nSamplesPerSec = (uint32_t)scene.rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = (uint16_t)(scene.channels * 2);
    format.nAvgBytesPerSec = (uint32_t)scene.rate * format.nBlockAlign;
    FAudioBuffer buffer = {0};
    buffer.Flags = FAUDIO_END_OF_STREAM;
    buffer.AudioBytes = (uint32_t)scene.bytes;
    buffer.pAudioData = scene.pcm;
    buffer.LoopCount = FAUDIO_LOOP_INFINITE;
    FAudioSourceVoice** sources = calloc((size_t)scene.voices + 1, sizeof(FAudioSourceVoice*));
    for (int v = 0; v < scene.voices; ++v) {
        if (FAudio_CreateSourceVoice(audio, &sources[v], &format, 0, 2.0f, NULL, NULL, NULL) != 0 ||
            FAudioSourceVoice_SubmitSourceBuffer(sources[v], &buffer, NULL) != 0) {
            fprintf(stderr, "faudio_scene: could not start %d voices\n", scene.voices);
            return 1;
        }
        FAudioVoice_SetVolume(sources[v], scene.gain, 1);
        FAudioSourceVoice_Start(sources[v], 0, 1);
    }
    /* Every voice starts in the same quantum. */
    FAudio_CommitOperationSet(audio, 1);
    const uint64_t wanted = (uint64_t)scene.seconds * (uint64_t)scene.rate;
    for (;;) {
        FAudioVoiceState state;
        if (scene.voices == 0) {
            SDL_Delay((uint32_t)scene.seconds * 1000u);
            break;
        }
        FAudioSourceVoice_GetState(sources[0], &state, 0);
        if (state.SamplesPlayed >= wanted) break;
        SDL_Delay(1);
    }
    for (int v = 0; v < scene.voices; ++v) FAudioVoice_DestroyVoice(sources[v]);
    FAudioVoice_DestroyVoice(master);
    FAudio_Release(audio);
    free(sources);
    free(scene.pcm);
    return 0;
}
