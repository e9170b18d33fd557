#include "scheduler/page_buffer.h"

#include <windows.h>

#include <cstring>

namespace tandrel {

void PageBuffer::EnsureSize(uint32_t n) {
    if (n == 0) {
        if (address != nullptr) VirtualFree(address, 0, MEM_RELEASE);
        address = nullptr;
        size = 0;
        return;
    }
    if (n == size) {
        std::memset(address, 0, size);
        return;
    }
    if (address != nullptr && VirtualFree(address, 0, MEM_RELEASE)) {
        address = nullptr;
        size = 0;
    }
    address = VirtualAlloc(nullptr, n, MEM_COMMIT, PAGE_READWRITE);
    if (address != nullptr) size = n;
}

void PageBuffer::Release() {
    if (address == nullptr) return;
    if (VirtualFree(address, 0, MEM_RELEASE)) {
        address = nullptr;
        size = 0;
    }
}

}  // namespace tandrel
