#pragma once
// A sound source without a file for effect tests: ready when told, reads nothing.

#include <cstdint>
#include <string>

#include "velmora/filer.h"

namespace processing {

class FakeSource final : public Velmora_Filer {
public:
    FakeSource() : Velmora_Filer("velmora.test.FakeSource") {}
    void MakeReady() { ready = true; }

    int32_t Open(const std::string&) override { return 0; }
    void Seek(int32_t, bool) override {}
    int32_t Read(uint8_t*, int32_t) override { return 0; }
    int32_t Tell() override { return 0; }
    void Close() override {}
    bool IsEnd() override { return false; }
    void CreateSpare() override {}
};

}  // namespace processing
