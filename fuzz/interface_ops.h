#pragma once
// The byte code of the interface target's inputs, shared with the seed
// writer. An input is the engine's format, then one call after another until
// the input ends:
//   format:  rate choice, channels, bits, block choice (see interface_fuzz.cpp)
//   call:    opcode, then the call's arguments in the order listed below.

#include <cstdint>

namespace fuzzsupport {

enum InterfaceOp : uint8_t {
    kOpPlayFixture,    // fixture index                         -> VLW_PlaySound
    kOpPlayFixtureCs,  // fixture index                         -> VLW_PlaySound_cs
    kOpPlayBytes,      // extension bit, length u16, bytes      -> a file of those bytes
    kOpSeek,           // id pick, position i32, fromDataStart
    kOpLoop,           // id pick, loopEnd i32, loopStart i32, loopCount i32
    kOpPause,          // id pick
    kOpResume,         // id pick
    kOpVolume,         // id pick, volume f32
    kOpFade,           // id pick, span i32, first f32, final f32
    kOpStop,           // id pick
    kOpState,          // id pick
    kOpTell,           // id pick
    kOpRender,         // count i8
    kOpPeak,           // channel i8
    kOpDeviceName,     //
    kOpRestart,        // format as at the start: finish, then initialize again
    kOpPlayMemory,     // image, type pick                      -> VLW_PlaySoundMemory
    kOpLoadSample,     // fixture index                         -> VLW_LoadSample
    kOpLoadMemory,     // image, type pick                      -> VLW_LoadSampleMemory
    kOpPlaySample,     // sample pick                           -> VLW_PlaySample
    kOpFreeSample,     // sample pick                           -> VLW_FreeSample
    kOpCount
};

// An image: a source byte, even for a fixture's bytes (then a fixture
// index), odd for the input's own (then length u16, bytes); a null pointer
// when the length is 0. A type pick chooses from kImageTypes in
// interface_fuzz.cpp (none, recognised by the first bytes, among them).

// An id pick (of a sound or a sample) below this names the n-th id played so far (modulo their
// number); from it on, one of the ids that name no sound.
constexpr uint8_t kPickPlayed = 0xE0;

}  // namespace fuzzsupport
