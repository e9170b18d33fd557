#pragma once
// The frames the host holds ready: the most recently fetched distinct ones, as
// many as the filter last reserved. Fetching one it does not hold means
// rendering it, which costs; one it holds is a plain copy. Counted either
// way, so that a session shows how often a frame was fetched again.
//
// Host thread only.
#include <cstdint>
#include <vector>

namespace refhost {

class HeldFrames {
public:
    // True if frame was not held and had to be rendered; held from now on,
    // and the least recently used beyond kept drop out.
    bool Fetch(int32_t frame, int32_t kept);
    void Forget() { held_.clear(); }
    uint32_t fetches() const { return fetches_; }
    uint32_t renders() const { return renders_; }

private:
    std::vector<int32_t> held_;  // least recently used first
    uint32_t fetches_ = 0, renders_ = 0;
};

}  // namespace refhost
