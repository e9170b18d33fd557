/*
 * Keeps, for a frame, the size and digest of each input it was computed from, and later tells
 * whether the host still gives the same. Inputs enter either with a digest already made, such as
 * CopyWithDigest returns, or with an image hashed on the spot. Both ways must agree for the same
 * bytes, because Unchanged compares either kind with a fresh ImageDigest. One input that finds no
 * room turns complete off, and Unchanged then answers false until the record is cleared or
 * replaced.
 */
#include "scheduler/frames/input_digests.h"

#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "host/forwarding.h"

namespace tandrel {

namespace {
// No image at all is an answer of its own, unlike any image's digest.
constexpr uint64_t kNoImage = 0;
// Small enough that a piece just copied is still in the first-level cache.
constexpr uint32_t kPieceBytes = 16 * 1024;

// A real image whose hash comes out as 0 is moved to 1, so that 0 stands for a null pointer alone.
uint64_t NotNoImage(uint64_t digest) { return digest == kNoImage ? 1 : digest; }
}  // namespace

uint64_t ImageDigest(const void* image, uint32_t bytes) {
    if (image == nullptr) return kNoImage;
    return NotNoImage(XXH3_64bits(image, bytes));
}

// Hashing piece by piece gives the value ImageDigest gets in one call: 40000 bytes go as 16384,
// 16384 and 7232.
uint64_t CopyWithDigest(void* to, const void* from, uint32_t bytes) {
    if (from == nullptr) return kNoImage;
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    auto* out = static_cast<uint8_t*>(to);
    const auto* in = static_cast<const uint8_t*>(from);
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t piece = bytes - done < kPieceBytes ? bytes - done : kPieceBytes;
        std::memcpy(out + done, in + done, piece);
        XXH3_64bits_update(&state, out + done, piece);
        done += piece;
    }
    return NotNoImage(XXH3_64bits_digest(&state));
}

void FrameInputs::AddSource(int32_t frame, int32_t width, int32_t height, uint32_t bytes, uint64_t digest) {
    if (!items.PushBack(InputDigest{frame, true, width, height, bytes, digest})) complete = false;
}

void FrameInputs::AddSource(int32_t frame, int32_t width, int32_t height, const void* image, uint32_t bytes) {
    AddSource(frame, width, height, bytes, ImageDigest(image, bytes));
}

void FrameInputs::AddAsked(int32_t frame, uint32_t bytes, uint64_t digest) {
    if (!items.PushBack(InputDigest{frame, false, 0, 0, bytes, digest})) complete = false;
}

void FrameInputs::AddAsked(int32_t frame, const void* image, uint32_t bytes) {
    AddAsked(frame, bytes, ImageDigest(image, bytes));
}

void FrameInputs::TakeFrom(FrameInputs& other) {
    // A swap keeps both arrays' memory: nothing is allocated per frame.
    items.Swap(other.items);
    // Read before Clear sets it back to true, or a record with a lost input would pass for a whole
    // one.
    complete = other.complete;
    other.Clear();
}

bool FrameInputs::Unchanged(FilterTable* host_record, Word host_handle) const {
    if (!complete) return false;
    for (const InputDigest& input : items) {
        if (input.source) {
            int32_t width = 0, height = 0;
            const void* image = ForwardedGetFrameSized(host_record, host_handle, input.frame, &width, &height);
            if (image == nullptr || width != input.width || height != input.height) return false;
            if (ImageDigest(image, input.bytes) != input.digest) return false;
        } else {
            const void* image = ForwardedGetFrame(host_record, host_handle, input.frame);
            if (ImageDigest(image, input.bytes) != input.digest) return false;
        }
    }
    return true;
}

}  // namespace tandrel
