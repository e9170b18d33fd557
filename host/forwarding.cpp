#include "host/forwarding.h"

#include <utility>

#include "host/reserve_negotiation.h"
#include "host/reserve_requests.h"

namespace tandrel {

const ServiceTable* saved_services = nullptr;
FilterTable* saved_record = nullptr;
bool in_proc = false;
int32_t last_reserve_count = 0;
int32_t reserve_width = 0;
int32_t reserve_height = 0;

namespace {

uint32_t get_frame_calls = 0;  // host thread

// The host's answer to what the target asked for, as the target alone would hear it.
Bool32 TellHostReserveCount(int32_t width, int32_t height, Word flags) {
    auto host = reinterpret_cast<ReserveFramesService>(saved_services->slot[SLOT_RESERVE_FRAMES]);
    return NegotiateReserve(host, saved_record, width, height, HostReserveCount(), LargestTargetRequest(), flags);
}

// A copy's request, recorded on its thread, reaches the host before any frame
// that could push an image it holds out of the host's cache.
void PassOnReserveRequests() {
    if (TakeReserveChange()) TellHostReserveCount(reserve_width, reserve_height, 0);
}

template <int Slot>
const void* HostSlot() {
    return saved_services->slot[Slot];
}

// Slot 52 takes nothing; a jump hands the host whatever the caller pushed.
extern "C" __attribute__((naked)) void ForwardJumpSlot52() {
    asm volatile(
        "movl tandrel_saved_services, %eax\n\t"
        "jmp *208(%eax)\n\t");
}
static_assert(SLOT_JUMP_ONLY * 4 == 208, "the jump above reads slot 52");

template <int Slot>
ServiceEntry ForwarderFor() {
    if constexpr (Slot == SLOT_RESERVE_FRAMES)
        return reinterpret_cast<ServiceEntry>(&ForwardedReserveFrames);
    else if constexpr (Slot == SLOT_GET_FRAME)
        return reinterpret_cast<ServiceEntry>(&ForwardedGetFrame);
    else if constexpr (Slot == SLOT_GET_FRAME_SIZED)
        return reinterpret_cast<ServiceEntry>(&ForwardedGetFrameSized);
    else if constexpr (Slot == SLOT_JUMP_ONLY)
        return reinterpret_cast<ServiceEntry>(&ForwardJumpSlot52);
    else
        return reinterpret_cast<ServiceEntry>(
            &CdeclFn<kServiceArity[Slot]>::template Forward<&HostSlot<Slot>>);
}

template <std::size_t... Slot>
ServiceTable MakeForwardingServices(std::index_sequence<Slot...>) {
    return ServiceTable{{ForwarderFor<Slot>()...}};
}

}  // namespace

const ServiceTable ForwardingServices =
    MakeForwardingServices(std::make_index_sequence<kServiceSlots>{});

// An ordinary forwarder, named because the proxy fetches its sources through it.
static_assert(kServiceArity[SLOT_GET_FRAME_SIZED] == 5);
void* __cdecl ForwardedGetFrameSized(FilterTable* record, Word host_handle, int32_t frame,
                                     int32_t* width, int32_t* height) {
    PassOnReserveRequests();
    auto host = reinterpret_cast<GetFrameSizedService>(saved_services->slot[SLOT_GET_FRAME_SIZED]);
    return host(record, host_handle, frame, width, height);
}

Bool32 __cdecl ForwardedReserveFrames(FilterTable*, int32_t width, int32_t height, int32_t count,
                                      Word flags) {
    // Only the count is compared: a repeat with another size is still a repeat.
    // The host hears enough for every worker, not the count itself.
    RecordReserveRequest(0, count);
    last_reserve_count = count;
    // A repeat is answered from what the host agreed to last.
    if (!TakeReserveChange()) return HostRefuses(count) ? kFalse : kTrue;
    return TellHostReserveCount(width, height, flags);
}

uint32_t ForwardedGetFrameCalls() { return get_frame_calls; }

void* __cdecl ForwardedGetFrame(FilterTable*, Word host_handle, int32_t frame) {
    ++get_frame_calls;
    // Restored, not cleared: a proc call in progress must stay marked, or an
    // update arriving later in the same call would race the workers.
    const bool was_in_proc = in_proc;
    in_proc = true;
    PassOnReserveRequests();
    auto host = reinterpret_cast<GetFrameService>(saved_services->slot[SLOT_GET_FRAME]);
    void* image = host(saved_record, host_handle, frame);
    in_proc = was_in_proc;
    return image;
}

}  // namespace tandrel
