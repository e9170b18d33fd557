#pragma once
// A host keeping time: an editor's preview asks each time for the frame due
// at that moment and drops those it is late for, so that its steps vary with
// how long each frame took, between the two whole numbers of frames its pace
// falls between. Requests that move on in one direction by 1 to
// PlayRun::kMaxStride frames are such a play once two steps in a row, each
// of two frames or more, differ by one, and as long as every step is one of
// those. Its pace, the frames it moves on a second of wall time, gives the
// frame it will ask for at a later moment. Equal steps are a stride, not a
// pace: a host stepping through every second frame asks for those whenever
// it is done with the last. Nor are steps that differ by more: a short seek
// ahead after play. Nor is a chain's first stream, which asks for the next
// frame, then the one its downstream look-ahead reaches, then goes back
// for its second: a step back as far as that reaches keeps the requests
// after it from a pace for as many as the pace is taken over.
#include <cstdint>

namespace tandrel {

// Host thread only.
class PlayPace {
public:
    // A request for frame at at_us, microseconds on any one clock.
    void Heard(int32_t frame, double at_us);
    // The call for it returned at at_us: from then to the next request the host is on its own.
    void Answered(double at_us) { answered_us_ = at_us; }
    bool Paced() const { return paced_; }
    // The frame the play will be at, at at_us: the latest request's, moved on
    // at the pace of the recent ones.
    int64_t Due(double at_us) const;
    // Frames the play moves on a second of wall time, over the recent
    // requests; 0 before two of them.
    double FramesPerSecond() const;
    // The host's own time before the latest request, from the call before's
    // return: as long again, after this call returns, before the next.
    double HostMicroseconds() const { return host_us_; }

private:
    void Restart(int32_t frame, double at_us);
    int Newest() const { return (next_ + kKept - 1) % kKept; }

    // The pace is taken over this many requests: enough that a frame worker
    // 0 took long over and the quick ones after it average out.
    static constexpr int kKept = 8;
    // How far back a chain's second stream asks, at most: 2M + 1 behind the head at xM.
    static constexpr int64_t kSecondReach = 2 * 8 + 1;
    int32_t frames_[kKept] = {};
    double at_us_[kKept] = {};
    int count_ = 0;  // kept of the play, up to kKept
    int next_ = 0;
    int32_t direction_ = 0;  // 0 before a step
    int64_t step_ = 0;       // the latest step, in frames
    bool paced_ = false;
    // Requests still to come before a pace, since a step back as far as a second stream reaches.
    int after_behind_ = 0;
    double answered_us_ = 0;
    double host_us_ = 0;
};

}  // namespace tandrel
