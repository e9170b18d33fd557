#include "scheduler/ahead_job.h"

#include <cstring>

#include "scheduler/frame_slots.h"

namespace tandrel {

namespace {

void* Append(AheadJob& job, int32_t frame, void* image, AheadJob::Image owned, bool asked) {
    job.handed_items.push_back(HandedFrame{frame, image, asked});
    job.images.push_back(owned);
    // The vector may have moved: the worker reads it only after the next post.
    job.handed.items = job.handed_items.data();
    job.handed.count = static_cast<int>(job.handed_items.size());
    return image;
}

}  // namespace

void* AheadJob::AddCopy(ImagePool& pool, int32_t of_frame, const void* host_image, bool asked) {
    if (host_image == nullptr) return Append(*this, of_frame, nullptr, Image{-1, 0, 0}, asked);
    const int buffer = pool.Take(SlotBytesFor(rows, row_bytes));
    if (buffer == -1) return nullptr;
    uint8_t* image = ImageStart(pool[buffer], row_bytes);
    const uint64_t digest = CopyWithDigest(image, host_image, source_bytes);
    // Past the frame's own height the buffer held an earlier image: a filter
    // that reads further finds zeros, whatever the pool's history.
    const uint32_t image_bytes = ImageBytes(rows, row_bytes);
    if (image_bytes > source_bytes) std::memset(image + source_bytes, 0, image_bytes - source_bytes);
    return Append(*this, of_frame, image, Image{buffer, source_bytes, digest}, asked);
}

void* AheadJob::AddBlack(ImagePool& pool, int32_t of_frame) {
    const int buffer = pool.Take(SlotBytesFor(rows, row_bytes));
    if (buffer == -1) return nullptr;
    PageBuffer& page = pool[buffer];
    std::memset(page.address, 0, page.size);  // a target may have written to it before
    // Never an input: a job answered black is dropped.
    return Append(*this, of_frame, ImageStart(page, row_bytes), Image{buffer, 0, 0}, false);
}

void AheadJob::CollectInputs() {
    for (std::size_t i = 0; i < handed_items.size(); ++i)
        if (handed_items[i].asked) inputs.AddAsked(handed_items[i].frame, images[i].bytes, images[i].digest);
}

void AheadJob::ReleaseImages(ImagePool& pool) {
    for (const Image& image : images) pool.Give(image.buffer);
    images.clear();
    handed_items.clear();
    handed.items = nullptr;
    handed.count = 0;
}

}  // namespace tandrel
