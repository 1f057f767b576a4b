#pragma once
// A sound source without a file: its format is what the test gives, it reads
// nothing, and it is ready only when told.

#include <cstdint>
#include <string>

#include "velmora/filer.h"

namespace testsupport {

class FakeSource final : public Velmora_Filer {
public:
    explicit FakeSource(uint16_t ch = 1, uint16_t bits = 16)
        : Velmora_Filer("velmora.test.FakeSource") {
        channels = ch;
        bitsPerSample = bits;
        rate = 1000;
        fileName = "fake.raw";
    }
    void MakeReady() { ready = true; }

    int32_t Open(const std::string&) override { return 0; }
    void Seek(int32_t, bool) override {}
    int32_t Read(uint8_t*, int32_t) override { return 0; }
    int32_t Tell() override { return 0; }
    void Close() override {}
    bool IsEnd() override { return false; }
    void CreateSpare() override {}
};

}  // namespace testsupport
