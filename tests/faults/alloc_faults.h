#pragma once
// A test-only replacement of the global allocation functions: armed by a
// test, the k-th allocation from then on (on any thread) fails as out of
// memory would, once.

namespace faults {

// The k-th allocation from now fails (1: the next one).
void FailAllocation(long k);
// Disarms; true when the armed allocation has failed.
bool Disarm();

}  // namespace faults
