#pragma once
// What Tandrel may hold (its frame buffers and its copies of the host's
// images) and ask the host to keep beyond what the filter alone asks: a share
// of the address room the process still has, or what the settings file sets
// under [memory], and never so much that the host is left less than a
// reserve for its own next allocations. The room is measured when the first
// frame's picture is known, whenever the size of its frames changes, at each
// run's start and, while frames are asked for, as often as RoomWatch says:
// the host's own use grows as it plays, and what it takes is given back
// before its next frame.
//
// Host thread only.
#include <cstdint>

#include "scheduler/memory/address_room.h"
#include "scheduler/memory/room_watch.h"

namespace tandrel {

// The default share of the room, as a fraction: the host keeps most of it,
// for its own cache, other filters and the encoder. Measured on the reference
// host (the guide's Memory paragraph has the figures): two fifths are what x8
// takes at 1920x1080 for a filter that reads its neighbours, so that nothing
// there is cut, and at 3840x2160 they leave x4 about 1 GB after play.
constexpr uint64_t kShareNumerator = 2;
constexpr uint64_t kShareDenominator = 5;

// The free address space always left to the host, whatever the share or the
// setting: what a host takes between two walks and still finds room for.
// Measured on the reference host (the reference's Memory section): a cache
// growing by a 3840x2160 frame each frame, and a host that asks for 1000 MB
// at once after three frames at x8, need it.
constexpr uint64_t kHostReserveBytes = 256ull * 1024 * 1024;

class MemoryBudget {
public:
    // The [memory] setting in MB, or -1 for the default share.
    void Choose(int64_t setting_mb) { setting_mb_ = setting_mb; }

    // For frames of unit bytes, with held bytes of Tandrel's own committed now
    // (room it will reuse). Measures anew the first time, when unit changed
    // or when the watch says so; true when the budget changed.
    bool Follow(uint32_t unit, uint64_t held);
    // A run of play begins: the next Follow measures.
    void RunBegins() { watch_.RunBegins(); }

    uint64_t bytes() const { return bytes_; }
    // Blocks of unit bytes that both the budget and the address space have room for.
    int64_t units() const { return units_; }
    uint64_t room() const { return room_; }
    // What was free outside Tandrel's own at the last walk.
    uint64_t free() const { return free_; }
    bool set() const { return setting_mb_ >= 0; }

private:
    int64_t setting_mb_ = -1;
    bool measured_ = false;
    uint32_t unit_ = 0;
    uint64_t room_ = 0;
    uint64_t free_ = 0;
    uint64_t bytes_ = 0;
    int64_t units_ = 0;
    RoomWatch watch_;
};

// The budget for a room, of which `fitting` blocks of a unit's footprint fit,
// leaving reserve bytes of it free: pure, for the arithmetic's tests.
struct Budget {
    uint64_t bytes;
    int64_t units;
};
Budget BudgetFor(int64_t setting_mb, uint64_t room, int64_t fitting, uint64_t footprint, uint64_t reserve);

// Whether a budget measured again replaces the one held: a smaller one always
// (what the host took is given back), a larger one only once it is larger by
// a block or an eighth, so that the small changes of the host's own heap
// between walks do not make the look-ahead commit and release buffers by turns.
bool TakesBudget(const Budget& held, const Budget& measured, uint64_t footprint);

}  // namespace tandrel
