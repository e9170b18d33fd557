#pragma once
// Calls the host makes into the filter from inside a service the filter
// called during proc, on the host thread, as a host does when the user acts
// while a frame is being made: update, exit, init, or a pass-through.
#include <string>
#include <vector>

namespace refhost {

struct InServiceCall {
    enum Kind { kUpdate, kExit, kInit, kRelay } kind;
    long value;  // the status of an update, the K of a relay
};

// Made from inside the at_call-th service of the next proc, in order.
struct PendingCalls {
    bool armed = false;
    std::vector<InServiceCall> calls;
    int calls_left = 1;
};

// update:S,relay:K,init,exit,...[@CALL]; returns the items that are none of
// them, which are left out.
std::vector<std::string> ParseInServiceCalls(const std::string& list, PendingCalls& pending);

// Host thread, from inside a service: makes the calls if this is the service they wait for.
void CallsFromInsideService();

}  // namespace refhost
