#pragma once
// ForwardingServices sits in the host's record for the length of each proc
// call, so that every service call reaches the host through the proxy.
#include "host/host_records.h"

namespace tandrel {

extern const ServiceTable ForwardingServices;

// Named for the assembly of the slot-52 jump.
extern const ServiceTable* saved_services asm("tandrel_saved_services");
extern FilterTable* saved_record;
extern bool in_proc;
// The count the target last asked for on the host thread.
extern int32_t last_reserve_count;
// The size the proxy's own reserve requests give: the current request's maximum.
extern int32_t reserve_width;
extern int32_t reserve_height;

// Slots 44, 45 and 50 of ForwardingServices, which the proxy also calls itself.
Bool32 __cdecl ForwardedReserveFrames(FilterTable* record, int32_t width, int32_t height,
                                      int32_t count, Word flags);
void* __cdecl ForwardedGetFrame(FilterTable* record, Word host_handle, int32_t frame);
// Host thread: calls of ForwardedGetFrame so far, whoever made them; the
// difference over the target's own proc on the host thread is what it asked for.
uint32_t ForwardedGetFrameCalls();
void* __cdecl ForwardedGetFrameSized(FilterTable* record, Word host_handle, int32_t frame,
                                     int32_t* width, int32_t* height);

}  // namespace tandrel
