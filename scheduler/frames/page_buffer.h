#pragma once
// Owner of one block of committed read-write memory.
#include <cstdint>

namespace tandrel {

struct PageBuffer {
    void* address = nullptr;
    uint32_t size = 0;

    PageBuffer() = default;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    // Static buffers are released by the runtime's exit handlers at unload.
    ~PageBuffer() { Release(); }

    // Leaves exactly n zero bytes, or no block for n == 0 or a failed commit.
    void EnsureSize(uint32_t n);
    void Release();
};

// Bytes every PageBuffer holds committed now: all of Tandrel's frame buffers
// and copies of the host's images. Host thread, where they are committed and
// released (the static ones' last release at unload comes after every read).
uint64_t CommittedPageBytes();

}  // namespace tandrel
