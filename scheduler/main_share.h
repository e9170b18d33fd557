#pragma once
// How often worker 0 takes a frame of a run itself. It may compute only while
// the host waits inside proc, so each frame it takes costs the host that
// wait, while a copy's frame costs only its hand-over. With the filter's time
// C and the host thread's own serial time h per frame, worker 0 takes every
// M-th frame, M = N C / (C - (N - 1) h), and none once the copies alone keep
// up with the host. Both times are measured as the play goes.
namespace tandrel {

// Host thread only.
class MainShare {
public:
    void FilterTime(double microseconds);
    void HostTime(double microseconds);
    // Every how many frames of a run worker 0 takes one; 0 for none.
    int Every() const;

private:
    double filter_us_ = 0;
    double host_us_ = 0;
};

}  // namespace tandrel
