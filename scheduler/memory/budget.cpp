/*
 * Turns the measured address room into a budget in bytes and in blocks, and decides when a new
 * measurement replaces the held one. Follow asks the watch whether a walk is due, measures, lets
 * BudgetFor set the limits and TakesBudget hold back small growth, then stores what was taken.
 */
#include "scheduler/memory/budget.h"

#include "diag/ticks.h"

namespace tandrel {

namespace {
constexpr uint64_t kMegabyte = 1024 * 1024;
}  // namespace

Budget BudgetFor(int64_t setting_mb, uint64_t room, int64_t fitting, uint64_t footprint, uint64_t reserve) {
    Budget budget;
    budget.bytes = setting_mb >= 0 ? static_cast<uint64_t>(setting_mb) * kMegabyte
                                   : room / kShareDenominator * kShareNumerator;
    // The host's reserve comes first, also out of a setting.
    const uint64_t spare = room > reserve ? room - reserve : 0;
    if (budget.bytes > spare) budget.bytes = spare;
    const int64_t affordable = footprint == 0 ? 0 : static_cast<int64_t>(budget.bytes / footprint);
    // A setting larger than the room gets no more than fits, the reserve left.
    const int64_t reserved_units = footprint == 0 ? 0 : static_cast<int64_t>((reserve + footprint - 1) / footprint);
    // With a 10 MB footprint the 256 MB reserve rounds up to 26 blocks, so of 30 fitting 4 remain.
    const int64_t fits = fitting > reserved_units ? fitting - reserved_units : 0;
    budget.units = affordable < fits ? affordable : fits;
    return budget;
}

bool TakesBudget(const Budget& held, const Budget& measured, uint64_t footprint) {
    if (measured.bytes < held.bytes || measured.units < held.units) return true;
    // Holding 800 MB in 8 MB blocks, a new budget must reach 900 MB, or two more units.
    const uint64_t step = held.bytes / 8 > footprint ? held.bytes / 8 : footprint;
    return measured.bytes >= held.bytes + step || measured.units >= held.units + 2;
}

bool MemoryBudget::Follow(uint32_t unit, uint64_t held) {
    const int64_t start = Ticks();
    // A new unit skips both the watch and the damping: units_ still counts blocks of the old size.
    const bool resized = !measured_ || unit != unit_;
    if (!resized && !watch_.Due(start, held)) return false;
    const AddressRoom measured = MeasureAddressRoom(unit, watch_.ranges());
    watch_.Walked(start, Ticks(), held);
    const uint64_t footprint = AllocationFootprint(unit);
    // What Tandrel holds now is room for its frames of the new size.
    const uint64_t room = measured.free + held;
    const int64_t fitting = measured.units + (footprint == 0 ? 0 : static_cast<int64_t>(held / footprint));
    // Stored after every walk, even when the budget is kept, so free() can be newer than room().
    free_ = measured.free;
    const Budget budget = BudgetFor(setting_mb_, room, fitting, footprint, kHostReserveBytes);
    if (!resized && !TakesBudget(Budget{bytes_, units_}, budget, footprint)) return false;
    const bool changed = resized || budget.bytes != bytes_ || budget.units != units_;
    measured_ = true;
    unit_ = unit;
    room_ = room;
    bytes_ = budget.bytes;
    units_ = budget.units;
    return changed;
}

}  // namespace tandrel
