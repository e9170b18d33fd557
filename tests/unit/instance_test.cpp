// A worker's filter instance: its record, its settings values, its identity
// digest, and the service table it sees.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>

#include "filter/module_state.h"
#include "pool/filter_instance.h"
#include "pool/worker_services.h"
#include "target/identities.h"
#include "test_environment.h"

namespace {

using namespace tandrel;

// Checks a worker instance from its identity digest to its service table. Settings travel from
// host_record into a SettingsSnapshot and from there into arrays that the instance owns, so later
// changes by the host cannot reach it. SetupFromHost copies the host's record, then puts in the
// worker's own services and the saved procedure. Rotl lets the digest tests work out expected
// values by hand: each step adds a signed byte and rotates the sum left by 5.
uint32_t Rotl(uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }

TEST(IdentityDigest, AddsHighBytesAsNegativeValues) {
    EXPECT_EQ(IdentityDigest("", 0), 0u);
    // Byte 0x80 counts as -128, that is 0xFFFFFF80, which rotates to 0xFFFFF01F. Taken as unsigned
    // 128 it would give 0x1000.
    EXPECT_EQ(IdentityDigest("\x80", 1), Rotl(static_cast<uint32_t>(-128), 5));
    EXPECT_EQ(IdentityDigest("\x01", 1), Rotl(1, 5));
    // The first byte adds -1, and 0xFFFFFFFF is unchanged by rotation. Adding 1 then wraps to 0,
    // so the digest of these two bytes is 0.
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
        // Each value tells its own index, so a shifted or short copy is noticed. The count of
        // settings_a stays 0 until a test sets it.
        for (int i = 0; i < 150; ++i) a[i] = 1000 + i;
        host_record.settings_a = a;
        host_record.settings_b = b;
        host_record.settings_b_count = 3;
    }
    void Apply() {
        SettingsSnapshot settings;
        settings.Capture(host_record);
        instance.ApplySettings(settings);
    }
};

TEST_F(Instance, EveryValueTheHostHoldsReachesTheRecord) {
    // The order matters: 150 falls to 0 through the negative count, rises to 120 and falls to 3,
    // so a count or value left from the previous round would show.
    const struct {
        int32_t count;
        int32_t copied;
    } cases[] = {{0, 0}, {5, 5}, {100, 100}, {150, 150}, {-4, 0}, {120, 120}, {3, 3}};
    // One instance throughout: its places grow and shrink with the host's count.
    for (const auto& c : cases) {
        host_record.settings_a_count = c.count;
        Apply();
        EXPECT_EQ(instance.record.settings_a_count, c.copied) << c.count;
        ASSERT_NE(instance.record.settings_a, nullptr) << c.count;
        EXPECT_NE(instance.record.settings_a, a) << "the instance's own places, never the host's";
        for (int i = 0; i < c.copied; ++i)
            ASSERT_EQ(instance.record.settings_a[i], 1000 + i) << c.count << " at " << i;
        EXPECT_EQ(instance.record.settings_b_count, 3);
        EXPECT_EQ(instance.record.settings_b[2], -3);
    }
}

TEST_F(Instance, HostArraysChangedAfterTheSnapshotDoNotReachTheInstance) {
    host_record.settings_a_count = 150;
    SettingsSnapshot settings;
    settings.Capture(host_record);
    // The snapshot holds values rather than the host's pointer: it stops matching the host here,
    // yet still delivers 1149 to the instance below.
    a[149] = -5;
    EXPECT_FALSE(settings.Matches(host_record)) << "the last of 150 values counts";
    instance.ApplySettings(settings);
    EXPECT_EQ(instance.record.settings_a[149], 1000 + 149);
    a[149] = 1000 + 149;
    EXPECT_TRUE(settings.Matches(host_record));
    // The first 149 values are still equal, so the count alone makes the difference.
    host_record.settings_a_count = 149;
    EXPECT_FALSE(settings.Matches(host_record)) << "a count is part of the settings";
}

TEST_F(Instance, NoHostArrayGivesNoValues) {
    host_record.settings_a = nullptr;
    // The count claims four values although there is no array; the null pointer must win, giving a
    // count of 0.
    host_record.settings_a_count = 4;
    Apply();
    EXPECT_EQ(instance.record.settings_a_count, 0);
    EXPECT_NE(instance.record.settings_a, nullptr) << "never a null array";
}

Bool32 __cdecl TargetsProc(FilterTable*, FrameRequest*) { return 1; }
Bool32 __cdecl HostsProc(FilterTable*, FrameRequest*) { return 0; }

TEST_F(Instance, SetupFromTheHostRecordKeepsEveryFieldButServicesAndProc) {
    saved_proc = &TargetsProc;
    // A non-zero fill makes a field that was not copied stand out in the comparison below. It also
    // overwrites the settings pointers from SetUp, so SetupFromHost may copy them but must not
    // follow them.
    std::memset(&host_record, 0x5C, sizeof host_record);
    host_record.proc = &HostsProc;
    instance.SetupFromHost(&host_record, nullptr);
    EXPECT_EQ(instance.source_table, &host_record);
    EXPECT_EQ(instance.module, nullptr);
    EXPECT_EQ(instance.record.proc, &TargetsProc);
    EXPECT_EQ(instance.record.services, WorkerServicesFor(0));
    // The expected record starts as the host's and differs in two fields, so the memcmp covers all
    // the others without naming them.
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
        // Reserving must succeed even with a null first argument.
        EXPECT_EQ(reserve(nullptr, 1, 2, 0, 4), kTrue);
        // Neighbouring workers must have different get-frame functions; the reserve functions are
        // not compared.
        if (k > 0) EXPECT_NE(WorkerServices[k].slot[SLOT_GET_FRAME], WorkerServices[k - 1].slot[SLOT_GET_FRAME]);
    }
}

}  // namespace
