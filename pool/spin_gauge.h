#pragma once
// Whether one waiter's next wait spins before it blocks. A core that spins is
// a core a copy cannot use, so a wait spins only while most of this waiter's
// recent waits ended within a spin's length: those a spin would have caught.
// Waits that block are still measured, so a waiter that stopped spinning
// starts again once its waits grow short.

namespace tandrel {

class SpinGauge {
public:
    bool ShouldSpin() const { return share_ >= kWhole / 2; }
    // One wait that was not over at once; within: it ended within a spin's length.
    void Record(bool within) { share_ += ((within ? kWhole : 0) - share_) / 8; }

private:
    static constexpr int kWhole = 256;
    // The recent share of waits that ended within a spin, in 256ths, each
    // wait weighing 1/8: a waiter changes its mind after about six waits.
    int share_ = kWhole;
};

}  // namespace tandrel
