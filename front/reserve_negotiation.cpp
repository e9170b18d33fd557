#include "front/reserve_negotiation.h"

#include <atomic>
#include <cstdint>

namespace tandrel {

namespace {

// Written by the host thread only; read by any, for a worker's answer.
std::atomic<int32_t> host_keeps{INT32_MAX};
// Host thread only.
int32_t refused_want = 0;  // the want the host refused last, 0 if none
int32_t agreed_below = 0;  // what it agreed to instead

}  // namespace

int32_t HostKeeps() { return host_keeps.load(std::memory_order_relaxed); }

Bool32 NegotiateReserve(ReserveFramesService host, FilterTable* record, int32_t width, int32_t height,
                        int32_t want, int32_t floor, Word flags) {
    if (floor < 1) floor = 1;
    if (want < floor) want = floor;
    // The host's own word for yes, which the target then hears as it is.
    Bool32 yes = kTrue;
    const auto ask = [&](int32_t count) {
        const Bool32 answer = host(record, width, height, count, flags);
        if (answer != kFalse) yes = answer;
        return answer != kFalse;
    };
    if (want != refused_want) {
        if (ask(want)) {
            refused_want = 0;
            host_keeps = want;
            return yes;
        }
        refused_want = want;
        agreed_below = 0;
    } else if (agreed_below >= floor && ask(agreed_below)) {
        host_keeps = agreed_below;
        return yes;
    }
    // The most the host agrees to, below the want it refused.
    int32_t best = 0, lowest = floor, highest = want - 1, last_asked = want;
    while (lowest <= highest) {
        const int32_t middle = lowest + (highest - lowest) / 2;
        last_asked = middle;
        if (ask(middle)) {
            best = middle;
            lowest = middle + 1;
        } else {
            highest = middle - 1;
        }
    }
    agreed_below = best;
    host_keeps = best;
    if (best == 0) {
        // Refused even what the target alone asks: the host hears that, as
        // without the proxy, and that is the answer.
        if (last_asked == floor || !ask(floor)) return kFalse;
        host_keeps = agreed_below = floor;
        return yes;
    }
    // The host keeps what it was asked last.
    if (last_asked != best) ask(best);
    return yes;
}

}  // namespace tandrel
