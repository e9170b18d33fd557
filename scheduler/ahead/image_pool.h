#pragma once
// Buffers for the images a job's target reads besides its own source: every
// image the host returns is copied into one before the next call into the
// host, so that no thread reads the host's memory after the host may reuse
// it. The pool grows to what the filter asks for at once and then reuses.
//
// A copy is held by one job at a time (a filter that reads the frames before
// and after its own is handed each frame for two jobs, which are copied
// twice when they are in work at once): a filter may write into an image it
// is handed, and must spoil no frame but its own. One given back keeps what
// it holds until its buffer is taken for another copy: the next job that
// reads the frame, often handed out after the last job that read it has
// ended, takes it there once its bytes still hash to its label. Free buffers are taken for
// new copies, or released, those holding no frame first, then those given
// back longest ago.
#include <cstdint>

#include "pool/growable_array.h"
#include "scheduler/frames/page_buffer.h"

namespace tandrel {

// What a buffer holds: frame's first `bytes` bytes as the host gave them,
// with `digest`, and zeros after them up to image_bytes.
struct ImageLabel {
    int32_t frame;
    uint32_t bytes;
    uint32_t image_bytes;
    int32_t row_bytes;
    uint64_t digest;

    // The same frame and layout, whatever the bytes.
    bool SameFrame(const ImageLabel& other) const {
        return frame == other.frame && bytes == other.bytes && image_bytes == other.image_bytes &&
               row_bytes == other.row_bytes;
    }
};

// Host thread only. A buffer belongs to the jobs that took or share it until
// each has given it back, and a filter may write into what it is handed:
// the look-ahead has one job hold it at a time. Given back and still
// labelled, Tandrel writes it only once Take hands it out for another copy;
// what the last holder's filter wrote is found by hashing it again.
class ImagePool {
public:
    ImagePool() = default;
    ImagePool(const ImagePool&) = delete;
    ImagePool& operator=(const ImagePool&) = delete;
    ~ImagePool();

    // A free buffer of at least bytes, or -1 if there is no memory for one
    // or the limit is reached.
    int Take(uint32_t bytes);
    // What a taken buffer now holds, for others to share.
    void Label(int index, const ImageLabel& label);
    // Whether a buffer, in use or given back, holds that frame, laid out so,
    // of any digest.
    bool HoldsFrame(const ImageLabel& label) const;
    // A buffer, in use or given back, holding exactly label, or -1.
    int Find(const ImageLabel& label) const;
    // A buffer given back by every job that held it, holding label, or -1.
    // The last of them may have written into it (a filter that writes into
    // what it is handed): its bytes are the caller's to prove.
    int FindGivenBack(const ImageLabel& label) const;
    // A given-back buffer whose bytes are no longer its label's.
    void Forget(int index);
    // One more job holds a buffer Find gave.
    void Share(int index);
    // One job fewer holds it; free once none does.
    void Give(int index);
    PageBuffer& operator[](int index) { return *slots_[index].buffer; }
    int TakenCount() const;
    // Gives the memory of every buffer not taken back to the system.
    void ReleaseFree();
    // At most this many buffers are committed at once (the memory budget's
    // share for them); those beyond it are released as they are given back.
    void SetLimit(int most);

private:
    struct Slot {
        PageBuffer* buffer;  // never moves: a job holds its address
        int holders;
        bool labelled;  // committed, and holding label's bytes
        ImageLabel label;
        uint32_t given_at;  // when the last holder gave it back
    };
    int Committed() const;
    // Of two free buffers, whether candidate is taken for a new copy before
    // best (-1: none yet): one holding no frame, else the one given back
    // longest ago.
    bool GoesBefore(int candidate, int best) const;
    void Release(Slot& slot);

    GrowableArray<Slot> slots_;
    int limit_ = 1 << 30;
    uint32_t gives_ = 0;
};

}  // namespace tandrel
