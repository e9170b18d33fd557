#pragma once
// The session's first frame is taken as the start of a play: an editor's
// session opens on a frame and mostly plays on from it. The copies start on
// the frames after it while it is computed on the host thread, as alone (no
// wait for a worker in the session's first call), so that a play from there starts
// at full width, not with two frames at the filter's whole time. Should the
// host seek instead, the cost is one frame handed to each copy, once in a
// session: random access stays at the filter alone's speed.
#include <cstdint>

namespace tandrel {

// The way the clip has room for: back from its last frame, else on; 0 for a
// clip of one frame.
inline int32_t FirstPlayDirection(int32_t frame, int32_t frame_count) {
    if (static_cast<int64_t>(frame) + 1 < frame_count) return 1;
    return frame > 0 ? -1 : 0;
}

}  // namespace tandrel
