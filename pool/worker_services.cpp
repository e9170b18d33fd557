#include "pool/worker_services.h"

#include <array>
#include <utility>

#include "host/reserve_negotiation.h"
#include "host/reserve_requests.h"
#include "pool/worker.h"

namespace tandrel {

namespace {

// The host cannot be asked from this thread: the count is passed on by the
// host thread, and the answer is what the host agreed to keep last.
template <int K>
Bool32 __cdecl WorkerReserveThunk(FilterTable*, int32_t, int32_t, int32_t count, Word) {
    RecordReserveRequest(K, count);
    return HostRefuses(count) ? kFalse : kTrue;
}

template <int K>
void* __cdecl WorkerFrameThunk(FilterTable* record, Word host_handle, int32_t frame) {
    Worker* worker = workers[K];
    if (worker == nullptr) return nullptr;
    FrameSource* owner = worker->instance.owner;
    if (owner == nullptr) return nullptr;
    return owner->RequestFrame(record, host_handle, frame);
}

template <int K>
WorkerServiceTable MakeWorkerServices() {
    WorkerServiceTable table{};
    table.slot[SLOT_RESERVE_FRAMES] = reinterpret_cast<ServiceEntry>(&WorkerReserveThunk<K>);
    table.slot[SLOT_GET_FRAME] = reinterpret_cast<ServiceEntry>(&WorkerFrameThunk<K>);
    return table;
}

template <std::size_t... K>
auto MakeAll(std::index_sequence<K...>) {
    return std::array<WorkerServiceTable, sizeof...(K)>{MakeWorkerServices<K>()...};
}

}  // namespace

const std::array<WorkerServiceTable, MAX_WORKERS> WorkerServices =
    MakeAll(std::make_index_sequence<MAX_WORKERS>{});

}  // namespace tandrel
