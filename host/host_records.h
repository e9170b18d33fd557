/*
 * Lays out FilterTable, FrameRequest and ServiceTable as the host has them in memory, with the
 * types needed to call through them. The callbacks receive the FilterTable, proc gets a
 * FrameRequest as well, and the services field leads on to the ServiceTable. Two arity tables
 * drive the generic code: kServiceArity shapes the ordinary forwarders, kPassthroughArity the
 * passthrough pointer types. Slots, arities and offsets describe one foreign layout, so a change
 * to one must agree with the others.
 */
#pragma once
// The three records the host exchanges with a filter, byte for byte. They are a
// wire format between separately built modules: the asserts below freeze it.
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#include "host/cdecl_fn.h"

namespace tandrel {

using Bool32 = int32_t;
// Test answers against kFalse, not kTrue: NegotiateReserve takes any nonzero answer as yes and
// hands it on unchanged.
constexpr Bool32 kTrue = 1;
constexpr Bool32 kFalse = 0;

constexpr uint32_t FLAG_HAS_EXTRA_TEXT = 0x00040000u;
constexpr uint32_t FLAG_SET_BY_PROXY = 0x08000000u;

constexpr int kServiceSlots = 58;
// ForwarderFor gives these four slots their own entries and builds the rest from their arity. A
// slot's byte offset is four times its number, so slot 52 is at 208, which its jump spells out.
constexpr int SLOT_RESERVE_FRAMES = 44;
constexpr int SLOT_GET_FRAME = 45;
constexpr int SLOT_GET_FRAME_SIZED = 50;
constexpr int SLOT_JUMP_ONLY = 52;

// Number of 32-bit arguments of each service slot.
constexpr int kServiceArity[kServiceSlots] = {
    3, 2, 2, 3, 1, 1, 1, 1, 3, 2,  //  0..9
    2, 3, 3, 3, 4, 3, 3, 3, 2, 2,  // 10..19
    2, 1, 1, 2, 2, 1, 5, 3, 3, 3,  // 20..29
    3, 3, 3, 3, 3, 3, 4, 3, 3, 4,  // 30..39
    2, 1, 4, 4, 5, 3, 3, 2, 4, 6,  // 40..49
    5, 3, 0, 1, 5, 8, 9, 11,       // 50..57
};
// Kept by hand as the largest entry of kServiceArity, now slot 57's; raise it with the table.
constexpr int kMaxServiceArity = 11;

// Number of 32-bit arguments of passthrough_1 .. passthrough_7.
constexpr int kPassthroughCount = 7;
constexpr int kPassthroughArity[kPassthroughCount] = {6, 4, 2, 7, 4, 4, 5};

struct FilterTable;
struct FrameRequest;
struct ServiceTable;

using ProcCallback = Bool32(__cdecl*)(FilterTable*, FrameRequest*);
using InitCallback = Bool32(__cdecl*)(FilterTable*);
using ExitCallback = Bool32(__cdecl*)(FilterTable*);
using UpdateCallback = Bool32(__cdecl*)(FilterTable*, Word status);
// K counts from 1 as the field names do: K = 4 reads entry 3 and gives CdeclPointer<7>. A K
// outside 1 to 7 does not compile.
template <int K>
using PassthroughCallback = CdeclPointer<kPassthroughArity[K - 1]>;

using ReserveFramesService = Bool32(__cdecl*)(FilterTable*, int32_t width, int32_t height,
                                              int32_t count, Word flags);
using GetFrameService = void*(__cdecl*)(FilterTable*, Word host_handle, int32_t frame);
using GetFrameSizedService = void*(__cdecl*)(FilterTable*, Word host_handle, int32_t frame,
                                             int32_t* width, int32_t* height);

using ServiceEntry = const void*;

// Entries carry no signature, so a caller casts to the slot's exact type first; the compiler
// cannot catch a mismatch.
struct ServiceTable {
    ServiceEntry slot[kServiceSlots];
};

struct FilterTable {
    uint32_t flags;
    Word opaque_04;
    Word opaque_08;
    const char* name;
    int32_t settings_a_count;
    Word opaque_14;
    Word opaque_18;
    Word opaque_1c;
    Word opaque_20;
    int32_t settings_b_count;
    Word opaque_28;
    Word opaque_2c;
    ProcCallback proc;
    InitCallback init;
    ExitCallback exit;
    UpdateCallback update;
    // The seven passthroughs are not adjacent (0x40, 0x58, 0x5C, then 0x70 to 0x7C), so they
    // cannot be walked as an array; use Passthrough<K>.
    PassthroughCallback<1> passthrough_1;
    int32_t* settings_a;
    int32_t* settings_b;
    Word opaque_4c;
    Word opaque_50;
    const char* extra_text;
    PassthroughCallback<2> passthrough_2;
    PassthroughCallback<3> passthrough_3;
    // One pointer reaches the whole table, so replacing it redirects every service at once.
    const ServiceTable* services;
    Word host_word_64;
    Word host_word_68;
    Word opaque_6c;
    PassthroughCallback<4> passthrough_4;
    PassthroughCallback<5> passthrough_5;
    PassthroughCallback<6> passthrough_6;
    PassthroughCallback<7> passthrough_7;
    Word opaque_80;
    Word opaque_84;
    Word opaque_88;
};

struct FrameRequest {
    Word opaque_00;
    void* work_image;
    void* spare_image;
    int32_t width;
    int32_t height;
    int32_t max_width;
    int32_t max_height;
    int32_t frame;
    int32_t frame_count;
    Word opaque_24;
    Word opaque_28;
    Word opaque_2c;
    Word opaque_30;
    Word opaque_34;
    Word opaque_38;
    Word host_handle;
    Word opaque_40;
    int32_t row_bytes;
    Word opaque_48[8];
};

static_assert(sizeof(void*) == 4, "the host is a 32-bit program");
// Size alone would not notice two 4-byte fields changing places; the offsets below do.
static_assert(sizeof(FilterTable) == 140);
static_assert(offsetof(FilterTable, flags) == 0x00);
static_assert(offsetof(FilterTable, name) == 0x0C);
static_assert(offsetof(FilterTable, settings_a_count) == 0x10);
static_assert(offsetof(FilterTable, settings_b_count) == 0x24);
static_assert(offsetof(FilterTable, proc) == 0x30);
static_assert(offsetof(FilterTable, init) == 0x34);
static_assert(offsetof(FilterTable, exit) == 0x38);
static_assert(offsetof(FilterTable, update) == 0x3C);
static_assert(offsetof(FilterTable, passthrough_1) == 0x40);
static_assert(offsetof(FilterTable, settings_a) == 0x44);
static_assert(offsetof(FilterTable, settings_b) == 0x48);
static_assert(offsetof(FilterTable, extra_text) == 0x54);
static_assert(offsetof(FilterTable, passthrough_2) == 0x58);
static_assert(offsetof(FilterTable, passthrough_3) == 0x5C);
static_assert(offsetof(FilterTable, services) == 0x60);
static_assert(offsetof(FilterTable, host_word_64) == 0x64);
static_assert(offsetof(FilterTable, host_word_68) == 0x68);
static_assert(offsetof(FilterTable, passthrough_4) == 0x70);
static_assert(offsetof(FilterTable, passthrough_5) == 0x74);
static_assert(offsetof(FilterTable, passthrough_6) == 0x78);
static_assert(offsetof(FilterTable, passthrough_7) == 0x7C);
static_assert(offsetof(FilterTable, opaque_88) == 0x88);

static_assert(sizeof(FrameRequest) == 104);
static_assert(offsetof(FrameRequest, work_image) == 0x04);
static_assert(offsetof(FrameRequest, spare_image) == 0x08);
static_assert(offsetof(FrameRequest, width) == 0x0C);
static_assert(offsetof(FrameRequest, height) == 0x10);
static_assert(offsetof(FrameRequest, max_width) == 0x14);
static_assert(offsetof(FrameRequest, max_height) == 0x18);
static_assert(offsetof(FrameRequest, frame) == 0x1C);
static_assert(offsetof(FrameRequest, frame_count) == 0x20);
static_assert(offsetof(FrameRequest, host_handle) == 0x3C);
static_assert(offsetof(FrameRequest, row_bytes) == 0x44);
static_assert(offsetof(FrameRequest, opaque_48) == 0x48);

static_assert(sizeof(ServiceTable) == 4 * 58);

// passthrough_1 .. passthrough_7, for code that treats them alike.
constexpr auto kPassthroughFields =
    std::make_tuple(&FilterTable::passthrough_1, &FilterTable::passthrough_2, &FilterTable::passthrough_3,
                    &FilterTable::passthrough_4, &FilterTable::passthrough_5, &FilterTable::passthrough_6,
                    &FilterTable::passthrough_7);
static_assert(std::tuple_size_v<decltype(kPassthroughFields)> == kPassthroughCount);

// Returns a reference, so the field can be replaced as well as read. K must be a compile-time
// constant because the pointer types differ with arity.
template <int K>
PassthroughCallback<K>& Passthrough(FilterTable& table) {
    return table.*std::get<K - 1>(kPassthroughFields);
}

// The pack runs from 0 to 6 and is shifted to 1 to 7; the comma fold guarantees left-to-right
// order. Each number arrives as a type, so visit can use it as a template argument.
template <typename Visit, int... K>
void ForEachPassthroughOf(Visit& visit, std::integer_sequence<int, K...>) {
    (visit(std::integral_constant<int, K + 1>{}), ...);
}

// Calls visit(std::integral_constant<int, K>) for K = 1 .. 7, in order.
template <typename Visit>
void ForEachPassthrough(Visit&& visit) {
    ForEachPassthroughOf(visit, std::make_integer_sequence<int, kPassthroughCount>{});
}

// Bytes of one image as the proxy moves it: width never takes part.
inline uint32_t ImageBytes(int32_t height, int32_t row_bytes) {
    // Also keeps negatives from the casts below, where -1 would become 4294967295.
    if (height <= 0 || row_bytes <= 0) return 0;
    // Unsigned, because 40000 rows of 60000 bytes make 2400000000, more than int32_t holds.
    return static_cast<uint32_t>(height) * static_cast<uint32_t>(row_bytes);
}

}  // namespace tandrel
