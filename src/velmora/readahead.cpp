#include "velmora/readahead.h"

#include <algorithm>
#include <chrono>

#include "velmora/inputfile.h"

namespace {

// The filler looks again this often even when no ring asked, should a wake
// have been missed (the audio thread never takes the filler's lock).
constexpr auto kIdleLook = std::chrono::milliseconds(250);

int64_t ChunksOf(uint64_t bytes) {
    return static_cast<int64_t>((bytes + ReadAheadRing::kChunkBytes - 1) /
                                ReadAheadRing::kChunkBytes);
}

// Room for one more element, grown as push_back grows it, so the calls
// after cannot throw.
template <class Vector>
void ReserveOneMore(Vector& v) {
    if (v.size() == v.capacity()) v.reserve(v.size() * 2 + 8);
}

}  // namespace

ReadAheadRing::ReadAheadRing(std::shared_ptr<Shared> sharedState, uint64_t start, uint64_t end)
    : shared(std::move(sharedState)),
      dataStart(start),
      dataBytes(end > start ? end - start : 0),
      chunkCount(ChunksOf(dataBytes)) {
    const auto slotBytes = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, dataBytes));
    const int used = static_cast<int>(std::min<int64_t>(kSlots, chunkCount));
    storageBytes = slotBytes * static_cast<size_t>(used);
    storage.reset(new uint8_t[storageBytes]);  // not cleared: only bytes read are ever played
    for (int i = 0; i < used; ++i) slots[i].data = storage.get() + slotBytes * size_t(i);
    seenChanges = shared->changes.load(std::memory_order_acquire);
}

const ReadAheadRing::Slot* ReadAheadRing::SlotOf(int64_t chunk, bool filling) const {
    for (const Slot& slot : slots) {
        const int state = slot.state.load(std::memory_order_acquire);
        if ((state == kFull || (filling && state == kFilling)) &&
            slot.chunk.load(std::memory_order_relaxed) == chunk) {
            return &slot;
        }
    }
    return nullptr;
}

bool ReadAheadRing::Filled() const {
    const int64_t first = windowStart.load(std::memory_order_acquire);
    for (int64_t chunk = first; chunk < std::min(first + kSlots, chunkCount); ++chunk) {
        if (!SlotOf(chunk, false)) return false;
    }
    return true;
}

// A fill under way when the change was seen may hold bytes from before it:
// it is marked stale and the filler drops it.
void ReadAheadRing::DropChanged() {
    const uint32_t changes = shared->changes.load(std::memory_order_acquire);
    if (changes == seenChanges) return;
    seenChanges = changes;
    for (Slot& slot : slots) {
        int state = kFilling;
        if (!slot.state.compare_exchange_strong(state, kStale, std::memory_order_acq_rel) &&
            state == kFull) {
            slot.state.store(kEmpty, std::memory_order_release);
        }
    }
    shared->wanted.store(true, std::memory_order_release);
}

// Data that fits the slots whole stays; otherwise the window follows the
// voice, loop jumps back included.
void ReadAheadRing::MoveWindow(int64_t chunk) {
    const int64_t first = chunkCount <= kSlots ? 0 : chunk;
    if (windowStart.load(std::memory_order_relaxed) == first) return;
    windowStart.store(first, std::memory_order_release);
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) != kFull) continue;
        const int64_t held = slot.chunk.load(std::memory_order_relaxed);
        if (held < first || held >= first + kSlots) {
            slot.state.store(kEmpty, std::memory_order_release);
        }
    }
    shared->wanted.store(true, std::memory_order_release);
}

const uint8_t* ReadAheadRing::View(uint64_t position, uint32_t n, uint32_t& got) {
    got = 0;
    if (position < dataStart || position - dataStart >= dataBytes) return nullptr;
    const uint64_t offset = position - dataStart;
    const auto chunk = static_cast<int64_t>(offset / kChunkBytes);
    DropChanged();
    MoveWindow(chunk);
    const auto within = static_cast<uint32_t>(offset % kChunkBytes);
    if (const Slot* slot = SlotOf(chunk, false)) {
        if (slot->length <= within) return nullptr;  // the file was shorter when read
        got = std::min(n, slot->length - within);
        return slot->data + within;
    }
    shared->wanted.store(true, std::memory_order_release);
    return nullptr;
}

bool ReadAheadRing::Close() {
    closed.store(true, std::memory_order_release);
    bool taken = false;
    return fileTaken.compare_exchange_strong(taken, true, std::memory_order_acq_rel);
}

// The handle is the voice's: let go, never closed here.
ReadAheadRing::~ReadAheadRing() { file.Release(); }

bool ReadAheadRing::TakeFile() {
    bool taken = false;
    if (!fileTaken.compare_exchange_strong(taken, true, std::memory_order_acq_rel)) return false;
    if (!IsClosed()) return true;
    file.Close();  // the voice closed while the filler held it last and left it open
    return false;
}

void ReadAheadRing::GiveFileBack() {
    if (IsClosed()) {
        file.Close();
        return;
    }
    fileTaken.store(false, std::memory_order_release);
    bool taken = false;
    if (IsClosed() && fileTaken.compare_exchange_strong(taken, true, std::memory_order_acq_rel)) {
        file.Close();
    }
}

void ReadAheadRing::ReadChunk(Slot& slot, int64_t chunk) {
    slot.chunk.store(chunk, std::memory_order_relaxed);
    const uint64_t from = static_cast<uint64_t>(chunk) * kChunkBytes;
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(kChunkBytes, dataBytes - from));
    uint32_t done = 0;
    while (done < want) {
        const int64_t read = file.ReadAt(dataStart + from + done, slot.data + done, want - done);
        if (read <= 0) break;
        done += static_cast<uint32_t>(read);
    }
    slot.length = done;
    int state = kFilling;
    if (!slot.state.compare_exchange_strong(state, kFull, std::memory_order_acq_rel)) {
        slot.state.store(kEmpty, std::memory_order_release);  // stale: the file changed
    }
}

bool ReadAheadRing::FillOne() { return !opening.load(std::memory_order_acquire) && Fill(); }

void ReadAheadRing::FillFirst() {
    while (Fill() && HeldWhole()) {
    }
    opening.store(false, std::memory_order_release);
}

bool ReadAheadRing::Fill() {
    if (IsClosed()) return false;
    const int64_t first = windowStart.load(std::memory_order_acquire);
    const int64_t last = std::min(first + kSlots, chunkCount);
    for (int64_t chunk = first; chunk < last; ++chunk) {
        if (SlotOf(chunk, true)) continue;
        for (Slot& slot : slots) {
            int state = kEmpty;
            if (!slot.data ||
                !slot.state.compare_exchange_strong(state, kFilling, std::memory_order_acq_rel)) {
                continue;
            }
            if (!TakeFile()) {
                slot.state.store(kEmpty, std::memory_order_release);
                return false;
            }
            ReadChunk(slot, chunk);
            GiveFileBack();
            return true;
        }
        return false;  // every slot is taken by chunks the voice still plays
    }
    return false;
}

// The watch is made with the engine, so its descriptor is not one more for
// the first sound to open.
Velmora_ReadAhead::Velmora_ReadAhead() : shared(std::make_shared<ReadAheadRing::Shared>()) {
    watching = fileWatch.Open();
}

Velmora_ReadAhead::~Velmora_ReadAhead() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_one();
    thread.Join();
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& ring : rings) Unwatch(ring->watch);
}

void Velmora_ReadAhead::Unwatch(int32_t watch) {
    const auto at = std::find(watchRefs.begin(), watchRefs.end(), watch);
    if (at == watchRefs.end()) return;
    watchRefs.erase(at);
    if (std::find(watchRefs.begin(), watchRefs.end(), watch) == watchRefs.end()) {
        fileWatch.Remove(watch);
    }
}

std::shared_ptr<ReadAheadRing> Velmora_ReadAhead::Attach(const InputFile& input, uint64_t dataStart,
                                                         uint64_t dataEnd, bool& owner) {
    owner = false;
    std::shared_ptr<ReadAheadRing> ring = Register(input, dataStart, dataEnd, owner);
    if (ring && owner) ring->FillFirst();  // without the lock: other voices open meanwhile
    return ring;
}

std::shared_ptr<ReadAheadRing> Velmora_ReadAhead::Register(const InputFile& input,
                                                           uint64_t dataStart, uint64_t dataEnd,
                                                           bool& owner) {
    const velmora::platform::ReadOnlyFile* system = input.SystemFile();
    if (!system || dataEnd <= dataStart) return nullptr;
    const uint64_t bytes = std::min<uint64_t>(
        dataEnd - dataStart, uint64_t{ReadAheadRing::kChunkBytes} * ReadAheadRing::kSlots);
    velmora::platform::FileIdentity identity;
    const bool known = system->Identify(identity);
    std::lock_guard<std::mutex> guard(lock);
    // Voices of one file share its data held whole, as they share the system's
    // cache of it: one copy, read once.
    for (const auto& held : rings) {
        if (known && held->HeldWhole() && held->Holds(identity, dataStart, dataEnd) &&
            held->Filled()) {
            return held;
        }
    }

    if (!watching || stopping || heldBytes + bytes > kBudgetBytes || !StartThread()) {
        return nullptr;
    }
    auto ring = std::make_shared<ReadAheadRing>(shared, dataStart, dataEnd);
    ReserveOneMore(rings);
    ReserveOneMore(watchRefs);
    // Watched before the first chunk is read, so no change after it goes unseen.
    ring->watch = fileWatch.Add(*system);
    if (ring->watch < 0) return nullptr;
    ring->file.Adopt(system->Handle());
    ring->identity = identity;
    owner = true;
    watchRefs.push_back(ring->watch);
    rings.push_back(ring);
    heldBytes += ring->Bytes();
    watched.fetch_add(1, std::memory_order_release);
    // The next pass wakes the filler: a burst of starts costs it one look, not one each.
    shared->wanted.store(true, std::memory_order_release);
    return ring;
}

bool Velmora_ReadAhead::StartThread() {
    if (!started) {
        started = thread.Start([this] {
            Run();
            return 0u;
        });
    }
    return started;
}

void Velmora_ReadAhead::CheckFiles() {
    if (watched.load(std::memory_order_acquire) == 0) return;
    if (fileWatch.Changed()) shared->changes.fetch_add(1, std::memory_order_acq_rel);
}

void Velmora_ReadAhead::AfterPass() {
    if (shared->wanted.load(std::memory_order_acquire)) wake.notify_one();
}

void Velmora_ReadAhead::Reap() {
    // No other reference can be taken meanwhile: Attach takes them under the lock.
    auto done = [](const std::shared_ptr<ReadAheadRing>& ring) { return ring.use_count() == 1; };
    for (const auto& ring : rings) {
        if (!done(ring)) continue;
        Unwatch(ring->watch);
        heldBytes -= ring->Bytes();
        watched.fetch_sub(1, std::memory_order_release);
    }
    rings.erase(std::remove_if(rings.begin(), rings.end(), done), rings.end());
}

// One chunk per ring in turn, so that a voice just started does not wait
// behind another's whole data. The rings are taken one at a time under the
// lock and read without it; the filler allocates nothing once it runs (the
// engine's test of a warm audio thread counts every thread but the host's).
void Velmora_ReadAhead::Run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (stopping) return;
            Reap();
        }
        bool worked = false;
        for (size_t i = 0;; ++i) {
            std::shared_ptr<ReadAheadRing> ring;  // never the last reference: the list holds one
            {
                std::lock_guard<std::mutex> guard(lock);
                if (stopping) return;
                if (i >= rings.size()) break;
                ring = rings[i];
            }
            worked = ring->FillOne() || worked;
        }
        if (worked) continue;
        std::unique_lock<std::mutex> guard(lock);
        wake.wait_for(guard, kIdleLook, [this] {
            return stopping || shared->wanted.exchange(false, std::memory_order_acq_rel);
        });
    }
}
