/*
 * Turns the text of an in-service command into a list of pending calls, then makes those calls
 * from within a service that the host's own filter asks for during a proc. Parsing replaces
 * whatever was pending and arms it; CallsFromInsideService, reached from the services, counts down
 * and fires the list once. Results go out as report lines.
 */
#include "in_service.h"

#include <cstdlib>

#include "host_state.h"
#include "relay.h"
#include "report.h"

using namespace tandrel;

namespace refhost {

std::vector<std::string> ParseInServiceCalls(const std::string& text, PendingCalls& pending) {
    std::vector<std::string> bad_items;
    std::string list = text;
    pending = PendingCalls{true, {}, 1};
    const auto at = list.find('@');
    // The count is cut off before the list is split: "update:1,exit@3" leaves "update:1,exit" and
    // calls_left 3.
    if (at != std::string::npos) {
        pending.calls_left = std::atoi(list.c_str() + at + 1);
        list.resize(at);
    }
    // An empty item, as in "init,,exit", counts as bad; a trailing comma adds none, since start
    // then equals the size.
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(start, end - start);
        if (item == "exit") pending.calls.push_back({InServiceCall::kExit, 0});
        else if (item == "init") pending.calls.push_back({InServiceCall::kInit, 0});
        else if (item.rfind("update:", 0) == 0)
            pending.calls.push_back({InServiceCall::kUpdate, std::atol(item.c_str() + 7)});
        else if (item.rfind("relay:", 0) == 0)
            pending.calls.push_back({InServiceCall::kRelay, std::atol(item.c_str() + 6)});
        else bad_items.push_back(item);
        start = end + 1;
    }
    return bad_items;
}

void CallsFromInsideService() {
    PendingCalls& pending = host.calls_in_service;
    if (!pending.armed || !host.in_proc) return;
    // With calls_left 3, two services return here at 2 and 1, and the third fires.
    if (--pending.calls_left > 0) return;
    // Disarmed first, because a call below may ask for a service itself and come back here while
    // in_proc is still set.
    pending.armed = false;
    FilterTable& record = host.record.filter;
    for (const InServiceCall& call : pending.calls) {
        if (call.kind == InServiceCall::kRelay) {
            Word result = 0;
            if (CallPassthrough(static_cast<int>(call.value), result))
                ReportLine("relay-in-service k=%ld ret=%u", call.value, result);
            else
                ReportLine("relay-in-service k=%ld absent", call.value);
            continue;
        }
        CallScope scope;
        // A missing exit or update leaves no line; of these three only init reports its absence.
        if (call.kind == InServiceCall::kExit && record.exit != nullptr)
            ReportLine("exit-in-service ret=%d", record.exit(&record));
        else if (call.kind == InServiceCall::kUpdate && record.update != nullptr)
            ReportLine("update-in-service status=%ld ret=%d", call.value,
                       record.update(&record, static_cast<Word>(call.value)));
        else if (call.kind == InServiceCall::kInit && record.init == nullptr)
            ReportLine("init-in-service absent");
        else if (call.kind == InServiceCall::kInit)
            ReportLine("init-in-service ret=%d", record.init(&record));
    }
}

}  // namespace refhost
