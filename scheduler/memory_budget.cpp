#include "scheduler/memory_budget.h"

namespace tandrel {

namespace {
constexpr uint64_t kMegabyte = 1024 * 1024;
}  // namespace

Budget BudgetFor(int64_t setting_mb, uint64_t room, int64_t fitting, uint64_t footprint) {
    Budget budget;
    budget.bytes = setting_mb >= 0 ? static_cast<uint64_t>(setting_mb) * kMegabyte
                                   : room / kShareDenominator * kShareNumerator;
    const int64_t affordable = footprint == 0 ? 0 : static_cast<int64_t>(budget.bytes / footprint);
    // A setting larger than the room gets no more than fits.
    budget.units = affordable < fitting ? affordable : fitting;
    return budget;
}

bool MemoryBudget::Follow(uint32_t unit, uint64_t held) {
    if (unit == unit_) return false;
    unit_ = unit;
    const AddressRoom measured = MeasureAddressRoom(unit);
    const uint64_t footprint = AllocationFootprint(unit);
    // What Tandrel holds now is room for its frames of the new size.
    room_ = measured.free + held;
    const int64_t fitting = measured.units + (footprint == 0 ? 0 : static_cast<int64_t>(held / footprint));
    const Budget budget = BudgetFor(setting_mb_, room_, fitting, footprint);
    bytes_ = budget.bytes;
    units_ = budget.units;
    return true;
}

}  // namespace tandrel
