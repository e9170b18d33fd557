#pragma once
// When the address room is measured again while frames are asked for: the
// host's own use grows as it plays (its cache, an export, another filter),
// and what Tandrel holds must follow before the host's next frame. A walk of
// the address space costs 0.1 to 1.3 ms under Wine, the more the more
// regions the process has (the reference's Memory section has the figures):
// too dear for every call of a small picture. So every call looks at the
// largest free ranges the last walk found, one VirtualQuery each, and walks
// again once they lost more than Tandrel itself took; besides, a walk is
// made at each run's start and at least once a second, and no more often
// than keeps the walks within a hundredth of the time between them.
//
// Host thread only.
#include <cstdint>

#include "scheduler/memory/address_room.h"

namespace tandrel {

class RoomWatch {
public:
    // Whether a walk is due at now (ticks) with held bytes of Tandrel's own
    // committed; the first always is.
    bool Due(int64_t now, uint64_t held) const;
    // Where the walk puts the free ranges it found.
    FreeRanges* ranges() { return &ranges_; }
    // A walk began at start and ended at end, with held bytes of Tandrel's.
    void Walked(int64_t start, int64_t end, uint64_t held);
    // A run of play begins: the room is measured at its first call.
    void RunBegins() { run_begins_ = true; }

private:
    bool walked_ = false;
    bool run_begins_ = false;
    int64_t last_ = 0;
    int64_t cost_ = 0;  // of the last walk
    uint64_t held_ = 0;
    FreeRanges ranges_;
};

// Ticks from one walk to the next, for a walk of cost ticks at
// ticks_per_second, when nothing was seen taken: pure, for the tests.
int64_t WalkInterval(int64_t cost, int64_t ticks_per_second);
// Ticks before a walk may follow one of cost ticks, whatever was seen taken.
int64_t WalkSpacing(int64_t cost);
// Whether free ranges that lost `lost` bytes since the walk, while Tandrel's
// own committed bytes went from held_then to held_now, were taken by someone
// else: pure, for the tests.
bool TakenByOthers(uint64_t lost, uint64_t held_then, uint64_t held_now);

}  // namespace tandrel
