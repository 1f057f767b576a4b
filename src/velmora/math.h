#pragma once
// Saturating per-sample arithmetic shared by the mixer and the converter.
// 8-bit samples are unsigned with their mid level at 127.

#include <cstddef>
#include <cstdint>

int16_t AddSample16(int16_t a, int16_t b);
uint8_t AddSample8(uint8_t a, uint8_t b);

// In place. A NaN volume silences; an infinite one sends every sample to the
// bound on its own side and leaves a sample at the zero level where it is.
void ScaleVolume16(int16_t* samples, size_t count, float volume);
void ScaleVolume8(uint8_t* samples, size_t count, float volume);
