/*
 * Routes the program's plain and nothrow new through one countdown that can make a single
 * allocation fail. FailAllocation arms it, FailsNow counts down on whichever thread allocates, and
 * Disarm reports whether the failure happened.
 */
#include "alloc_faults.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> armed{false};
std::atomic<long> countdown{0};
std::atomic<bool> fired{false};

// True when this allocation is the one that must fail.
bool FailsNow() {
    if (!armed.load(std::memory_order_acquire)) return false;
    // fetch_sub returns the value before the subtraction, so with k = 3 the calls see 3, 2 and 1
    // and the third fails; just one thread can see the 1.
    if (countdown.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
    armed.store(false, std::memory_order_release);
    fired.store(true, std::memory_order_release);
    return true;
}

void* Allocate(std::size_t n) {
    if (FailsNow()) throw std::bad_alloc();
    // malloc(0) may return null, which would pass for a failure, so one byte is asked for.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t n) noexcept {
    if (FailsNow()) return nullptr;
    return std::malloc(n ? n : 1);
}

}  // namespace

namespace faults {

void FailAllocation(long k) {
    fired.store(false);
    countdown.store(k);
    // Armed last, so a thread that sees the flag also sees the new count.
    armed.store(true);
}

bool Disarm() {
    armed.store(false);
    return fired.exchange(false);
}

}  // namespace faults

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return AllocateOrNull(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return AllocateOrNull(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
