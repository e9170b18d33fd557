#pragma once
// The reserved cache with lasting images: every image handed out is a copy in
// a host buffer, and once as many later images as were reserved have been
// handed out, that buffer takes the next image, whichever call it came from.
// A filter that reserved too few then reads another frame's bytes; nothing is
// freed during a session, so it does not crash instead.
//
// With fresh images, as a host that makes each image it hands out in memory
// new to it: each buffer's pages are given back to the system and taken
// again before it takes the next image, so that writing it faults page by
// page. Its address stays the same, and readable.
//
// Host thread only.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace refhost {

class HandOuts {
public:
    void MakeFresh() { fresh_ = true; }

    // A copy of bytes of image in a buffer of at least capacity bytes, the
    // last kept images staying as they were.
    uint8_t* HandOut(const uint8_t* image, uint32_t bytes, uint32_t capacity, int32_t kept) {
        // The image that drops out is the one overwritten, at once.
        while (static_cast<int32_t>(live_.size()) >= std::max<int32_t>(1, kept)) {
            free_.push_front(live_.front());
            live_.pop_front();
        }
        if (free_.empty()) {
            free_.push_back(buffers_.size());
            buffers_.push_back({});
        }
        Buffer& buffer = buffers_[free_.front()];
        live_.push_back(free_.front());
        free_.pop_front();
        if (buffer.size < capacity) {
            outgrown_.push_back(std::move(buffer.bytes));
            buffer.bytes.reset(new uint8_t[capacity]());
            buffer.size = capacity;
        } else if (fresh_) {
            Renew(buffer);
        }
        std::memcpy(buffer.bytes.get(), image, std::min(bytes, buffer.size));
        return buffer.bytes.get();
    }

private:
    struct Buffer {
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t size = 0;
    };

    // The whole pages inside the buffer, decommitted and committed again:
    // zeros the first write to each must fault in.
    static void Renew(Buffer& buffer) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        const uintptr_t page = system.dwPageSize;
        const auto start = reinterpret_cast<uintptr_t>(buffer.bytes.get());
        const uintptr_t first = (start + page - 1) / page * page;
        const uintptr_t end = (start + buffer.size) / page * page;
        if (end <= first) return;
        void* const pages = reinterpret_cast<void*>(first);
        const SIZE_T bytes = end - first;
        if (VirtualFree(pages, bytes, MEM_DECOMMIT)) VirtualAlloc(pages, bytes, MEM_COMMIT, PAGE_READWRITE);
    }

    bool fresh_ = false;
    std::vector<Buffer> buffers_;
    std::deque<std::size_t> live_;  // oldest hand-out first
    std::deque<std::size_t> free_;
    std::vector<std::unique_ptr<uint8_t[]>> outgrown_;  // kept for readers of old pointers
};

}  // namespace refhost
