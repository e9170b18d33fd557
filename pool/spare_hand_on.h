#pragma once
// A proc queued behind another may be handed no spare image of its own: as
// the one before it ends, of the two images that one was handed, the one
// that does not hold its result is free, and the queued proc takes it as its
// spare. A copy then holds three buffers for its frame in work and the one
// queued behind, not four, and a finished frame waiting to be served no
// longer keeps the copy from having its next frame queued.
//
// The worker applies the rule to the images as it handed them to the filter;
// the host thread, to the same buffers by index, once the end is handed back.
// Both see the same result pointer, so both name the same buffer, as long as
// a buffer's address does not move while a job holds it: a taken buffer is
// never grown, released or swapped (scheduler/ahead/buffers.h).

namespace tandrel {

// Of the images a proc was handed, the one its result (the work image it
// returned) is not in. A result in neither leaves both free: the spare goes.
inline void* SpareLeftFree(void* handed_work, void* handed_spare, const void* result) {
    return result == handed_spare ? handed_work : handed_spare;
}

inline int SpareLeftFree(int work, int spare, bool result_in_spare) { return result_in_spare ? work : spare; }

}  // namespace tandrel
