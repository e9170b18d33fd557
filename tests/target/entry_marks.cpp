#include "entry_marks.h"

#include <windows.h>

#include <atomic>

namespace test_target {

namespace {

// Set by GetFilterTable before it hands the table out: whoever calls a
// callback got the table after.
bool detecting = false;
int hold_microseconds = 0;
void (*report_entry)(const char*) = nullptr;

// Any thread: the one inside (0 for none), and how deep it is in its own
// callbacks. Only the owner changes depth; it gives the module up by storing 0.
std::atomic<DWORD> owner{0};
std::atomic<long> depth{0};

}  // namespace

void DetectEntries(bool on, int hold_us, void (*report)(const char*)) {
    detecting = on;
    hold_microseconds = hold_us;
    report_entry = report;
}

EntryScope::EntryScope(const char* callback) {
    if (!detecting) return;
    const DWORD self = GetCurrentThreadId();
    DWORD inside = 0;
    if (owner.compare_exchange_strong(inside, self) || inside == self) {
        ++depth;
        marked_ = true;
    } else {
        report_entry(callback);
    }
}

EntryScope::~EntryScope() {
    if (marked_ && --depth == 0) owner.store(0);
}

ServiceScope::ServiceScope() {
    if (!detecting || owner.load() != GetCurrentThreadId()) return;
    depth_ = depth.exchange(0);
    suspended_ = true;
    owner.store(0);
}

ServiceScope::~ServiceScope() {
    if (!suspended_) return;
    DWORD inside = 0;
    if (!owner.compare_exchange_strong(inside, GetCurrentThreadId())) {
        report_entry("service-return");
        return;
    }
    depth.store(depth_);
}

void EntryScope::Hold() const {
    if (!marked_ || hold_microseconds <= 0) return;
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    do QueryPerformanceCounter(&now);
    while ((now.QuadPart - start.QuadPart) * 1000000 <
           static_cast<LONGLONG>(hold_microseconds) * frequency.QuadPart);
}

}  // namespace test_target
