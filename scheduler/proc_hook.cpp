// The per-frame hook: the frame from the serial path, or from the schedule.
#include "scheduler/proc_hook.h"

#include "builds/build_parameters.h"
#include "diag/run_trace.h"
#include "diag/session_counters.h"
#include "host/forwarding.h"
#include "host/reserve_negotiation.h"
#include "host/reserve_requests.h"
#include "pool/lifecycle.h"
#include "pool/load_cover.h"
#include "scheduler/frames/frame_schedule.h"

namespace tandrel {

Bool32 __cdecl ProcHook(FilterTable* host_record, FrameRequest* request) {
    // Read before anything else: the first frame must not be computed under
    // defaults the user changed.
    FrameSchedule& schedule = ChosenSchedule();
    const int64_t asked_at = CountFrameAsked();
    const int32_t frame = request->frame;
    TraceCallFrame(frame);

    reserve_width = request->max_width;
    reserve_height = request->max_height;
    // Taken before the count is read: a copy's change arriving in between is
    // then in the count, or seen at the next fetch; never lost.
    TakeReserveChange();
    // A host that keeps fewer says so: the batch then computes fewer at once.
    auto reserve = reinterpret_cast<ReserveFramesService>(
        host_record->services->slot[SLOT_RESERVE_FRAMES]);
    NegotiateReserve(reserve, host_record, request->max_width, request->max_height, HostReserveCount(),
                     LargestTargetRequest(), 0);

    CoverWorkersFromNowOn();
    saved_record = host_record;
    saved_services = host_record->services;
    host_record->services = &ForwardingServices;
    in_proc = true;

    const Bool32 result = schedule.Serve(host_record, request);

    host_record->services = saved_services;
    in_proc = false;
    RunDeferredCalls();
    // The host may free the plug-in from now on.
    if (!CoverWorkersLeftBusy()) {
        schedule.SettleUncovered();
        CoverWorkersLeftBusy();
    }
    CountFrameAnswered(asked_at);
    if (TraceOn()) TraceSpan(kHostLane, TraceWhat::kCall, frame, asked_at, Ticks());
    // Parts timed from here on (an update's or the exit's settling) belong to no call.
    TraceCallFrame(-1);
    return result;
}

}  // namespace tandrel
