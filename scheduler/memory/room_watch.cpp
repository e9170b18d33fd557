#include "scheduler/memory/room_watch.h"

#include <windows.h>

namespace tandrel {

namespace {

// Walks take at most this share of the host thread's time.
constexpr int64_t kTimeShare = 100;
// Less than this taken waits for the next timed walk: what a host's heap
// takes a step at a time, and no threat to its room.
constexpr uint64_t kNoticedBytes = 4ull * 1024 * 1024;

int64_t TicksPerSecond() {
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

}  // namespace

int64_t WalkInterval(int64_t cost, int64_t ticks_per_second) {
    const int64_t spaced = cost * kTimeShare;
    return spaced < ticks_per_second ? spaced : ticks_per_second;
}

int64_t WalkSpacing(int64_t cost) { return cost; }

bool TakenByOthers(uint64_t lost, uint64_t held_then, uint64_t held_now) {
    // What Tandrel committed since came out of these ranges, or others.
    const uint64_t ours = held_now > held_then ? held_now - held_then : 0;
    return lost > ours + kNoticedBytes;
}

bool RoomWatch::Due(int64_t now, uint64_t held) const {
    if (!walked_ || run_begins_) return true;
    const int64_t since = now - last_;
    if (since >= WalkInterval(cost_, TicksPerSecond())) return true;
    if (since < WalkSpacing(cost_)) return false;
    const uint64_t still = FreeStill(ranges_);
    return TakenByOthers(ranges_.bytes > still ? ranges_.bytes - still : 0, held_, held);
}

void RoomWatch::Walked(int64_t start, int64_t end, uint64_t held) {
    walked_ = true;
    run_begins_ = false;
    last_ = end;
    cost_ = end - start;
    held_ = held;
}

}  // namespace tandrel
