#pragma once
// Buffers for the images a job's target reads besides its own source: every
// image the host returns is copied into one before the next call into the
// host, so that no thread reads the host's memory after the host may reuse
// it. The pool grows to what the filter asks for at once and then reuses.
#include <cstdint>

#include "pool/growable_array.h"
#include "scheduler/page_buffer.h"

namespace tandrel {

// Host thread only. A taken buffer belongs to the job that took it until Give.
class ImagePool {
public:
    ImagePool() = default;
    ImagePool(const ImagePool&) = delete;
    ImagePool& operator=(const ImagePool&) = delete;
    ~ImagePool();

    // A free buffer of at least bytes, or -1 if there is no memory for one.
    int Take(uint32_t bytes);
    void Give(int index);
    PageBuffer& operator[](int index) { return *slots_[index].buffer; }
    int TakenCount() const;
    // Gives the memory of every buffer not taken back to the system.
    void ReleaseFree();

private:
    struct Slot {
        PageBuffer* buffer;  // never moves: a job holds its address
        bool taken;
    };
    GrowableArray<Slot> slots_;
};

}  // namespace tandrel
