#pragma once
// Helpers for the sources' tests: a fixture that releases what a test left in
// the class lists, a mixer-like loop of Read and AfterBlock, and descriptor counts.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/fixtures.h"
#include "velmora/filer.h"
#include "velmora/readers.h"

namespace testsupport {

// Releases every source and effect a test leaves behind.
class SourcesTest : public ::testing::Test {
protected:
    void TearDown() override;
    TempDir dir;
};

// True while some source in the list has this id (ids are never reused).
bool SourceAlive(int32_t id);

struct PlayResult {
    Bytes bytes;     // everything Read delivered, in order
    int blocks = 0;  // AfterBlock steps taken
    bool destroyed = false;
};
// Steps the source as the mixer does: Read of blockBytes when ready and not
// paused, then AfterBlock, until the source is destroyed or maxBlocks pass.
PlayResult PlayOut(Velmora_Filer* source, int32_t blockBytes, int maxBlocks);

// Takes a reader for name and opens it as the engine does, without a lock.
Velmora_Filer* PlayFile(const std::string& name);

// How many of this process's descriptors are open on path.
int DescriptorsOn(const std::string& path);

}  // namespace testsupport
