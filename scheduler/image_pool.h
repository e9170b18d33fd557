#pragma once
// Buffers for the images a job's target reads besides its own source: every
// image the host returns is copied into one before the next call into the
// host, so that no thread reads the host's memory after the host may reuse
// it. The pool grows to what the filter asks for at once and then reuses.
#include <cstdint>
#include <deque>
#include <vector>

#include "scheduler/page_buffer.h"

namespace tandrel {

// Host thread only. A taken buffer belongs to the job that took it until Give.
class ImagePool {
public:
    // A free buffer of at least bytes, or -1 if there is no memory for one.
    int Take(uint32_t bytes);
    void Give(int index);
    PageBuffer& operator[](int index) { return buffers_[index]; }
    int TakenCount() const;
    // Gives the memory of every buffer not taken back to the system.
    void ReleaseFree();

private:
    std::deque<PageBuffer> buffers_;  // never moves a buffer
    std::vector<bool> taken_;
};

}  // namespace tandrel
