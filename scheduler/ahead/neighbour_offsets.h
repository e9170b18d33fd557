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
    // The same when the host asks again for frames as far as lag behind the
    // request (its render behind a downstream look-ahead): a frame's inputs
    // are fetched once more then, and meanwhile the run goes lag frames on.
    int32_t FramesFetchedMeanwhile(int window, int lag) const;

private:
    // Distinct frames among frame + o - behind to frame + o + ahead, for o in
    // {0} and the offsets.
    int32_t FramesOver(int behind, int ahead) const;

    int32_t offsets_[kMost] = {};
    int count_ = 0;
    int32_t pending_[kMost] = {};
    int pending_count_ = 0;
};

}  // namespace tandrel
