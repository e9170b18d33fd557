#pragma once
// Whether the answer's copy into the host's image is worth handing to
// worker 0 for the fetch of a frame ahead: only while such fetches have
// lately lasted at least as long as the copy does on the host thread. A
// host that hands out frames at once would otherwise keep its thread waiting
// for worker 0 to wake, for a copy it could have made itself.
//
// Host thread only.
#include <cstdint>

namespace tandrel {

class FetchCoversCopy {
public:
    // The fetches for a frame handed out ahead (its source and the frames
    // its filter reads beside it), and a copy of an answer made on the host
    // thread, in performance-counter ticks.
    void Fetched(int64_t ticks) { Follow(fetch_, ticks); }
    void Copied(int64_t ticks) { Follow(copy_, ticks); }
    // Until both are known, handed over: a copy the host thread then makes
    // itself is how the copy's time becomes known.
    bool Covers() const { return fetch_ < 0 || copy_ < 0 || fetch_ >= copy_; }

private:
    // A quarter of each new time: a few calls change its mind.
    static void Follow(int64_t& lately, int64_t ticks) { lately = lately < 0 ? ticks : lately + (ticks - lately) / 4; }
    int64_t fetch_ = -1;
    int64_t copy_ = -1;
};

}  // namespace tandrel
