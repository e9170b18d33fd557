#include "scheduler/ahead/job.h"

#include <cstring>

#include "scheduler/frames/frame_slots.h"
#include "scheduler/frames/input_digests.h"

namespace tandrel {

namespace {

// False, with nothing listed, if there is no memory to list it.
bool Append(AheadJob& job, int32_t frame, void* image, AheadJob::Image owned, bool asked) {
    if (!job.images.PushBack(owned)) return false;
    if (!job.handed_items.PushBack(HandedFrame{frame, image, asked})) {
        job.images.PopBack();  // one for each handed item
        return false;
    }
    // The array may have moved: the worker reads it only after the next post.
    job.handed.items = job.handed_items.data();
    job.handed.count = job.handed_items.size();
    return true;
}

}  // namespace

void* AheadJob::AddCopy(ImagePool& pool, int32_t of_frame, const void* host_image, uint32_t held_bytes,
                        bool asked) {
    if (host_image == nullptr) {
        // The host gave nothing: that is the input, answered as it is.
        if (!Append(*this, of_frame, nullptr, Image{-1, 0, 0}, asked)) inputs.complete = false;
        return nullptr;
    }
    // Never read past what the host's image holds.
    const uint32_t copied = held_bytes < source_bytes ? held_bytes : source_bytes;
    const uint32_t image_bytes = ImageBytes(rows, row_bytes);
    ImageLabel label{of_frame, copied, image_bytes, row_bytes, 0};
    // A copy given back by the jobs that read it is shared again, hashed
    // rather than copied, once its own bytes still hash to the host's: a
    // filter may have written into what it was handed. One another job holds
    // now is not: that job's filter could be writing into it meanwhile.
    if (pool.HoldsFrame(label)) {
        label.digest = ImageDigest(host_image, copied);
        int shared = pool.FindGivenBack(label);
        if (shared != -1 && ImageDigest(ImageStart(pool[shared], row_bytes), copied) != label.digest) {
            pool.Forget(shared);
            shared = -1;
        }
        if (shared != -1) {
            if (held_bytes < source_bytes) inputs_cut = true;
            pool.Share(shared);
            uint8_t* image = ImageStart(pool[shared], row_bytes);
            // The digest covers the frame's rows only: what the last filter
            // wrote below them goes, as in a fresh copy. The job holds the
            // copy alone and no worker has it yet.
            if (image_bytes > copied) std::memset(image + copied, 0, image_bytes - copied);
            if (Append(*this, of_frame, image, Image{shared, copied, label.digest}, asked)) return image;
            pool.Give(shared);
            return nullptr;
        }
    }
    const int buffer = pool.Take(SlotBytesFor(rows, row_bytes));
    if (buffer == -1) return nullptr;
    uint8_t* image = ImageStart(pool[buffer], row_bytes);
    if (held_bytes < source_bytes) inputs_cut = true;
    label.digest = CopyWithDigest(image, host_image, copied);
    // Past the frame's own height the buffer held an earlier image: a filter
    // that reads further finds zeros, whatever the pool's history.
    if (image_bytes > copied) std::memset(image + copied, 0, image_bytes - copied);
    pool.Label(buffer, label);
    if (Append(*this, of_frame, image, Image{buffer, copied, label.digest}, asked)) return image;
    pool.Give(buffer);
    return nullptr;
}

void* AheadJob::AddHostImage(int32_t of_frame, void* host_image, bool asked) {
    const uint64_t digest = ImageDigest(host_image, source_bytes);
    // Unlisted, it is no input the check could prove: the result is not kept.
    if (!Append(*this, of_frame, host_image, Image{-1, source_bytes, digest}, asked)) inputs.complete = false;
    return host_image;
}

void* AheadJob::AddBlack(ImagePool& pool, int32_t of_frame) {
    const int buffer = pool.Take(SlotBytesFor(rows, row_bytes));
    if (buffer == -1) return nullptr;
    PageBuffer& page = pool[buffer];
    std::memset(page.address, 0, page.size);  // a target may have written to it before
    // Never an input: a job answered black is dropped.
    void* image = ImageStart(page, row_bytes);
    if (Append(*this, of_frame, image, Image{buffer, 0, 0}, false)) return image;
    pool.Give(buffer);
    return nullptr;
}

void AheadJob::CollectInputs() {
    for (int i = 0; i < handed_items.size(); ++i)
        if (handed_items[i].asked) inputs.AddAsked(handed_items[i].frame, images[i].bytes, images[i].digest);
}

void AheadJob::ReleaseImages(ImagePool& pool) {
    for (const Image& image : images) pool.Give(image.buffer);
    images.Clear();
    handed_items.Clear();
    inputs_cut = false;
    handed.items = nullptr;
    handed.count = 0;
}

}  // namespace tandrel
