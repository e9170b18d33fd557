#pragma once
// What is being played: the run of requests in one direction, its head (the
// furthest frame of the run asked for), and whether the user is playing or
// jumping around.
//
// Two streams of one play are one run. A host that renders a chain of two
// plug-ins asks for each frame twice: first nested, when the downstream
// look-ahead fetches its source far ahead, then for its own render of the
// frame, just served, behind the head. Within the run's window a request
// continues the run, neither stream turning its direction: the window is
// from `behind` frames behind the head to the look-ahead's edge, `ahead`
// frames past it. Only a request outside it breaks the run.
#include <cstdint>

namespace tandrel {

// Host thread only.
class PlayRun {
public:
    enum class Step {
        kSame,    // the head again
        kAhead,   // moves the head on, within the window
        kBehind,  // within the window behind the head: the head stays
        kBegun,   // one frame from a lone request: a run begins, in that direction
        kSeek,    // outside the window, or a lone request: no run, or a new one
    };

    // How far behind and ahead of the head a request still continues the run.
    PlayRun(int behind, int ahead) : behind_(behind), ahead_(ahead) {}

    // What a request for frame would be, before Follow.
    Step Classify(int32_t frame) const;
    // Follows one request of the host's.
    Step Follow(int32_t frame);

    // A lone seek is not followed: random access costs the copies nothing. A
    // seek after play is, in the direction of that play.
    bool Playing() const { return run_length_ >= 2 || last_run_played_; }
    int32_t direction() const { return direction_; }
    int32_t head() const { return head_; }
    // Steps of the run from its start to frame; negative before it.
    int64_t Position(int32_t frame) const;
    // Steps from the head to frame in the direction of play.
    int64_t FromHead(int32_t frame) const;
    // Frame lies 1 to window steps ahead of from.
    bool InWindow(int32_t frame, int32_t from, int window) const;
    // Frame lies up to behind steps behind the head, or up to ahead steps
    // ahead of it.
    bool AroundHead(int32_t frame, int behind, int ahead) const;
    // The frame steps ahead of from, which may lie outside the 32-bit range.
    int64_t Ahead(int32_t from, int steps) const;
    // Counts the runs begun: positions of one run mean nothing in the next.
    uint32_t runs_begun() const { return runs_begun_; }

private:
    void Seek(int32_t frame);

    int behind_;
    int ahead_;
    bool has_head_ = false;
    int32_t head_ = 0;
    int32_t direction_ = 1;
    int32_t anchor_ = 0;
    int64_t run_length_ = 0;
    bool last_run_played_ = false;
    uint32_t runs_begun_ = 0;
};

}  // namespace tandrel
