#include "source_driver.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "fuzz_support.h"
#include "velmora/filer.h"
#include "velmora/readers.h"

namespace fuzzsupport {

namespace {

constexpr int kMaxBlocks = 256;

struct Plan {
    uint32_t readSize;   // bytes asked for per block
    bool wholeFrames;    // round readSize down to the source's frames, as the mixer does
    bool fromDataStart;  // for the seek
    bool addLoop;
    bool loopAtEnd;     // loopEnd = the end of the data
    bool pauseOnce;     // pause at the seek block, resume two blocks later
    bool secondLoop;    // a second loop after the first
    uint8_t seekBlock;  // block before which the seek runs (255: none)
    int32_t seekPosition;
    int32_t loopEnd;
    int32_t loopStart;
    int32_t loopCount;
    int blocks;
};

Plan ReadPlan(const uint8_t* data, size_t size) {
    Reader in(data, size < kPlanBytes ? size : kPlanBytes);
    Plan plan{};
    plan.readSize = in.U16() + 1u;
    const uint8_t flags = in.U8();
    plan.wholeFrames = flags & 0x01;
    plan.fromDataStart = flags & 0x02;
    plan.addLoop = flags & 0x04;
    plan.loopAtEnd = flags & 0x08;
    plan.pauseOnce = flags & 0x10;
    plan.secondLoop = flags & 0x20;
    if (flags & 0x40) plan.readSize *= 16;  // up to 1 MiB: blocks of long, fast outputs
    plan.seekBlock = in.U8();               // at kPlanSeekBlock
    plan.seekPosition = in.I32();           // at kPlanSeekPosition
    plan.loopEnd = in.I32();
    plan.loopStart = in.I32();
    // Small counts mostly; 0xFF means endless.
    const uint8_t count = in.U8();
    plan.loopCount = count == 0xFF ? VLW_LOOP_FOREVER : count % 8;
    plan.blocks = 1 + in.U8() % kMaxBlocks;
    return plan;
}

[[noreturn]] void Broken(const char* what, long value) {
    std::fprintf(stderr, "reader contract broken: %s (%ld)\n", what, value);
    std::abort();
}

Velmora_Filer* FindAny(int32_t id) {
    return Velmora_Filer::List().Find([id](const Velmora_Filer& s) { return s.GetId() == id; });
}

void Step(Velmora_Filer* source, const Plan& plan, int block, std::vector<uint8_t>& buffer) {
    if (block == plan.seekBlock) {
        source->Seek(plan.seekPosition, plan.fromDataStart);
        if (plan.pauseOnce) source->Pause();
    }
    if (plan.pauseOnce && block == plan.seekBlock + 2) source->Resume();
    if (source->IsReady() && !source->IsPaused()) {
        uint32_t size = plan.readSize;
        const uint32_t frame = uint32_t{source->GetChannels()} * source->GetBitsPerSample() / 8u;
        if (plan.wholeFrames && frame > 0) size = size / frame * frame;
        const int32_t got = source->Read(buffer.data(), static_cast<int32_t>(size));
        if (got < 0 || static_cast<uint32_t>(got) > size) Broken("read count", got);
    }
    source->Tell();
    source->AfterBlock();  // may delete the source
}

}  // namespace

void PlaySourceByPlan(const std::string& path, const uint8_t* planData, size_t planSize) {
    const Plan plan = ReadPlan(planData, planSize);
    Velmora_Filer* reader = SelectReader(path);
    if (!reader) Broken("no reader for the name", 0);
    reader->AttachEngine();
    const int32_t id = reader->GetId();
    try {
        OpenTakenReader(reader, path, nullptr);
    } catch (const std::exception&) {
        return;  // refused: destroyed, or free again
    }
    if (plan.addLoop) {
        reader->AddLoopInfo(
            {plan.loopAtEnd ? VLW_LOOP_TO_END : plan.loopEnd, plan.loopStart, plan.loopCount});
    }
    if (plan.secondLoop) reader->AddLoopInfo({VLW_LOOP_TO_END, plan.loopStart / 2, 1});

    std::vector<uint8_t> buffer(plan.readSize);
    for (int block = 0; block < plan.blocks; ++block) {
        Velmora_Filer* source = FindAny(id);
        if (!source) return;
        try {
            Step(source, plan, block, buffer);
        } catch (const std::exception&) {
            // The mixer ends a source whose read or step fails.
            if (Velmora_Filer* failed = FindAny(id)) delete failed;
            return;
        }
    }
    if (Velmora_Filer* left = FindAny(id)) delete left;
}

}  // namespace fuzzsupport
