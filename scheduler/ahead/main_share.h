#pragma once
// How often worker 0 takes a frame of a run itself. It may compute only while
// the host waits inside proc, so each frame it takes costs the host that
// wait, while a copy's frame costs only its hand-over. With the filter's time
// C and the host thread's own serial time h per frame, worker 0 takes every
// M-th frame, M = N C / (C - (N - 1) h), and none once the copies alone keep
// up with the host. M is a fraction: rounded, 2.4 became every other frame
// at x2, and the copy idled while worker 0 kept the host waiting.
//
// Both times are measured as the play goes, and each counts as the median of
// its last few samples: one far off, such as a pause of the user's before the
// next frame, is never followed, while a lasting change is within a few frames.
#include "builds/build_parameters.h"

namespace tandrel {

// Host thread only.
class MainShare {
public:
    // How many samples of each time count.
    static constexpr int kSamples = 5;
    // N: the build's worker count; another only to try the arithmetic.
    constexpr explicit MainShare(int workers = WORKER_COUNT) : workers_(workers) {}

    // Microseconds a frame; a sample of 0 or less is no sample.
    void FilterTime(double microseconds) { filter_.Add(microseconds); }
    void HostTime(double microseconds) { host_.Add(microseconds); }
    // The host's time a frame less the check's (what the host's cache may
    // make dear): one sample, as the two are measured over the same frames.
    void HostTimeLessCheck(double microseconds) { host_less_check_.Add(microseconds); }
    // Every how many frames of a run worker 0 takes one, not rounded (2.4:
    // two in five); 0 for none, also before both times have a sample: the
    // frames it is decided for keep a share once given, and one taken on no
    // figures cost a light filter's host a frame's wait each.
    double Every() const;
    // The filter's time a frame on a copy; 0 before a sample.
    double FilterMicroseconds() const { return filter_.Median(); }
    // Both times have a sample: a share of 0 is then one measured.
    bool Measured() const { return filter_.Median() != 0 && host_.Median() != 0; }
    // The host thread is the limit even without the check: the copies keep
    // up with its own time less the check's. What the check costs it then
    // costs every frame, and the copies lose nothing that waits for it.
    // bound: the answer so far, kept until both have all their samples (a
    // run's first frames cost the host more than the rest). Leaving takes a
    // tenth more than coming: each change of answer changes the plan, and
    // buffers made anew fault.
    bool HostBoundWithoutCheck(bool bound) const;

private:
    class Recent {
    public:
        void Add(double sample);
        // The lower of the middle two while there is an even number: of a
        // pause and a frame, the frame. 0 before any sample.
        double Median() const;
        bool Full() const { return count_ == kSize; }

    private:
        // Two far off in a row are still not followed; three are a change.
        static constexpr int kSize = kSamples;
        double samples_[kSize] = {};
        int count_ = 0;
        int next_ = 0;  // the oldest, once all are filled
    };

    int workers_;
    Recent filter_;
    Recent host_;
    Recent host_less_check_;
};

}  // namespace tandrel
