#include "host/reserve_negotiation.h"

#include <atomic>
#include <cstdint>

namespace tandrel {

namespace {

// Written by the host thread only; read by any, for a worker's answer.
std::atomic<int32_t> host_keeps{INT32_MAX};
std::atomic<int32_t> lowest_refused{INT32_MAX};
// Host thread only.
int32_t refused_want = 0;   // the want the host refused last, 0 if none
int32_t refused_floor = 0;  // and the floor it was asked with
int32_t agreed_below = 0;   // what it agreed to instead; 0 if not even the floor

void Agreed(int32_t count) { host_keeps.store(count, std::memory_order_relaxed); }
void Refused(int32_t count) {
    if (count < lowest_refused.load(std::memory_order_relaxed))
        lowest_refused.store(count, std::memory_order_relaxed);
}

}  // namespace

int32_t HostKeeps() { return host_keeps.load(std::memory_order_relaxed); }

bool HostRefuses(int32_t count) {
    return count > HostKeeps() && count >= lowest_refused.load(std::memory_order_relaxed);
}

Bool32 NegotiateReserve(ReserveFramesService host, FilterTable* record, int32_t width, int32_t height,
                        int32_t want, int32_t floor, Word flags) {
    if (floor < 1) floor = 1;
    if (want < kKeptUnasked) want = kKeptUnasked;
    if (want < floor) want = floor;
    // The host's own word for yes, which the target then hears as it is.
    Bool32 yes = kTrue;
    const auto ask = [&](int32_t count) {
        const Bool32 answer = host(record, width, height, count, flags);
        if (answer == kFalse) {
            Refused(count);
            return false;
        }
        yes = answer;
        return true;
    };
    const int32_t agreed_before = HostKeeps();
    if (want != refused_want || floor != refused_floor) {
        if (ask(want)) {
            refused_want = 0;
            lowest_refused.store(INT32_MAX, std::memory_order_relaxed);
            Agreed(want);
            return yes;
        }
        refused_want = want;
        refused_floor = floor;
        agreed_below = -1;  // not searched yet
    } else if (agreed_below == 0) {
        // It refused even the floor for this want: that alone is asked again.
        if (!ask(floor)) return kFalse;
        Agreed(agreed_below = floor);
        return yes;
    } else if (ask(agreed_below)) {
        Agreed(agreed_below);
        return yes;
    }
    // The most the host agrees to below the want it refused. The search
    // starts at what it agreed to before, which images in use may need: only
    // if it now refuses that too is it asked for less.
    int32_t best = 0, last_asked = want;
    const auto search = [&](int32_t lowest, int32_t highest) {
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
    };
    const int32_t start = agreed_before > floor && agreed_before < want ? agreed_before : floor;
    search(start, want - 1);
    if (best == 0 && start > floor) search(floor, start - 1);
    agreed_below = best;
    Agreed(best);
    // Refused even what the target alone asks: the host heard that last, as
    // without the proxy, and that is the answer.
    if (best == 0) return kFalse;
    // The host keeps what it was asked last.
    if (last_asked != best) ask(best);
    return yes;
}

}  // namespace tandrel
