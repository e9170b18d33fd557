/*
 * Holds up to kMaxInputs inputs with their digests in a fixed array and checks them by fetching
 * each one again through the host. An input beyond the last place is dropped and sets overflow,
 * after which Unchanged answers false without a single fetch until Clear.
 */
#include "scheduler/input_digests.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "front/forwarding.h"

namespace tandrel {

namespace {
// No image at all is an answer of its own, unlike any image's digest.
constexpr uint64_t kNoImage = 0;
}  // namespace

uint64_t ImageDigest(const void* image, uint32_t bytes) {
    if (image == nullptr) return kNoImage;
    const uint64_t digest = XXH3_64bits(image, bytes);
    return digest == kNoImage ? 1 : digest;
}

void FrameInputs::Clear() {
    count = 0;
    overflow = false;
}

void FrameInputs::AddSource(int32_t frame, int32_t width, int32_t height, const void* image, uint32_t bytes) {
    // With 32 inputs held, the 33rd is not even hashed: the record can no longer prove anything.
    if (count == kMaxInputs) {
        overflow = true;
        return;
    }
    items[count++] = InputDigest{frame, true, width, height, bytes, ImageDigest(image, bytes)};
}

void FrameInputs::AddAsked(int32_t frame, const void* image, uint32_t bytes) {
    if (count == kMaxInputs) {
        overflow = true;
        return;
    }
    items[count++] = InputDigest{frame, false, 0, 0, bytes, ImageDigest(image, bytes)};
}

bool FrameInputs::Unchanged(FilterTable* host_record, Word host_handle) const {
    if (overflow) return false;
    for (int i = 0; i < count; ++i) {
        const InputDigest& input = items[i];
        if (input.source) {
            int32_t width = 0, height = 0;
            const void* image = ForwardedGetFrameSized(host_record, host_handle, input.frame, &width, &height);
            // The size is compared before hashing, since input.bytes was taken for an image of the
            // recorded size.
            if (image == nullptr || width != input.width || height != input.height) return false;
            if (ImageDigest(image, input.bytes) != input.digest) return false;
        } else {
            const void* image = ForwardedGetFrame(host_record, host_handle, input.frame);
            // A frame the host had no image for matches if it still has none: both digests are
            // then kNoImage.
            if (ImageDigest(image, input.bytes) != input.digest) return false;
        }
    }
    return true;
}

}  // namespace tandrel
