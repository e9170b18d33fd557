/*
 * Calls one of the filter's pass-through callbacks by number, with arguments that show which
 * callback and which position they belong to.
 */
#include "relay.h"

#include "host_state.h"

using namespace tandrel;

namespace refhost {

bool CallPassthrough(int k, Word& result) {
    const void* fields[kPassthroughCount] = {};
    ForEachPassthrough([&fields](auto n) {
        fields[n - 1] = reinterpret_cast<const void*>(Passthrough<n>(host.record.filter));
    });
    // The range is checked before the index; on false, result is left untouched.
    if (k < 1 || k > kPassthroughCount || fields[k - 1] == nullptr) return false;
    auto callback = reinterpret_cast<CdeclPointer<7>>(fields[k - 1]);
    CallScope scope;
    // Callback 3 gets 301 to 307. Under cdecl the caller clears the stack, so a callee may take
    // fewer.
    result = callback(k * 100 + 1, k * 100 + 2, k * 100 + 3, k * 100 + 4, k * 100 + 5, k * 100 + 6, k * 100 + 7);
    return true;
}

}  // namespace refhost
