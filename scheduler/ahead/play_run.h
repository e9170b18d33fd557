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
//
// A run has a stride: a host that steps through every second or third frame,
// or drops frames to keep time, moves on by more than one. Two equal steps
// from a lone request begin a run of that stride; within a run the stride
// follows the recent steps, and the window ahead and positions count in
// strides. A request behind the head that falls between the strides a
// run's steps suggest (a chain's second stream asks for every frame, while
// its first moves the head on by two now and then) shows that the host
// wants those frames too: the stride is then what divides both.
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

    // The longest step a run is taken to have: beyond it, equal steps are
    // seeks that happen to be alike.
    static constexpr int kMaxStride = 8;

    // How far behind (frames) and ahead (strides) of the head a request still
    // continues the run.
    PlayRun(int behind, int ahead) : behind_(behind), ahead_(ahead) {}

    // The host keeps time (play_pace.h), from the next request on: steps
    // that vary continue a lone request's play, and the run's stride is 1, as
    // the host asks for every frame once it keeps up.
    void Pace(bool paced) { paced_ = paced; }
    bool paced() const { return paced_; }

    // What a request for frame would be, before Follow.
    Step Classify(int32_t frame) const;
    // Follows one request of the host's.
    Step Follow(int32_t frame);

    // A lone seek is not followed: random access costs the copies nothing. A
    // seek after play is, in the direction of that play.
    bool Playing() const { return run_length_ >= 2 || last_run_played_; }
    int32_t direction() const { return direction_; }
    int32_t stride() const { return stride_; }
    int32_t head() const { return head_; }
    // Strides of the run from its start to frame, rounded down; negative before it.
    int64_t Position(int32_t frame) const;
    // Frames from the head to frame in the direction of play.
    int64_t FromHead(int32_t frame) const;
    // The same in strides, as a fraction for a frame between them.
    double StridesFromHead(int32_t frame) const;
    // Frame lies 1 to window strides ahead of from, on a stride.
    bool InWindow(int32_t frame, int32_t from, int window) const;
    // Frame lies up to behind frames behind the head, or up to ahead strides
    // ahead of it, on a stride.
    bool AroundHead(int32_t frame, int behind, int ahead) const;
    // The frame steps strides ahead of from, which may lie outside the 32-bit range.
    int64_t Ahead(int32_t from, int steps) const;
    // Counts the runs begun: positions of one run mean nothing in the next.
    uint32_t runs_begun() const { return runs_begun_; }

private:
    void Seek(int32_t frame);
    // A step ahead within the run: the stride follows the recent ones.
    void Stepped(int64_t frames);
    bool OnStride(int64_t frames) const { return frames % stride_ == 0; }

    int behind_;
    int ahead_;
    bool paced_ = false;
    bool has_head_ = false;
    int32_t head_ = 0;
    int32_t direction_ = 1;
    int32_t anchor_ = 0;
    int32_t stride_ = 1;
    int64_t run_length_ = 0;
    bool last_run_played_ = false;
    uint32_t runs_begun_ = 0;
    // From the lone request before the head to it; 0 after a run.
    int64_t lone_step_ = 0;
    // The run's latest steps ahead, in frames: the stride is the shortest of
    // them. A host that drops frames to keep time asks for the next frame
    // again as soon as it keeps up, and is followed at once; it is taken to
    // step further only once it has done so every time.
    static constexpr int kRecent = 3;
    int64_t recent_[kRecent] = {};
    int recent_count_ = 0;
    // What divides the distances behind the head of the requests heard
    // since the last step ahead (0: none), and the same for the span before
    // each of the recent steps.
    int64_t behind_divisor_ = 0;
    int64_t recent_behind_[kRecent] = {};
};

}  // namespace tandrel
