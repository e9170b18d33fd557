#pragma once
// What Tandrel may hold (its frame buffers and its copies of the host's
// images) and ask the host to keep beyond what the filter alone asks: a share
// of the address room the process still has, or what the settings file sets
// under [memory]. The room is measured when the first frame's picture is
// known, and again whenever the size of its frames changes: only then is it
// known what a frame costs, and by then the host has made its own room for
// the picture.
//
// Host thread only.
#include <cstdint>

#include "scheduler/address_room.h"

namespace tandrel {

// The default share of the room, as a fraction: the host keeps most of it,
// for its own cache, other filters and the encoder. Measured on the reference
// host (the guide's Memory paragraph has the figures): two fifths are what x8
// takes at 1920x1080 for a filter that reads its neighbours, so that nothing
// there is cut, and at 3840x2160 they leave x4 about 1 GB after play.
constexpr uint64_t kShareNumerator = 2;
constexpr uint64_t kShareDenominator = 5;

class MemoryBudget {
public:
    // The [memory] setting in MB, or -1 for the default share.
    void Choose(int64_t setting_mb) { setting_mb_ = setting_mb; }

    // For frames of unit bytes, with held bytes of Tandrel's own committed now
    // (room it will reuse). True when measured anew: the first time, or when
    // unit changed.
    bool Follow(uint32_t unit, uint64_t held);

    uint64_t bytes() const { return bytes_; }
    // Blocks of unit bytes that both the budget and the address space have room for.
    int64_t units() const { return units_; }
    uint64_t room() const { return room_; }
    bool set() const { return setting_mb_ >= 0; }

private:
    int64_t setting_mb_ = -1;
    uint32_t unit_ = 0;
    uint64_t room_ = 0;
    uint64_t bytes_ = 0;
    int64_t units_ = 0;
};

// The budget for a room, of which `fitting` blocks of a unit's footprint fit:
// pure, for the arithmetic's tests.
struct Budget {
    uint64_t bytes;
    int64_t units;
};
Budget BudgetFor(int64_t setting_mb, uint64_t room, int64_t fitting, uint64_t footprint);

}  // namespace tandrel
