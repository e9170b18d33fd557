#pragma once
// A host that renders a chain asks for each frame twice: the second time as
// far behind the run's head as the downstream look-ahead reaches. How far
// that is, as heard: the check of a second request needs the host to keep
// what is fetched until then.
//
// Host thread only.
#include <cstdint>

namespace tandrel {

class SecondStream {
public:
    // A request `behind` frames behind the run's head. True if it reaches
    // further back than any before.
    bool Heard(int64_t behind) {
        if (behind <= lag_) return false;
        lag_ = static_cast<int>(behind);
        return true;
    }
    // The next session may be played without one.
    void Forget() { lag_ = 0; }
    int lag() const { return lag_; }

private:
    int lag_ = 0;
};

}  // namespace tandrel
