/*
 * Velmora: a sound-playback engine with a C interface.
 *
 * A host initializes one engine with an output format and a block length,
 * plays sound files by name, from memory or from samples decoded once, and
 * controls each playing sound through its id. Every build reads RIFF WAVE
 * (".wav": 8- and 16-bit PCM, one or two channels) and Ogg Vorbis (".ogg",
 * ".oga"); a build with the decoding libraries (the Linux library and both
 * DLLs are built with them) also reads every other common WAVE, FLAC
 * (".flac"), Opus (".opus") and MP3 (".mp3"): "The formats, by extension",
 * below. The engine mixes every playing
 * sound into fixed blocks on its own audio thread and keeps two blocks queued
 * on the output device.
 *
 * Conventions
 *   Handle: every call but VLW_Initialize, VLW_InitializeOn, VLW_ListDevices,
 *     VLW_GetLastError and VLW_GetVersion takes the running engine's handle.
 *     Any other (null, a foreign pointer, or one passed to VLW_Finish) fails
 *     the call with "Invalid engine handle". Handles are never reused.
 *   File names: UTF-8. On Windows a name that is not valid UTF-8 is read in
 *     the ANSI code page (CP_ACP), as the system's "A" calls read it, and an
 *     absolute name of MAX_PATH characters or more opens through its \\?\ form.
 *   Ids: the results above 0 of the play calls (sound ids) and of the
 *     sample loads (sample ids, counted apart). An id that names no sound
 *     (never made, or ended) is an unknown id.
 *   Failures: no call lets an error escape. A failed call returns its failure
 *     value and VLW_GetLastError() tells why; every call clears the message on
 *     entry. Each call below ends with its results in one form:
 *       Fails: the value (and when); Unknown id: what such an id gives.
 *   Threads: calls may come from any thread; they are serialized on the
 *     engine, and VLW_Initialize and VLW_Finish wait for the calls in
 *     progress. The last error is kept per thread.
 *
 * Environment, read by VLW_Initialize
 *   VELMORA_DEVICE, the output device:
 *     Linux build:
 *       unset or "default"  the sound server's default sink when a server answers,
 *                           else ALSA's default PCM, else the null device
 *       "pulse"             the sound server's default sink, followed when it changes
 *       "pulse:SINK"        that sink of the sound server
 *       "alsa:NAME"         that ALSA PCM; VLW_Initialize fails when it cannot be opened
 *     Windows build (VELMORA.DLL):
 *       unset or "default"  the waveOut wave mapper, or the null device when it cannot be opened
 *       "waveout"           the wave mapper; VLW_Initialize fails when it cannot be opened
 *       "wasapi"            the default WASAPI endpoint (shared mode), followed when the
 *                           user changes it; VLW_Initialize fails when it cannot be opened
 *       "wasapi:ID"         that WASAPI endpoint, by the id VLW_ListDevices gives
 *     Both builds:
 *       "null"              no output; blocks are consumed in real time
 *       "offline:PATH"      a WAV file at PATH; blocks are played only by VLW_RenderBlocks
 *   VELMORA_LOG ("stderr" or a file path) turns on the engine's diagnostic lines.
 *   VELMORA_QUALITY ("exact", the default, or "high") is a new engine's mixing
 *   mode; VLW_SetQuality changes it.
 */
#ifndef VELMORA_H
#define VELMORA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; VLW_GetVersion gives the loaded library's. */
#define VLW_VERSION_MAJOR 0
#define VLW_VERSION_MINOR 1
#define VLW_VERSION_PATCH 0
/* The three in one number, as VLW_GetVersion returns them. */
#define VLW_VERSION ((VLW_VERSION_MAJOR << 16) | (VLW_VERSION_MINOR << 8) | VLW_VERSION_PATCH)

/* The engine handle. Invalid once VLW_Finish has been called with it. */
typedef struct VLW_Engine VLW_Engine;

#define VLW_LOOP_TO_END 0x7FFFFFFF  /* loopEnd: jump back when the data is exhausted */
#define VLW_LOOP_FOREVER 0x7FFFFFFF /* loopCount: endless */

#define VLW_SOUND_NONE 0 /* VLW_GetSoundState results */
#define VLW_SOUND_PLAYING 1
#define VLW_SOUND_PAUSED 2

#define VLW_QUALITY_EXACT 0 /* VLW_SetQuality: the original arithmetic, byte for byte */
#define VLW_QUALITY_HIGH 1  /* VLW_SetQuality: the high-quality mode */

/* A sound's own format, as its file holds it. */
typedef struct VLW_SoundInfo {
    uint32_t sampleRate; /* Hz */
    int32_t channels;
    int32_t bitsPerSample; /* WAVE: as stored; Ogg: the width it is decoded to (the output's) */
    int32_t durationMs;    /* the data's length (WAVE: data size; Ogg: the stream's total time);
                              -1 when the stream cannot tell */
} VLW_SoundInfo;

/* ---- The engine ---------------------------------------------------------- */

/* Starts the engine. bufferLength is the block length in milliseconds when
 * >= 0, or the negated block size in bytes when < 0; the size is rounded down
 * to whole frames. Returns once the audio thread runs, with two blocks queued.
 * Fails: NULL when the format is not 8 or 16 bits and 1 or 2 channels, the
 * rate is 0 or above 768000 Hz, the block comes out empty, above 64 MiB or
 * longer than 10 seconds, an engine is already running, VELMORA_DEVICE or
 * VELMORA_QUALITY is not one of their forms, or the device cannot be opened. */
VLW_Engine* VLW_Initialize(uint32_t sampleRate, uint8_t channels, uint8_t bitsPerSample,
                           int32_t bufferLength);

/* Stops the audio thread, closes the device and releases every sound. The
 * handle is invalid afterwards; a new engine may then be initialized.
 * Fails: nothing is done (bad handle). */
void VLW_Finish(VLW_Engine* engine);

/* As VLW_Initialize on the device named as VELMORA_DEVICE names one ("null",
 * "pulse:SINK", ...); a null device reads VELMORA_DEVICE, and where that is
 * unset the default is used. The environment is not changed.
 * Fails: NULL, as VLW_Initialize. */
VLW_Engine* VLW_InitializeOn(uint32_t sampleRate, uint8_t channels, uint8_t bitsPerSample,
                             int32_t bufferLength, const char* device);

/* ---- Playing and controlling a sound ------------------------------------- */

/* The formats, by extension. ".wav": RIFF WAVE; 8- and 16-bit integer PCM in
 * one or two channels plays as stored, every other WAVE (24- and 32-bit PCM,
 * 32- and 64-bit float, A-law, mu-law, IMA and MS ADPCM, each also as
 * WAVE_FORMAT_EXTENSIBLE; RF64 and BW64; 3 to 8 channels) is decoded by
 * libsndfile. ".ogg", ".oga": Ogg Vorbis, or Ogg Opus. ".opus": Ogg Opus
 * (libopusfile, 48 kHz, pre-skip and end trimmed). ".flac": FLAC (libFLAC).
 * ".mp3": MPEG audio (libmpg123; ID3 skipped, LAME/Xing delay and padding
 * removed, scanned at open so lengths and seeks are exact). Both builds read
 * every form: the Linux library through Debian's libraries, the DLLs through
 * static builds of the same libraries inside VELMORA.DLL. Decoded sounds come
 * at their own rate in the output's width:
 *  - width: the exact mode cuts a wider integer sample by an arithmetic shift,
 *    as it cuts 16 bits to 8, and floors a float sample scaled to the width
 *    (x * 32768; x * 128 + 128 for 8 bits); the high mode rounds both to
 *    nearest; both saturate.
 *  - channels: one and two stay; 3 to 8 fold into the output's by the downmix
 *    of their WAVE channel mask, else of the usual order (WAVE and FLAC: FL FR
 *    FC LFE BL BR, 7: FL FR FC LFE BC SL SR, 8: FL FR FC LFE BL BR SL SR; Opus:
 *    the Vorbis order). Left = FL + FLC + TFL + h (FC + TC + TFC) + h (BL + SL
 *    + TBL) + (BC + TBC) / 2, right likewise, h = 0.7071, LFE dropped, each
 *    divided by the sum of its weights; mono adds each speaker's left and
 *    right weights and divides by their sum. VLW_SoundInfo gives the
 *    delivered channels and width.
 * Seeks and Tell count frames as for WAVE (Opus decodes from its pre-roll
 * after a seek); a chained Opus file plays while its links keep the first
 * one's channels. A sample of a decoded sound is cut or rounded as the mode
 * in force when it is loaded. */

/* Plays a file named by nameLength bytes of UTF-8 (no terminator needed) and
 * returns the sound's id (> 0). Returns 0 when no reader accepts the name's
 * extension (the formats above); VLW_GetLastError then says
 * "No reader for '.aiff' files (...)".
 * Fails: -1 (bad handle; a name with a zero byte or above 4095 bytes:
 * "Invalid file name"; a file that cannot be opened or is not a valid WAVE or
 * Ogg file: the message, then the reason after ": ", as in "Cannot open or
 * create file 'NAME': No such file or directory", " Invalid Wave File _:
 * 4-bit samples; 8 and 16 bits are played (...)" or "Opening as a FLAC
 * File: NAME: not a FLAC stream"). */
int32_t VLW_PlaySound(VLW_Engine* engine, uint32_t nameLength, const char* name);

/* As VLW_PlaySound with a zero-terminated name of 1 to 259 bytes.
 * Fails: -1, as VLW_PlaySound, and for a null or empty name or one without a
 * terminator within 260 bytes ("Invalid file name"). */
int32_t VLW_PlaySound_cs(VLW_Engine* engine, const char* name);

/* Plays a file image the host holds: size bytes at data, as the file they
 * were read from would play (seek, loops, fades, Tell and info alike, the
 * same bytes). type names the format by an extension (".wav", ".ogg",
 * ".oga"; the dot and letter case do not matter), or is NULL or "" to let the
 * readers recognise the first bytes ("RIFF....WAVE", "OggS"). The engine
 * copies the image before returning: the host may free or change data at
 * once. The copy is freed on a host thread once the sound has ended, by a
 * later memory or sample call or VLW_Finish. Returns the sound's id (> 0), or
 * 0 when no reader takes the type ("No reader for '.mp3' files (...)") or
 * recognises the bytes ("No reader recognises the data (...)").
 * Fails: -1 (bad handle; null or empty data, a type of more than 255 bytes,
 * or an image that is not a valid file of its format, as VLW_PlaySound; its
 * name in messages is "memory image"). */
int32_t VLW_PlaySoundMemory(VLW_Engine* engine, const void* data, uint32_t size, const char* type);

/* Samples: a sound decoded once, whole, into memory in its own format (a
 * WAVE file's data as stored, an Ogg stream decoded to the output's width),
 * played any number of times with no file access and no decoding. A sound
 * from a sample renders byte for byte as the same sound from its file, in
 * both modes, and takes the same calls (seek, loops, fades, Tell, info).
 * Sample ids are > 0, counted apart from sound ids and never reused; they
 * belong to the engine and are freed by VLW_Finish. A sample may take at most
 * 128 MiB ("Cannot load sample: NAME: it takes more than 128 MiB").
 *
 * VLW_LoadSample decodes the file named by a zero-terminated UTF-8 name of 1
 * to 4095 bytes; VLW_LoadSampleMemory an image as VLW_PlaySoundMemory takes
 * it (copied while the call runs). Both return the sample's id, or 0 when no
 * reader takes the name or type (VLW_GetLastError says why, as for
 * VLW_PlaySound).
 * Fails: -1 (bad handle; a file that cannot be opened or read; a sample that
 * would be too large). */
int32_t VLW_LoadSample(VLW_Engine* engine, const char* name);
int32_t VLW_LoadSampleMemory(VLW_Engine* engine, const void* data, uint32_t size, const char* type);

/* Starts a new sound from a sample and returns its id (> 0).
 * Fails: -1 (bad handle). Unknown sample id: -1, "Invalid Sample-Id". */
int32_t VLW_PlaySample(VLW_Engine* engine, int32_t sample);

/* Frees a sample: its id names no sample from now on, while sounds already
 * playing it play on to their end; its memory is freed once none does, on a
 * host thread (by a later memory or sample call, or VLW_Finish). 0.
 * Fails: -1 (bad handle). Unknown sample id: -1, "Invalid Sample-Id". */
int32_t VLW_FreeSample(VLW_Engine* engine, int32_t sample);

/* Ends a sound at the next block; a paused sound ends too. 0.
 * Fails: -1 (bad handle). Unknown id: -1, "Invalid Sound-Id". */
int32_t VLW_StopSound(VLW_Engine* engine, int32_t soundId);

/* Pause holds a sound where it is; Resume plays it on from there. 0.
 * Fails: -1 (bad handle). Unknown id: -1, "Invalid Sound-Id". */
int32_t VLW_PauseSound(VLW_Engine* engine, int32_t soundId);
int32_t VLW_ResumeSound(VLW_Engine* engine, int32_t soundId);

/* Moves the play position to position milliseconds, counted from the first
 * sample when fromDataStart is non-zero, else from the current position (Ogg
 * sounds always count from the start). A position before the start lands on
 * the first sample; one past the end ends the sound at the next block. 0, also
 * when the reader cannot seek there.
 * Fails: -1 (bad handle). Unknown id: 0, no message. */
int32_t VLW_SeekSound(VLW_Engine* engine, int32_t soundId, int32_t position, uint8_t fromDataStart);

/* Adds a loop and makes it the one in force: at loopEnd milliseconds
 * (VLW_LOOP_TO_END: at the end of the data) the sound jumps back to loopStart,
 * loopCount times (0 and 1 both mean once; VLW_LOOP_FOREVER: forever). Loop
 * points are checked once per block, so a jump from the end of data that is
 * not a whole number of blocks leaves up to one block of silence before the
 * loop start plays (VLW_QUALITY_HIGH: the jump is at the exact frame). 0.
 * Fails: -1 (bad handle). Unknown id: -1, "Invalid Sound-Id". */
int32_t VLW_AddLoopInfo(VLW_Engine* engine, int32_t soundId, int32_t loopEnd, int32_t loopStart,
                        int32_t loopCount);

/* Linear gain; 1.0 leaves the sound as it is, no upper bound. A negative or
 * NaN volume is stored as 0. 0.
 * Fails: -1 (bad handle). Unknown id: -1, "Invalid Sound-Id". */
int32_t VLW_SetVolume(VLW_Engine* engine, int32_t soundId, float volume);

/* Moves the volume in a straight line from firstVolume to finalVolume over
 * span milliseconds, one step per block (VLW_QUALITY_HIGH: ramped per
 * sample); the last step sets finalVolume exactly. A span of 0 or less sets
 * finalVolume at the next block. Of several fades on one sound, the one set
 * first decides the volume while it runs; a fade that an earlier one outlasts
 * is dropped at once, as it could never be heard. A sound keeps at most 64
 * fades: past that, the earliest is dropped. 0.
 * Fails: -1 (bad handle). Unknown id: 0, no message. */
int32_t VLW_SetFade(VLW_Engine* engine, int32_t soundId, int32_t span, float firstVolume,
                    float finalVolume);

/* Pan, -1 (left) to +1 (right); 0 (the default) leaves the sound as it is.
 * On a stereo output, for a stereo source a balance: the far channel is
 * scaled by 1 - |pan|, the near one untouched. For a mono source the near
 * channel is untouched and the far one scaled by sqrt(2) * sin((1 - |pan|) *
 * pi / 4): the constant-power law normalised to unity at the centre (about
 * -3 dB on the far side at |pan| = 0.5, silent at the end). On a mono output
 * pan does nothing. The pan multiplies the sound's volume, as its group's and
 * the master volume do; changes take effect at the next block
 * (VLW_QUALITY_HIGH: ramped per sample, as volume is). 0.
 * Fails: -1 (bad handle; a pan outside -1..1 or NaN: "Invalid pan: VALUE
 * (-1 to 1)"). Unknown id: -1, "Invalid Sound-Id". */
int32_t VLW_SetPan(VLW_Engine* engine, int32_t soundId, float pan);

/* Groups: every sound is in one of VLW_GROUPS groups, 0 when it starts.
 * A group's volume and the master volume multiply the volume of each sound
 * in it (1.0, the default, multiplies nothing; no upper bound); changes take
 * effect at the next block (VLW_QUALITY_HIGH: ramped per sample). Pause,
 * resume and stop act on the sounds in the group at the time of the call, as
 * VLW_PauseSound, VLW_ResumeSound and VLW_StopSound do (a stopped sound's
 * end event says VLW_END_STOPPED). Each returns 0.
 * Fails: -1 (bad handle; a group outside 0..VLW_GROUPS-1: "Invalid group:
 * N (0 to 31)"; a negative, infinite or NaN volume: "Invalid volume: VALUE
 * (0 or more)"). Unknown id (VLW_SetSoundGroup): -1, "Invalid Sound-Id". */
#define VLW_GROUPS 32
int32_t VLW_SetSoundGroup(VLW_Engine* engine, int32_t soundId, int32_t group);
int32_t VLW_SetGroupVolume(VLW_Engine* engine, int32_t group, float volume);
int32_t VLW_PauseGroup(VLW_Engine* engine, int32_t group);
int32_t VLW_ResumeGroup(VLW_Engine* engine, int32_t group);
int32_t VLW_StopGroup(VLW_Engine* engine, int32_t group);
int32_t VLW_SetMasterVolume(VLW_Engine* engine, float volume);

/* With the offline device: plays count blocks into the file and returns count
 * once they are written and their refills mixed.
 * Fails: -1 (bad handle; another device: "Rendering needs the offline
 * device"; a negative count; a block the file cannot take: "Cannot write
 * offline output file 'PATH': REASON", the file then ends after its last
 * whole block). */
int32_t VLW_RenderBlocks(VLW_Engine* engine, int32_t count);

/* ---- Queries -------------------------------------------------------------- */

/* The devices a host may name, one a line: the name as VLW_InitializeOn takes
 * it, a tab, a description, a line end ("default" and "null" first, then the
 * sound server's sinks and ALSA's PCMs; "waveout", "wasapi" and each WASAPI
 * endpoint as "wasapi:ID" on Windows). Returns the bytes the list takes with
 * its terminating zero, and copies it into buffer only when size is at least
 * that; VLW_ListDevices(NULL, 0) asks the size.
 * Needs no engine.
 * Fails: -1 (a negative size; a null buffer with a size). */
int32_t VLW_ListDevices(char* buffer, int32_t size);

/* 1 while the device plays, 0 while it is lost (unplugged, its server or
 * driver gone or hung; a VLW_EVENT_DEVICE tells each change):
 * the engine then goes on in real time without output and opens the device
 * again (the same name, or the default sink or endpoint when following the
 * default), soon at first and then every two seconds at most.
 * Fails: -1 (bad handle). */
int32_t VLW_GetDeviceState(VLW_Engine* engine);

/* VLW_SOUND_PLAYING or VLW_SOUND_PAUSED.
 * Fails: VLW_SOUND_NONE (bad handle). Unknown id: VLW_SOUND_NONE, no message
 * (also for a free reader's id). */
int32_t VLW_GetSoundState(VLW_Engine* engine, int32_t soundId);

/* The sound's play position in milliseconds.
 * Fails: -1 (bad handle). Unknown id: -1, no message. */
int32_t VLW_TellSound(VLW_Engine* engine, int32_t soundId);

/* Fills info with the sound's rate, channels, bits and duration. 0.
 * Fails: -1 (bad handle; a null info: "Invalid sound-info address").
 * Unknown id: -1, "Invalid Sound-Id". */
int32_t VLW_GetSoundInfo(VLW_Engine* engine, int32_t soundId, VLW_SoundInfo* info);

/* The device in use, valid until VLW_Finish: "pulse", "pulse:SINK",
 * "alsa:default" or "alsa:NAME" (Linux), "waveout", "wasapi" or "wasapi:ID"
 * (Windows), "null", or "offline:PATH".
 * Fails: "" (bad handle). */
const char* VLW_GetDeviceName(VLW_Engine* engine);

/* Bytes of one output block (whole frames).
 * Fails: -1 (bad handle). */
int32_t VLW_GetBlockBytes(VLW_Engine* engine);

/* Blocks kept queued on the device (2): the output starts with that many
 * blocks of silence, and a change is heard that many blocks later at most.
 * Fails: -1 (bad handle). */
int32_t VLW_GetQueuedBlocks(VLW_Engine* engine);

/* The version of the library loaded, in the form of VLW_VERSION; compare it
 * with the header's to tell which library a host runs on. Never fails. */
uint32_t VLW_GetVersion(void);

/* ---- Diagnostics ---------------------------------------------------------- */

/* The message of the last failed call on this thread, or after VLW_PlaySound's
 * 0 why no reader took the name; "" after a call that succeeded. Up to 1023
 * bytes: a longer message loses the middle of the file name (joined by "...")
 * and keeps the reason whole. The text stays valid until the next call on the
 * same thread. Never fails. */
const char* VLW_GetLastError(void);

/* Peak of the last mixed block on one channel (0 = left or mono), 0.0 to 1.0;
 * 0.0 for a channel the output does not have.
 * Fails: 0.0 (bad handle). */
float VLW_GetOutputPeak(VLW_Engine* engine, int32_t channel);

/* Times the device had to wait for a block (underruns); 0 offline.
 * Fails: -1 (bad handle). */
int64_t VLW_GetLateBlocks(VLW_Engine* engine);

/* Bytes at the start of the last mixed block that a sound was added to: the
 * whole block while sounds play on, fewer in the block where the last of them
 * ends, 0 when none played. With the offline device the block last mixed is
 * written VLW_GetQueuedBlocks() blocks later.
 * Fails: -1 (bad handle). */
int32_t VLW_GetMixedSoundBytes(VLW_Engine* engine);

/* Output samples mixed at full scale since the engine started (the mix
 * saturates there: +-32767 at 16 bits, 0 and 255 at 8).
 * Fails: -1 (bad handle). */
int64_t VLW_GetClippedSamples(VLW_Engine* engine);

/* ---- Quality -------------------------------------------------------------- */

/* Sets the mixing mode from the next block on; sounds keep playing. 0.
 * VLW_QUALITY_EXACT (the default) mixes as described above, byte for byte.
 * VLW_QUALITY_HIGH: volume changes and fades ramp per sample across each
 * block and end exactly on their target; a loop jumps at its exact frame
 * within the block, so loops of any length are seamless (counts and the end
 * of the sound as in exact); stereo folds to mono as the mean of the
 * channels; sounds are summed in 32 bits and saturated once per output
 * sample; 8-bit output is centred on 128. A rate that differs from the
 * output's is converted, on the Linux build, by a band-limited resampler kept
 * per sound; the Windows build has none and converts rates as the exact mode
 * does (the rest of the mode applies).
 * Fails: -1 (bad handle; another value). */
int32_t VLW_SetQuality(VLW_Engine* engine, int32_t quality);

/* Events: what happened since the host last asked, in the order it happened.
 * The engine keeps up to 256 waiting events; the ones that do not fit are
 * counted and a VLW_EVENT_OVERFLOW stands in their place once the host has
 * taken some out. Events are posted by the engine's own thread after each
 * block; the audio thread never calls into the host. */
#define VLW_EVENT_SOUND_ENDED 1 /* detail: VLW_END_* */
#define VLW_EVENT_LOOP_JUMPED 2 /* detail: jumps left in that loop, -1 for endless */
#define VLW_EVENT_LATE_BLOCKS 3 /* detail: blocks the device waited for since the last */
#define VLW_EVENT_DEVICE 4      /* detail: VLW_DEVICE_LOST or VLW_DEVICE_BACK */
#define VLW_EVENT_OVERFLOW 5    /* detail: events lost for want of room */

#define VLW_END_FINISHED 0 /* its data (and its loops) played out, or a seek past the end */
#define VLW_END_STOPPED 1  /* VLW_StopSound */
#define VLW_END_ERROR 2    /* reading or converting it failed */

/* A VLW_EVENT_DEVICE of each per loss, in that order: VLW_DEVICE_LOST when
 * the output went away (unplugged, its server or driver gone) or took no
 * block for about two seconds (a hung server); VLW_DEVICE_BACK once it plays
 * again. VLW_GetDeviceState tells the same. */
#define VLW_DEVICE_LOST 0
#define VLW_DEVICE_BACK 1

typedef struct VLW_Event {
    int32_t type;    /* VLW_EVENT_* */
    int32_t soundId; /* the sound it is about, or 0 */
    int32_t detail;  /* as the type says */
    int32_t reserved;
    int64_t time; /* VLW_GetTime at the start of the block it happened in */
} VLW_Event;

/* Takes the oldest waiting event into out: 1, or 0 when none waits; -1 for a
 * null out or a bad handle. */
int32_t VLW_PollEvent(VLW_Engine* engine, VLW_Event* out);

/* Linux: a descriptor that polls readable while events wait (made on the
 * first call, the same one after; closed by VLW_Finish, never by the host).
 * -1 on Windows ("Event descriptors need a POSIX system: ..."). */
int32_t VLW_GetEventFd(VLW_Engine* engine);

/* Windows: posts message to window (an HWND) once per event, wParam the
 * event's type and lParam its sound id; the host then takes it with
 * VLW_PollEvent. A null window posts no more. 0, or -1 on Linux ("Event
 * windows need Windows: use VLW_GetEventFd"). */
int32_t VLW_SetEventWindow(VLW_Engine* engine, void* window, uint32_t message);

/* The engine's clock: output frames mixed since VLW_Initialize, the blocks
 * queued at the start included. -1 for a bad handle. */
int64_t VLW_GetTime(VLW_Engine* engine);

/* As VLW_PlaySound, starting at output frame `frame` of VLW_GetTime's clock,
 * exactly, inside its block (both modes), so a sequence of sounds keeps
 * sample time whatever the block length. A frame already mixed (at most
 * VLW_GetQueuedBlocks() blocks are mixed ahead of what is heard) starts with
 * the next block, as VLW_PlaySound does. */
int32_t VLW_PlaySoundAt(VLW_Engine* engine, uint32_t nameLength, const char* name, int64_t frame);

/* Ends the sound so that output frame `frame` is its first silent one,
 * inside its block; a frame already mixed ends it at the next block, as
 * VLW_StopSound does. 0, or -1 for an id that names no sound. */
int32_t VLW_StopSoundAt(VLW_Engine* engine, int32_t soundId, int64_t frame);

/* ---- Speed and chains ----------------------------------------------------- */

/* Plays the sound faster or slower from the next block on, its pitch
 * following: ratio 0.25 to 4.0 of its own rate; 1.0 (the default) plays it as
 * without the call. VLW_TellSound, loop points and seeks stay in the sound's
 * own time; fades run in the output's. VLW_QUALITY_EXACT picks the nearest
 * earlier sample as its rate conversion does, the step multiplied by the
 * ratio (held in single precision); VLW_QUALITY_HIGH converts through a
 * band-limited variable-rate resampler, each change reached smoothly over one
 * block (the first ratio other than 1.0 on a sound already playing restarts
 * its conversion once). A build without that resampler picks as the exact
 * mode does. 0.
 * Fails: -1 (bad handle; a ratio outside 0.25 to 4.0 or NaN: "Invalid pitch
 * ratio: 0.25 to 4.0"). Unknown id: -1, "Invalid Sound-Id". */
int32_t VLW_SetPitch(VLW_Engine* engine, int32_t soundId, float ratio);

/* Queues a sound to play gaplessly after soundId: it starts on the output
 * frame after the last frame of the last sound in soundId's chain, inside the
 * block (both modes), however long either is. The file is opened by this
 * call; the new sound's id returns (0 when no reader takes the name, as for
 * VLW_PlaySound), and a further call on either id queues after it, so a chain
 * may be as long as the host likes. VLW_QueueSample does the same with a
 * sound of a loaded sample.
 * The queued sound inherits nothing: it has its own volume (1.0), pitch
 * (1.0), loops and fades, set on its own id before or after it starts. Until
 * its turn it counts as playing (VLW_GetSoundState), at position 0; a fade
 * set on it runs from the call, in the output's time.
 * Whenever a sound of a chain ends, for any reason (its end, VLW_StopSound,
 * VLW_StopSoundAt, an error), the next starts on the frame after its last:
 * stopping a sound thus skips to the next at once. A queued sound stopped
 * before its turn leaves the chain (VLW_EVENT_SOUND_ENDED, stopped), and the
 * ones after it move up. One paused before its turn starts paused and holds
 * the chain there. When soundId ends while the file is being opened, the new
 * sound plays at once, as VLW_PlaySound.
 * Fails: -1 (bad handle; a file that cannot be opened or read). Unknown id:
 * -1, "Invalid Sound-Id"; unknown sample: -1, "Invalid Sample-Id". */
int32_t VLW_QueueSound(VLW_Engine* engine, int32_t soundId, uint32_t nameLength, const char* name);
int32_t VLW_QueueSample(VLW_Engine* engine, int32_t soundId, int32_t sample);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_H */
