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

}  // namespace tandrel
