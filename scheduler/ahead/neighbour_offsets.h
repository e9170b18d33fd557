#pragma once
// Which frames, relative to its own, the filter asked for in its latest
// frame. Filters are regular: the next frame will most likely ask for the
// same, so they are fetched with its source when it is handed out.
#include <cstdint>

namespace tandrel {

// Host thread only.
class NeighbourOffsets {
public:
    // At most this many are fetched ahead; a filter that asks for more gets
    // the rest the usual way, through the host thread.
    static constexpr int kMost = 16;

    void StartFrame() { pending_count_ = 0; }
    void Asked(int32_t offset);
    // The frame is finished: what it asked for is what the next will ask for.
    void EndFrame();

    int count() const { return count_; }
    int32_t operator[](int i) const { return offsets_[i]; }

    // Distinct frames among frame + o for o in {0} and the offsets, and frame
    // from window steps behind the request to window steps ahead: what the
    // host thread fetches between a frame's first fetch and the check's
    // second, that one included. A host that keeps fewer than the most
    // recent this many must make the frame anew for the check.
    int32_t FramesFetchedMeanwhile(int window) const { return FramesFetchedMeanwhile(window, 0); }
    // The same when the host asks again for frames as far as lag frames
    // behind the request (its render behind a downstream look-ahead): a
    // frame's inputs are fetched once more then, and meanwhile the run goes
    // lag frames on. In a run of stride > 1 a step of the window is stride
    // frames: the same window spans stride times as many.
    int32_t FramesFetchedMeanwhile(int window, int lag, int stride = 1) const;

private:
    // Distinct frames among frame + o + k * stride for k from -behind to
    // ahead, for o in {0} and the offsets.
    int32_t FramesOver(int behind, int ahead, int stride) const;

    int32_t offsets_[kMost] = {};
    int count_ = 0;
    int32_t pending_[kMost] = {};
    int pending_count_ = 0;
};

// Distinct frames among starts[i] + k * stride for k from -behind to ahead:
// starts of one residue modulo the stride meet, others never do.
int32_t DistinctOnStride(const int32_t* starts, int count, int behind, int ahead, int stride);

}  // namespace tandrel
