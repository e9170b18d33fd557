#pragma once
// How frames are computed: a schedule answers every proc call the cache or
// the serial path does not, and keeps whatever it computed ahead.
#include "host/host_records.h"
#include "pool/result_keeper.h"

namespace tandrel {

class FrameSchedule : public ResultKeeper {
public:
    // Host thread, inside proc with the forwarding table installed: fills the
    // host's request with its frame and returns the target's answer for it.
    virtual Bool32 Serve(FilterTable* host_record, FrameRequest* request) = 0;

protected:
    ~FrameSchedule() = default;
};

// The schedule the settings file chose, read once, before the first frame.
FrameSchedule& ChosenSchedule();

}  // namespace tandrel
