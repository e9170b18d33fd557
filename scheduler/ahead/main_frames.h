#pragma once
// Which frames of a run worker 0 computes itself. Each position of the run is
// decided once, in the run's order, as the look-ahead first reaches it, with
// the share MainShare gives then: the copies are never handed a frame worker 0
// will be asked for, and worker 0's share is the one asked for however that
// changes meanwhile. A rule over the position alone (every M-th) gave away
// worker 0's frames whenever M changed after the copies had been handed the
// frames around them.
#include <cstdint>

namespace tandrel {

// Host thread only.
class MainFrames {
public:
    // A new run: nothing of the old one holds.
    void Restart();
    // Whether position (0 for the run's first frame) is worker 0's, with one
    // frame in every (0: none; 2.5: two in five) for each position decided now.
    // Positions decided before the share was measured go to the copies, but
    // count towards worker 0's next frame once it is: a run's start would
    // otherwise leave worker 0 idle for every frame the copies were handed
    // meanwhile.
    bool Mine(int64_t position, double every, bool measured = true);

private:
    // Decisions are kept for this many positions before the newest; older
    // ones are behind the run, and no longer worker 0's.
    static constexpr int kKept = 64;
    int64_t decided_ = 0;  // positions below it are decided
    // What worker 0 is owed: it takes a frame on reaching 1.
    double credit_ = 1;
    int64_t unmeasured_ = 0;  // positions decided since the last measured one, before any share
    bool mine_[kKept] = {};
};

}  // namespace tandrel
