#pragma once
// What is being played: the run of requests one frame apart, its direction,
// and whether the user is playing or jumping around.
#include <cstdint>

namespace tandrel {

// Host thread only.
class PlayRun {
public:
    // Follows one request of the host's.
    void Follow(int32_t frame);

    // Before Follow: frame is one step from the last request.
    bool Continues(int32_t frame) const;
    // A lone seek is not followed: random access costs the copies nothing. A
    // seek after play is, in the direction of that play.
    bool Playing() const { return run_length_ >= 2 || last_run_played_; }
    int32_t direction() const { return direction_; }
    // Steps of the run from its start to frame; negative before it.
    int64_t Position(int32_t frame) const;
    // Frame lies 1 to window steps ahead of from.
    bool InWindow(int32_t frame, int32_t from, int window) const;
    // The frame steps ahead of from, which may lie outside the 32-bit range.
    int64_t Ahead(int32_t from, int steps) const;
    // Counts the runs begun: positions of one run mean nothing in the next.
    uint32_t runs_begun() const { return runs_begun_; }

private:
    bool has_last_ = false;
    int32_t last_frame_ = 0;
    int32_t direction_ = 1;
    int32_t anchor_ = 0;
    int run_length_ = 0;
    bool last_run_played_ = false;
    uint32_t runs_begun_ = 0;
};

}  // namespace tandrel
