#pragma once
// The tables a target sees while it runs with a worker's record: reserve_frames
// answers as the host would (TRUE unless the host is known to refuse the
// count), get_frame goes to the host thread, every other slot is null.
#include <array>

#include "builds/build_parameters.h"
#include "host/host_records.h"

namespace tandrel {

constexpr int kWorkerServiceSlots = 64;

struct WorkerServiceTable {
    ServiceEntry slot[kWorkerServiceSlots];
};

extern const std::array<WorkerServiceTable, MAX_WORKERS> WorkerServices;

inline const ServiceTable* WorkerServicesFor(int k) {
    return reinterpret_cast<const ServiceTable*>(&WorkerServices[k]);
}

}  // namespace tandrel
