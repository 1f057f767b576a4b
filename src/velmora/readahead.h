#pragma once
// Reads the data of WAVE voices ahead of the audio thread, so that playing a
// file costs no system call per block: a filler thread of the engine reads
// each voice's data in large chunks into a ring the mixer mixes from where it
// lies. The audio thread never waits for the filler: a block whose bytes are
// not in the ring yet is read from the file on the spot, as every block was
// before. A file written or cut while it plays is seen before the next pass,
// and every ring then drops what it holds, so the blocks after a change are
// read from the file again and end, or carry the new bytes, as they would
// without the ring.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/file.h"
#include "platform/file_watch.h"
#include "platform/thread.h"

class InputFile;

// One voice's ring. View is the audio thread's (under the engine lock, as the
// voice is); FillOne is the filler's; each slot passes from one to the other
// through its state alone.
class ReadAheadRing {
public:
    // A chunk is read in one call: 256 KiB is about 1.5 s of 44.1 kHz 16-bit
    // stereo, 30 blocks of 50 ms. Data of up to kSlots chunks is held whole,
    // so a looping voice of a short file reads its file once.
    static constexpr uint32_t kChunkBytes = 256 * 1024;
    static constexpr int kSlots = 4;

    // What the filler and the audio thread share beside the rings.
    struct Shared {
        std::atomic<uint32_t> changes{0};  // counts the passes that saw a file change
        std::atomic<bool> wanted{false};   // a ring has a slot to fill
    };

    ReadAheadRing(std::shared_ptr<Shared> shared, uint64_t dataStart, uint64_t dataEnd);
    ReadAheadRing(const ReadAheadRing&) = delete;
    ReadAheadRing& operator=(const ReadAheadRing&) = delete;

    // Audio thread: the data bytes from position (counted from the file's
    // start) that one filled chunk holds, at most n of them (got says how
    // many; null and 0 when none). Valid until the next View.
    const uint8_t* View(uint64_t position, uint32_t n, uint32_t& got);
    // The voice whose file the ring reads is done with it, and the filler
    // reads no more. True when the voice closes its file itself; false while
    // the filler reads it: the voice then leaves it open and the filler
    // closes it after that read.
    bool Close();
    bool IsClosed() const { return closed.load(std::memory_order_acquire); }
    ~ReadAheadRing();

    // Filler thread: reads one chunk the voice will play next into a free
    // slot; false when none is missing, or while the ring is still opening.
    bool FillOne();
    // The opening thread, once: reads the first chunk (all of data held
    // whole), so the voice's first blocks already come from the ring, and
    // hands the ring to the filler.
    void FillFirst();
    // Data of up to kSlots chunks is held whole, and then shared by every
    // voice of the same file and data.
    bool HeldWhole() const { return chunkCount <= kSlots; }
    bool Holds(const velmora::platform::FileIdentity& of, uint64_t start, uint64_t end) const {
        return identity == of && dataStart == start && dataStart + dataBytes == end;
    }
    // Any thread: every chunk the voice plays next is read (for a waiting test).
    bool Filled() const;
    // Bytes of storage the ring holds.
    size_t Bytes() const { return storageBytes; }

    // Set once before the ring is shared: the voice's own file handle, which
    // the filler reads by offset (and closes only as Close says), and its watch.
    velmora::platform::ReadOnlyFile file;
    int32_t watch = -1;
    velmora::platform::FileIdentity identity;

private:
    enum State : int { kEmpty, kFilling, kStale, kFull };
    struct Slot {
        std::atomic<int> state{kEmpty};
        std::atomic<int64_t> chunk{-1};  // written by the filler while it fills
        uint32_t length = 0;             // bytes read; the filler's while filling
        uint8_t* data = nullptr;
    };

    // Audio thread: drops every slot after a file change, and the slots
    // behind or beyond the window from chunk on.
    void DropChanged();
    void MoveWindow(int64_t chunk);
    // The slot full with chunk (or, with filling, being filled with it); null when none.
    const Slot* SlotOf(int64_t chunk, bool filling) const;
    // Filler thread: takes the file for one read; false when the voice closed it.
    bool TakeFile();
    void GiveFileBack();
    void ReadChunk(Slot& slot, int64_t chunk);
    bool Fill();

    std::shared_ptr<Shared> shared;
    const uint64_t dataStart;
    const uint64_t dataBytes;
    const int64_t chunkCount;
    std::unique_ptr<uint8_t[]> storage;
    size_t storageBytes = 0;
    Slot slots[kSlots];
    // The first chunk the voice plays from; written by the audio thread.
    std::atomic<int64_t> windowStart{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> opening{true};  // until FillFirst is done
    // Held by whichever of the filler (for one read) and the closing voice
    // took it; the one holding it once the ring is closed closes the file.
    std::atomic<bool> fileTaken{false};
    uint32_t seenChanges = 0;  // audio thread only
};

// The engine's filler: its thread, the rings it fills and the watch on their
// files. Made with the engine; the thread starts with the first ring.
class Velmora_ReadAhead {
public:
    // What the rings of one engine may hold together, so that many voices of
    // long files cannot take the machine's memory: beyond it a voice reads
    // its file as it plays.
    static constexpr size_t kBudgetBytes = size_t{256} << 20;

    Velmora_ReadAhead();
    ~Velmora_ReadAhead();  // stops the thread
    Velmora_ReadAhead(const Velmora_ReadAhead&) = delete;
    Velmora_ReadAhead& operator=(const Velmora_ReadAhead&) = delete;

    // Host thread, while a voice opens: a ring for the data [dataStart,
    // dataEnd) of file, or null when the file cannot be read ahead (an image,
    // no watch, no thread, over the budget): the voice then reads it as it
    // plays. owner: the ring reads this voice's file (it was made for it),
    // rather than being one made for an earlier voice of the same data.
    std::shared_ptr<ReadAheadRing> Attach(const InputFile& file, uint64_t dataStart,
                                          uint64_t dataEnd, bool& owner);
    // Audio thread, before each pass: notes a change of any watched file.
    // Costs one system call a pass while any file is watched.
    void CheckFiles();
    // Audio thread, after each pass: wakes the filler when a ring asked.
    void AfterPass();

private:
    void Run();
    // Under lock: a whole ring of the same data, or a new one, watched and
    // listed (the filler leaves it be until FillFirst); null when the file
    // cannot be read ahead.
    std::shared_ptr<ReadAheadRing> Register(const InputFile& file, uint64_t dataStart,
                                            uint64_t dataEnd, bool& owner);
    // Under lock: lets go of the rings no voice uses and their watches.
    void Reap();
    // Under lock: ends a ring's watch, and the system's with the last ring on its file.
    void Unwatch(int32_t watch);
    bool StartThread();

    std::shared_ptr<ReadAheadRing::Shared> shared;
    std::mutex lock;
    std::condition_variable wake;
    // Guarded by lock.
    std::vector<std::shared_ptr<ReadAheadRing>> rings;
    velmora::platform::FileWatch fileWatch;
    bool watching = false;           // the watch's descriptor is open
    std::vector<int32_t> watchRefs;  // a watch once for every ring on its file
    size_t heldBytes = 0;
    bool stopping = false;
    bool started = false;
    std::atomic<int32_t> watched{0};  // rings watching a file; read by the audio thread
    velmora::platform::Thread thread;
};
