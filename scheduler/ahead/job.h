#pragma once
// Who computes what: one worker's frame in work, and every buffer and image
// it owns until it ends.
//
// Threads. A job belongs to the host thread, but for `request`, the table of
// handed frames and the bytes of every buffer and image it owns: from
// its post or queueing until its end is handed back (the ProcDone reply, or
// the copy taking the job queued behind it), those and `args` belong to the
// worker, and back to the host thread only while the worker waits for a
// FrameReady. The channel hands them over each way; a copy may keep them
// across proc calls. A queued job withdrawn from its copy (Withdraw
// succeeded) is the host thread's again, its request included. The buffer a
// job passes on to the one queued behind it (`passed_on`) stays the worker's
// across that hand-back: the worker starts the next job on it before the host
// thread knows, which is why it is not given back with the rest.
// An image of the pool (image_pool.h) is one job's at a time: the host
// thread wrote it, or proved its bytes, before that job was handed it, and
// only that job's filter may write it until it is given back.
#include <cstdint>

#include "builds/build_parameters.h"
#include "host/host_records.h"
#include "pool/growable_array.h"
#include "pool/handed_frames.h"
#include "pool/worker.h"
#include "scheduler/ahead/buffers.h"
#include "scheduler/ahead/image_pool.h"
#include "scheduler/frames/input_digests.h"

namespace tandrel {

enum class JobState {
    Idle,             // owns nothing
    Queued,           // behind the copy's job in work, which the copy starts it after
    Running,          // posted, or taken from the queue; the worker computes
    WaitingForFrame,  // its target asked for a frame only the host thread can fetch
    Doomed,           // computes in an epoch that is over: its result is dropped,
                      // and a frame it asks for is a black image of its own size
};

struct AheadJob {
    JobState state = JobState::Idle;
    int32_t frame = 0;
    int32_t asked_frame = 0;  // while WaitingForFrame
    uint64_t epoch = 0;
    int work = -1;  // AheadBuffers, copies only
    // -1 while queued to take the spare its predecessor leaves free
    // (pool/spare_hand_on.h); that one's from the end of the job before.
    int spare = -1;
    // At its end, the buffer the job queued behind it takes as its spare:
    // not given back with the rest. Host thread only.
    int passed_on = -1;
    // The geometry it was handed: its images are this large, whatever the host's now.
    int32_t rows = 0;
    int32_t row_bytes = 0;
    uint32_t source_bytes = 0;  // the frame's own source: what its target may read of any image
    FrameInputs inputs;         // the source's, then the frames asked for, at the end
    Bool32 result = kFalse;
    FrameRequest request{};  // copies only; worker 0 computes in the host's request
    ProcArgs args;

    // Every image it owns besides its buffers, each a copy of the host's.
    struct Image {
        int buffer;  // ImagePool
        uint32_t bytes;
        uint64_t digest;
    };
    GrowableArray<HandedFrame> handed_items;
    GrowableArray<Image> images;  // one for each handed item
    HandedFrames handed;          // what the worker sees of handed_items
    // An image it was handed held less than its own frame's bytes (the
    // picture shrank since it was handed its frame): its result is not the
    // filter's and must be dropped.
    bool inputs_cut = false;

    bool Busy() const { return state != JobState::Idle; }

    // Host thread, while the worker does not run (before the post, or while
    // it waits for a frame): a copy of the host's image of frame, of which
    // held_bytes are readable, or null if the host gave none or there is no
    // memory; asked marks it as an input. Past what the image holds the copy
    // is zeros.
    void* AddCopy(ImagePool& pool, int32_t of_frame, const void* host_image, uint32_t held_bytes, bool asked);
    // The host's own image, for want of memory for a copy: readable only
    // until the host is next called for another frame.
    void* AddHostImage(int32_t of_frame, void* host_image, bool asked);
    // A zeroed image as large as the job's own: the answer when no host call
    // may be made, or the job's epoch is over; null without memory for it.
    void* AddBlack(ImagePool& pool, int32_t of_frame);
    // The source's digest first, then each frame the target asked for.
    void CollectInputs();
    // Gives back every image; the buffers are the caller's to give.
    void ReleaseImages(ImagePool& pool);
};

// Host thread: each worker's job in work, and for a copy the one queued
// behind it. A job keeps its place while it runs: the worker holds pointers
// into it.
class WorkerJobs {
public:
    AheadJob& operator[](int k) { return slots_[k][current_[k]]; }
    AheadJob& Next(int k) { return slots_[k][current_[k] ^ 1]; }
    // The queued job is the one in work now.
    void Advance(int k) { current_[k] ^= 1; }

private:
    AheadJob slots_[MAX_WORKERS][2];
    int current_[MAX_WORKERS] = {};
};

}  // namespace tandrel
