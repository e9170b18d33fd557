/*
 * Commits and releases whole blocks straight from the system, keeping one running total of their
 * bytes across all buffers. The total changes only when a commit or release succeeds.
 */
#include "scheduler/page_buffer.h"

#include <windows.h>

#include <cstring>

namespace tandrel {

namespace {
uint64_t committed_bytes = 0;
}  // namespace

uint64_t CommittedPageBytes() { return committed_bytes; }

void PageBuffer::EnsureSize(uint32_t n) {
    if (n == 0) {
        if (address != nullptr && VirtualFree(address, 0, MEM_RELEASE)) committed_bytes -= size;
        address = nullptr;
        size = 0;
        return;
    }
    // The size asked for is not 0 here, so an equal size means a live block: it is cleared and
    // reused. Fresh pages from VirtualAlloc are zero already.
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
    address = VirtualAlloc(nullptr, n, MEM_COMMIT, PAGE_READWRITE);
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
