#include "scheduler/frames/page_buffer.h"

#include <windows.h>

#include <cstring>

namespace tandrel {

namespace {

uint64_t committed_bytes = 0;

// A frame's buffer is placed from the top of the address space down: the
// host's own allocations come from the bottom up, and so keep finding the
// large free ranges between ours and theirs, where buffers placed among
// theirs would split that room. Smaller blocks go where the system puts them.
constexpr uint32_t kTopDownBytes = 1024 * 1024;

}  // namespace

uint64_t CommittedPageBytes() { return committed_bytes; }

void PageBuffer::EnsureSize(uint32_t n) {
    if (n == 0) {
        if (address != nullptr && VirtualFree(address, 0, MEM_RELEASE)) committed_bytes -= size;
        address = nullptr;
        size = 0;
        return;
    }
    if (n == size) {
        std::memset(address, 0, size);
        return;
    }
    if (address != nullptr && VirtualFree(address, 0, MEM_RELEASE)) {
        committed_bytes -= size;
        address = nullptr;
        size = 0;
    }
    // A buffer the system would not release stays as it was.
    if (address != nullptr) return;
    const DWORD placement = n >= kTopDownBytes ? MEM_TOP_DOWN : 0;
    address = VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT | placement, PAGE_READWRITE);
    if (address == nullptr) return;
    size = n;
    committed_bytes += n;
}

void PageBuffer::Release() {
    if (address == nullptr) return;
    if (VirtualFree(address, 0, MEM_RELEASE)) {
        committed_bytes -= size;
        address = nullptr;
        size = 0;
    }
}

}  // namespace tandrel
