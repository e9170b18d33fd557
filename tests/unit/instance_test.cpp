// A worker's filter instance: its record, its settings values, its identity
// digest, and the service table it sees.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>

#include "front/module_state.h"
#include "pool/filter_instance.h"
#include "pool/worker_services.h"
#include "target/identities.h"
#include "test_environment.h"

namespace {

using namespace tandrel;

uint32_t Rotl(uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }

TEST(IdentityDigest, AddsHighBytesAsNegativeValues) {
    EXPECT_EQ(IdentityDigest("", 0), 0u);
    EXPECT_EQ(IdentityDigest("\x80", 1), Rotl(static_cast<uint32_t>(-128), 5));
    EXPECT_EQ(IdentityDigest("\x01", 1), Rotl(1, 5));
    EXPECT_EQ(IdentityDigest("\xff\x01", 2), Rotl(Rotl(0xFFFFFFFFu, 5) + 1, 5));
    EXPECT_EQ(IdentityDigest("ab", 1), IdentityDigest("a", 1)) << "only the given length counts";
}

TEST(IdentityDigest, EveryBuildExpectsTheDigestsOfItsTargetsTexts) {
    for (const auto& build : test_environment::kBuilds) {
        const test_target::Identity* identity = test_target::FindIdentity(build.target);
        ASSERT_NE(identity, nullptr) << build.target;
        EXPECT_EQ(IdentityDigest(identity->name, std::strlen(identity->name)), build.name_digest)
            << build.target << " x" << build.workers;
        EXPECT_EQ(IdentityDigest(identity->extra_text, std::strlen(identity->extra_text)), build.extra_digest)
            << build.target << " x" << build.workers;
    }
}

class Instance : public ::testing::Test {
protected:
    FilterInstance instance;
    FilterTable host_record{};
    int32_t a[150];
    int32_t b[3] = {-1, -2, -3};
    void SetUp() override {
        for (int i = 0; i < 150; ++i) a[i] = 1000 + i;
        host_record.settings_a = a;
        host_record.settings_b = b;
        host_record.settings_b_count = 3;
        for (int32_t& v : instance.settings_a_buffer) v = 7;
        for (int32_t& v : instance.settings_b_buffer) v = 7;
    }
};

TEST_F(Instance, RefreshCopiesTheHostsValuesAndNeverMoreThanItHolds) {
    const struct {
        int32_t count;
        int32_t copied;
    } cases[] = {{0, 0}, {5, 5}, {100, 100}, {150, 100}, {-4, 0}};
    for (const auto& c : cases) {
        SetUp();
        host_record.settings_a_count = c.count;
        instance.RefreshValues(&host_record);
        EXPECT_EQ(instance.record.settings_a, instance.settings_a_buffer) << c.count;
        EXPECT_EQ(instance.record.settings_b, instance.settings_b_buffer);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(instance.settings_a_buffer[i], i < c.copied ? 1000 + i : 7) << c.count << " at " << i;
        EXPECT_EQ(instance.settings_b_buffer[0], -1);
        EXPECT_EQ(instance.settings_b_buffer[3], 7) << "nothing past b's count";
    }
}

TEST_F(Instance, RefreshWithoutHostArraysCopiesNothing) {
    host_record.settings_a = nullptr;
    host_record.settings_a_count = 4;
    instance.RefreshValues(&host_record);
    EXPECT_EQ(instance.settings_a_buffer[0], 7);
    EXPECT_EQ(instance.record.settings_a, instance.settings_a_buffer);
}

Bool32 __cdecl TargetsProc(FilterTable*, FrameRequest*) { return 1; }
Bool32 __cdecl HostsProc(FilterTable*, FrameRequest*) { return 0; }

TEST_F(Instance, SetupFromTheHostRecordKeepsEveryFieldButServicesAndProc) {
    saved_proc = &TargetsProc;
    std::memset(&host_record, 0x5C, sizeof host_record);
    host_record.proc = &HostsProc;
    instance.SetupFromHost(&host_record, nullptr);
    EXPECT_EQ(instance.source_table, &host_record);
    EXPECT_EQ(instance.module, nullptr);
    EXPECT_EQ(instance.record.proc, &TargetsProc);
    EXPECT_EQ(instance.record.services, WorkerServicesFor(0));
    FilterTable expected = host_record;
    expected.proc = &TargetsProc;
    expected.services = WorkerServicesFor(0);
    EXPECT_EQ(std::memcmp(&instance.record, &expected, sizeof expected), 0);
    instance.Unload();
    EXPECT_EQ(instance.source_table, &host_record) << "worker 0 holds no module: nothing to unload";
}

TEST(WorkerServices, OfferReserveAndGetFrameOnly) {
    for (int k = 0; k < MAX_WORKERS; ++k) {
        for (int slot = 0; slot < kWorkerServiceSlots; ++slot) {
            if (slot == SLOT_RESERVE_FRAMES || slot == SLOT_GET_FRAME)
                EXPECT_NE(WorkerServices[k].slot[slot], nullptr) << k << "/" << slot;
            else
                EXPECT_EQ(WorkerServices[k].slot[slot], nullptr) << k << "/" << slot;
        }
        auto reserve = reinterpret_cast<ReserveFramesService>(WorkerServices[k].slot[SLOT_RESERVE_FRAMES]);
        EXPECT_EQ(reserve(nullptr, 1, 2, 3, 4), kTrue);
        if (k > 0) EXPECT_NE(WorkerServices[k].slot[SLOT_GET_FRAME], WorkerServices[k - 1].slot[SLOT_GET_FRAME]);
    }
}

}  // namespace
