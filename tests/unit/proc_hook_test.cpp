// The per-frame hook on the serial path, in-process: what it asks of the host,
// what it leaves in the host's record, and what the first call commits.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filter/module_state.h"
#include "host/forwarding.h"
#include "host/reserve_requests.h"
#include "scheduler/frames/frame_slots.h"
#include "scheduler/proc_hook.h"

namespace {

using namespace tandrel;

struct FakeHost {
    std::vector<uint8_t> source = std::vector<uint8_t>(16 * 32, 0x5A);
    int reserves = 0;
    int32_t reserved_count = 0;
    int32_t copy_request_during_reserve = 0;  // a copy's request arrives meanwhile
    const ServiceTable* services_seen_by_target = nullptr;
    bool in_proc_seen_by_target = false;
} fake;

Bool32 __cdecl HostReserve(FilterTable*, int32_t, int32_t, int32_t count, Word) {
    ++fake.reserves;
    fake.reserved_count = count;
    if (fake.copy_request_during_reserve != 0) RecordReserveRequest(1, fake.copy_request_during_reserve);
    fake.copy_request_during_reserve = 0;
    return kTrue;
}

void* __cdecl HostGetFrameSized(FilterTable*, Word, int32_t, int32_t* width, int32_t* height) {
    *width = 8;
    *height = 16;
    return fake.source.data();
}

Bool32 __cdecl TargetProc(FilterTable* fp, FrameRequest* fr) {
    fake.services_seen_by_target = fp->services;
    fake.in_proc_seen_by_target = in_proc;
    static_cast<uint8_t*>(fr->work_image)[0] ^= 0xFF;
    return 3;
}

struct FakeRequest {
    std::vector<uint8_t> work = std::vector<uint8_t>(16 * 32, 0xCD);
    FrameRequest request{};
    FakeRequest() {
        request.work_image = work.data();
        request.max_width = 8;
        request.max_height = 16;
        request.row_bytes = 32;
        request.frame = 0;
        request.frame_count = 1;  // no room for a batch, and no pool: the serial path
    }
};

// The host's record, with the two services the serial path calls.
struct FakeRecord {
    ServiceTable host_services{};
    FilterTable record{};
    FakeRecord() {
        host_services.slot[SLOT_RESERVE_FRAMES] = reinterpret_cast<ServiceEntry>(&HostReserve);
        host_services.slot[SLOT_GET_FRAME_SIZED] = reinterpret_cast<ServiceEntry>(&HostGetFrameSized);
        record.services = &host_services;
        saved_proc = &TargetProc;
    }
};

TEST(ProcHook, ACopysRequestArrivingWhileTheHostHearsTheCountStillReachesIt) {
    FakeRecord host;
    FakeRequest call;
    fake.copy_request_during_reserve = 40;
    ProcHook(&host.record, &call.request);
    // The hook's own reserve, then the change passed on before the source fetch.
    EXPECT_EQ(fake.reserves, 2);
    EXPECT_EQ(fake.reserved_count, 40);
    RecordReserveRequest(1, 0);
}

TEST(ProcHook, SerialPathRunsTheTargetBetweenTheHostsTablesAndCommitsTheSlots) {
    FakeRecord host;
    FilterTable& record = host.record;
    const ServiceTable& host_services = host.host_services;
    for (int j = 0; j < MAX_SLOTS; ++j) work_buffers[j].Release(), spare_buffers[j].Release();
    slots_pending = true;

    FakeRequest call;
    FrameRequest& request = call.request;
    std::vector<uint8_t>& work = call.work;

    EXPECT_EQ(ProcHook(&record, &request), 3) << "the target's own answer";
    EXPECT_EQ(fake.reserves, 1);
    // The default schedule asks the host to keep what it fetches while a
    // frame waits for the check: the window but one before the frame and
    // after it.
    EXPECT_EQ(fake.reserved_count, 4 * WORKER_COUNT - 1);
    EXPECT_EQ(fake.services_seen_by_target, &ForwardingServices);
    EXPECT_TRUE(fake.in_proc_seen_by_target);
    EXPECT_EQ(record.services, &host_services) << "the host's table is back";
    EXPECT_FALSE(in_proc);
    EXPECT_EQ(request.width, 8);
    EXPECT_EQ(request.height, 16);
    EXPECT_EQ(work[0], 0x5A ^ 0xFF);
    EXPECT_EQ(work[1], 0x5A) << "the source was copied in before the target ran";
    for (int j = 1; j < WORKER_COUNT; ++j) {
        ASSERT_EQ(work_buffers[j - 1].size, (16u + 8) * 32) << j;
        for (uint32_t i = 0; i < work_buffers[j - 1].size; ++i)
            ASSERT_EQ(static_cast<uint8_t*>(work_buffers[j - 1].address)[i], 0) << j;
    }
}

}  // namespace
