#pragma once
// A trace of one session, to see where play loses time: which worker computed
// which frame from when to when, and what the host thread did meanwhile (its
// call for each frame, and within it each part the session report sums).
// Off unless [report] trace=1; then one fixed record is taken before the
// first frame and written at the session's end beside the report, as
// <plug-in name>.trace, replacing the last session's.
//
// Threads. The record is made by the host thread as the settings are read,
// before any worker is handed a frame, and never freed: the post that hands a
// worker its frame hands it the record too. Each entry is claimed by one
// atomic increment and is its claiming thread's alone until that thread marks
// it done (a release store); the host thread reads entries only as the
// session's report is written, and skips those not marked done (a worker the
// system ended inside one).
#include <cstdint>

namespace tandrel {

enum class TraceWhat : uint8_t {
    kCall,      // host thread: its call for a frame, from entry to return
    kFetch,     // its parts inside that call, as the report's host_ticks count them
    kCheck,
    kCopy,
    kHandOver,
    kWait,
    kSerial,
    kCompute,   // a worker's proc for a frame (worker 0's also when on the host thread)
    kAskHost,   // a worker waiting inside its proc for a frame only the host thread can fetch
    kHanded,    // on a copy's lane, no length: the host thread posted or queued it that frame
    kKinds
};

// The host thread's lane; workers are 0 to N - 1.
constexpr int kHostLane = -1;

// Host thread, once the settings are read: a record, if wanted and memory allows.
void StartTrace(bool wanted);
bool TraceOn();
// Any thread: one span, in performance-counter ticks; frame is the one it was for.
void TraceSpan(int lane, TraceWhat what, int32_t frame, int64_t from, int64_t to);
// Host thread: the frame of the call in progress, which its parts are for;
// -1 between calls.
void TraceCallFrame(int32_t frame);
int32_t TraceCallFrameNow();
// Host thread, as the session report is written: the trace file, once.
// Neither the heap nor the C runtime, as for the report.
void WriteTrace();

}  // namespace tandrel
