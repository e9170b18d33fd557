#include "scheduler/ahead/neighbour_offsets.h"

#include <algorithm>

namespace tandrel {

void NeighbourOffsets::Asked(int32_t offset) {
    for (int i = 0; i < pending_count_; ++i)
        if (pending_[i] == offset) return;
    if (pending_count_ < kMost) pending_[pending_count_++] = offset;
}

void NeighbourOffsets::EndFrame() {
    std::copy(pending_, pending_ + pending_count_, offsets_);
    count_ = pending_count_;
    pending_count_ = 0;
}

int32_t NeighbourOffsets::FramesOver(int behind, int ahead) const {
    int64_t starts[kMost + 1];
    int n = 0;
    starts[n++] = 0;
    for (int i = 0; i < count_; ++i) starts[n++] = offsets_[i];
    std::sort(starts, starts + n);
    // The union of the intervals [o - behind, o + ahead].
    int64_t total = 0, covered_to = INT64_MIN;
    for (int i = 0; i < n; ++i) {
        const int64_t from = std::max(starts[i] - behind, covered_to + 1);
        const int64_t to = starts[i] + ahead;
        if (to >= from) total += to - from + 1;
        covered_to = std::max(covered_to, to);
    }
    return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

int32_t NeighbourOffsets::FramesFetchedMeanwhile(int window, int lag) const {
    // Between the fetch at the hand-over and the check's, window frames either
    // side: those served meanwhile are fetched again too, and count as recent
    // in the host's cache, as do those the host asks for again lag behind.
    // Between the check's and the host's second request, the run goes on lag
    // frames and its look-ahead window beyond. Played either way.
    const int32_t counts[] = {FramesOver(window + lag, window), FramesOver(window, window + lag),
                              FramesOver(lag, window + lag), FramesOver(window + lag, lag)};
    return *std::max_element(counts, counts + 4);
}

}  // namespace tandrel
