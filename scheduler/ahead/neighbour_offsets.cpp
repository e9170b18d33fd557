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

int32_t DistinctOnStride(const int32_t* starts, int count, int behind, int ahead, int stride) {
    const int64_t s = stride > 1 ? stride : 1;
    // Each start as (residue, step): within a residue, the union of the
    // intervals [step - behind, step + ahead] of steps.
    struct Start {
        int64_t residue, step;
    };
    Start sorted[NeighbourOffsets::kMost + 1];
    const int n = count < NeighbourOffsets::kMost + 1 ? count : NeighbourOffsets::kMost + 1;
    for (int i = 0; i < n; ++i) {
        const int64_t residue = ((starts[i] % s) + s) % s;
        sorted[i] = {residue, (starts[i] - residue) / s};
    }
    std::sort(sorted, sorted + n, [](const Start& x, const Start& y) {
        return x.residue != y.residue ? x.residue < y.residue : x.step < y.step;
    });
    int64_t total = 0, covered_to = INT64_MIN;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && sorted[i].residue != sorted[i - 1].residue) covered_to = INT64_MIN;
        const int64_t from = std::max(sorted[i].step - behind, covered_to + 1);
        const int64_t to = sorted[i].step + ahead;
        if (to >= from) total += to - from + 1;
        covered_to = std::max(covered_to, to);
    }
    return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

int32_t NeighbourOffsets::FramesOver(int behind, int ahead, int stride) const {
    int32_t starts[kMost + 1];
    int n = 0;
    starts[n++] = 0;
    for (int i = 0; i < count_; ++i) starts[n++] = offsets_[i];
    return DistinctOnStride(starts, n, behind, ahead, stride);
}

int32_t NeighbourOffsets::FramesFetchedMeanwhile(int window, int lag, int stride) const {
    // Between the fetch at the hand-over and the check's, window frames either
    // side: those served meanwhile are fetched again too, and count as recent
    // in the host's cache, as do those the host asks for again lag behind.
    // Between the check's and the host's second request, the run goes on lag
    // frames and its look-ahead window beyond. Played either way. The frames
    // asked again lie on the stride: lag frames are that many steps, rounded up.
    const int s = stride > 1 ? stride : 1;
    const int steps = static_cast<int>((static_cast<int64_t>(lag) + s - 1) / s);
    const int32_t counts[] = {FramesOver(window + steps, window, s), FramesOver(window, window + steps, s),
                              FramesOver(steps, window + steps, s), FramesOver(window + steps, steps, s)};
    return *std::max_element(counts, counts + 4);
}

}  // namespace tandrel
