#pragma once
// The upstream filter's output that the host holds for the filter after it in
// a chain: the most recently fetched distinct frames, as many as that filter
// last reserved. A frame it does not hold must be rendered through the
// upstream filter; one it holds is handed out as it is.
//
// Entries are reused, not freed, while the picture keeps its size: a filter
// that reads an image after more than it reserved have been fetched finds
// another frame's bytes, as in a host's cache.
//
// Host thread only.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace refhost {

class RenderedFrames {
public:
    struct Frame {
        int32_t frame = 0;
        int32_t width = 0, height = 0;
        std::vector<uint8_t> bytes;
    };

    // The frame if held, made the most recent, or null; a fetch either way.
    const Frame* Find(int32_t frame, int32_t kept);
    // Holds bytes as frame's new render, in place of any it held; the least
    // recently used beyond kept drop out.
    const Frame& Keep(int32_t frame, const uint8_t* image, uint32_t bytes, int32_t width, int32_t height,
                      int32_t kept);
    void Forget();
    uint32_t fetches() const { return fetches_; }
    uint32_t misses() const { return misses_; }

private:
    void Trim(std::size_t count);

    std::deque<std::unique_ptr<Frame>> held_;  // least recently used first
    std::vector<std::unique_ptr<Frame>> free_;
    uint32_t fetches_ = 0, misses_ = 0;
};

}  // namespace refhost
