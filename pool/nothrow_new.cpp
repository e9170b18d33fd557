// The nothrow forms of new, straight from the heap. The runtime's own call
// the throwing new and catch its exception; with the heap empty, allocating
// that exception falls back to a pool whose lock, under the threads runtime,
// itself allocates on first use and throws when it cannot: the process ends
// (or, with the heap failing for good, recurses until the stack is gone).
// Here an allocation that fails is a null and nothing else.
#include <cstdlib>
#include <new>

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

// The runtime's delete frees with free(); these match it for a constructor
// that fails after a nothrow new.
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
