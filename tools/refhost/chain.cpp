#include "chain.h"

#include <algorithm>
#include <cstring>

#include "report.h"

using namespace tandrel;

namespace refhost {

namespace {

uint32_t upstream_procs = 0;

bool InHostBuffers(const Level& level, const void* image) {
    return image == level.work.data() || image == level.spare.data();
}

// The upstream filter's frame rendered now, and held for the filter after it.
const RenderedFrames::Frame& RenderUpstream(int32_t frame) {
    Level& upstream = host.upstream;
    ++upstream_procs;
    if (host.log_services) ReportLine("%srender frame=%d", upstream.prefix, frame);
    if (upstream.record.filter.proc == nullptr) ReportLine("%sproc frame=%d absent", upstream.prefix, frame);
    else RenderLevel(upstream, frame, nullptr);
    const void* left = upstream.request.work_image;
    uint8_t* image = InHostBuffers(upstream, left) ? static_cast<uint8_t*>(upstream.request.work_image)
                                                   : upstream.work.data();
    // Past its own height the frame is zeros, whatever the buffer held before.
    const std::size_t bytes = upstream.work.size();
    const std::size_t own = std::min<std::size_t>(bytes, ImageBytes(std::max(upstream.request.height, 0), host.row_bytes));
    std::memset(image + own, 0, bytes - own);
    return host.rendered.Keep(frame, image, static_cast<uint32_t>(bytes), upstream.request.width,
                              upstream.request.height, host.kept_frames);
}

// What the host fills into level's work image: the clip's frame, or in a
// chain the upstream filter's output, rendered anew for this frame as an
// editor renders the chain.
const uint8_t* FillInput(Level& level, int32_t frame, int32_t* width, int32_t* height) {
    *width = host.width;
    *height = host.sources.Height(frame, host.frame_count);
    if (!ReadsUpstream(level)) return FetchFrame(level, frame, Fetch::kSource);
    const RenderedFrames::Frame& rendered = RenderUpstream(frame);
    *width = rendered.width;
    *height = rendered.height;
    return rendered.bytes.data();
}

}  // namespace

bool ReadsUpstream(const Level& level) { return host.chained && &level == &host; }

bool FillsWorkImage(const Level& level) {
    return host.always_fill || (level.record.filter.flags & FLAG_SET_BY_PROXY) == 0;
}

Bool32 RenderLevel(Level& level, int32_t frame, LARGE_INTEGER* started) {
    FilterTable& record = level.record.filter;
    FrameRequest& request = level.request;
    // A filter marked as filling its own work image gets garbage there, to
    // show that it does; any other gets the frame's source, as hosts do. The
    // host's filling counts as the filter's cost: a proxy does it itself.
    const bool fills = FillsWorkImage(level);
    if (!fills) std::memset(level.work.data(), 0xCD, level.work.size());
    if (started != nullptr) QueryPerformanceCounter(started);
    int32_t width = host.width;
    int32_t height = host.sources.Height(frame, host.frame_count);
    if (fills) {
        const uint8_t* input = FillInput(level, frame, &width, &height);
        std::memcpy(level.work.data(), input, std::min<std::size_t>(level.work.size(), ImageBytes(height, host.row_bytes)));
    }
    request.work_image = level.work.data();
    request.spare_image = level.spare.data();
    request.width = width;
    request.height = height;
    request.max_width = host.max_width;
    request.max_height = host.max_height;
    request.frame = frame;
    request.frame_count = host.frame_count;
    request.row_bytes = host.row_bytes;
    const ServiceTable* services = record.services;

    level.in_proc = true;
    Bool32 result;
    {
        CallScope scope;
        result = record.proc(&record, &request);
    }
    level.in_proc = false;

    if (record.services != services) Violation("%sproc left services changed", level.prefix);
    // Anything else it points at may be an image that is no longer readable.
    if (!InHostBuffers(level, request.work_image))
        Violation("%sproc left work_image outside the host's buffers", level.prefix);
    return result;
}

const uint8_t* LevelInput(Level& level, int32_t frame, Fetch fetch, int32_t* width, int32_t* height) {
    if (!ReadsUpstream(level)) {
        *width = host.sources.width();
        *height = host.sources.Height(frame, host.frame_count);
        return FetchFrame(level, frame, fetch);
    }
    // Frames outside the clip are its first or last, as the clip's own are.
    const int32_t clamped = ClampFrame(frame, host.frame_count);
    const RenderedFrames::Frame* held = host.rendered.Find(clamped, host.kept_frames);
    if (held == nullptr) held = &RenderUpstream(clamped);
    *width = held->width;
    *height = held->height;
    return held->bytes.data();
}

void ForgetRenders() { host.rendered.Forget(); }

uint32_t UpstreamProcs() { return upstream_procs; }

}  // namespace refhost
