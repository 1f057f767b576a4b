/* The benchmark scene with SDL2_mixer: N looping channels of one WAV chunk at
 * a volume (0 to 128, scaled from GAIN), mixed at 44100 Hz 16-bit stereo in
 * 50 ms blocks on SDL's disk driver with no delay, until SECONDS of audio
 * have been mixed.
 *   SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 sdlmixer_scene FILE.wav VOICES SECONDS GAIN */
#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>
#include <stdlib.h>

static SDL_atomic_t mixedBytes;

/* Runs after every mixed block on the audio thread. */
static void CountMixed(void* user, Uint8* stream, int length) {
    (void)user;
    (void)stream;
    SDL_AtomicAdd(&mixedBytes, length);
}

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const int voices = atoi(argv[2]), seconds = atoi(argv[3]);
    const int volume = (int)(strtof(argv[4], NULL) * MIX_MAX_VOLUME);
    if (SDL_Init(SDL_INIT_AUDIO) != 0) return 1;
    if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 2205) != 0) return 1;
    Mix_AllocateChannels(voices);
    Mix_Chunk* chunk = Mix_LoadWAV(argv[1]);
    if (!chunk) return 1;
    const int wanted = seconds * 44100 * 4;
    /* The mixer's device is the first one opened, id 2 (1 is the legacy
     * interface's): holding its lock keeps blocks from being mixed with only
     * some of the channels started. */
    SDL_LockAudioDevice(2);
    for (int v = 0; v < voices; ++v) {
        Mix_Volume(v, volume);
        Mix_PlayChannel(v, chunk, -1);
    }
    Mix_SetPostMix(CountMixed, NULL);
    SDL_UnlockAudioDevice(2);
    while (SDL_AtomicGet(&mixedBytes) < wanted) SDL_Delay(1);
    Mix_CloseAudio();
    SDL_Quit();
    return 0;
}
