#pragma once
// How long one waiter's next wait may spin before it blocks. A core that
// spins is a core a copy cannot use, so a wait spins only while most of this
// waiter's recent waits ended within the longest spin, and then only about
// twice as long as they lasted: a spin that misses wastes little more than
// the waits it is meant to catch. Waits that block are measured too, so a
// waiter that stopped spinning starts again once its waits grow short.
#include <algorithm>
#include <cstdint>

namespace tandrel {

class SpinGauge {
public:
    // In the ticks of Record; 0: block at once.
    int64_t SpinTicks(int64_t longest) const {
        if (share_ < kWhole / 2) return 0;
        if (!measured_) return longest;
        return std::min(longest, std::max(2 * typical_, longest / 8));
    }
    // One wait that was not over at once lasted ticks.
    void Record(int64_t ticks, int64_t longest) {
        const bool within = ticks <= longest;
        share_ += ((within ? kWhole : 0) - share_) / 8;
        if (!within) return;
        typical_ = measured_ ? typical_ + (ticks - typical_) / 8 : ticks;
        measured_ = true;
    }

private:
    static constexpr int kWhole = 256;
    // The recent share of waits that ended within the longest spin, in
    // 256ths, each wait weighing 1/8: a waiter changes its mind after about
    // six waits.
    int share_ = kWhole;
    // How long those waits lasted, lately; before the first, a spin is full.
    int64_t typical_ = 0;
    bool measured_ = false;
};

}  // namespace tandrel
