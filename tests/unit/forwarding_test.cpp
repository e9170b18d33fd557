// ForwardingServices hands every call to the host's table of the moment, with
// exactly its slot's arguments; slots 44 and 45 change the call on the way.
#include <windows.h>
#include <gtest/gtest.h>

#include <utility>

#include "host/forwarding.h"
#include "host/reserve_requests.h"
#include "pool/worker_services.h"
#include "support/child_process.h"

namespace {

using namespace tandrel;

struct RecordedCall {
    int table = -1;
    int slot = -1;
    // Two words wider than the widest slot, to match what Collect gathers for the host functions
    // below.
    Word args[kMaxServiceArity + 2] = {};
    int calls = 0;
    int slots_in_order[8] = {};  // the first eight calls' slots
};
RecordedCall recorded;

// Stands in for every function of a host table. The result encodes who was called: table 1 and
// slot 45 give 0xF00D0100 + 45, so a wrong table or slot shows in the result as well as in the
// record.
template <int Table>
Word Record(int slot, const Word* args, int) {
    recorded.table = Table;
    recorded.slot = slot;
    for (int i = 0; i < kMaxServiceArity + 2; ++i) recorded.args[i] = args[i];
    // Calls past the eighth are still counted, but their slots are not kept.
    if (recorded.calls < 8) recorded.slots_in_order[recorded.calls] = slot;
    ++recorded.calls;
    return 0xF00D0000u + static_cast<Word>(slot) + Table * 0x100;
}

// Makes a separate function for each slot, because a call through the table does not say which
// slot it came from. Each gathers more words than most callers push, so tests compare only the
// words that were really passed.
template <int Table, std::size_t... Slot>
ServiceTable MakeHostTable(std::index_sequence<Slot...>) {
    // One word more than the widest slot, to see what a jump passes on.
    return ServiceTable{{reinterpret_cast<ServiceEntry>(
        &CdeclFn<kMaxServiceArity + 2>::template Collect<&Record<Table>, Slot>)...}};
}
const ServiceTable host_table_a = MakeHostTable<1>(std::make_index_sequence<kServiceSlots>{});
const ServiceTable host_table_b = MakeHostTable<2>(std::make_index_sequence<kServiceSlots>{});
FilterTable host_record{};
FilterTable callers_record{};

// Calls with exactly as many arguments as there are indices. The first is the caller's record and
// the others are slot * 100 + index, so an argument that is shifted, dropped or swapped is
// recognised: index 2 of slot 3 is 302.
template <std::size_t... I>
Word CallForwarder(int slot, std::index_sequence<I...>) {
    auto forwarder = reinterpret_cast<CdeclPointer<sizeof...(I)>>(ForwardingServices.slot[slot]);
    return forwarder((I == 0 ? reinterpret_cast<Word>(&callers_record)
                             : static_cast<Word>(slot * 100 + I))...);
}

template <std::size_t... Slot>
void CallEveryForwarder(std::index_sequence<Slot...>) {
    // The slot comes as a type, integral_constant, because the arity has to be a compile-time
    // constant to build the index list.
    const auto call = [](auto slot) {
        constexpr int kSlot = decltype(slot)::value;
        // These three have tests of their own: two change the call on its way, and the third has
        // no arguments to compare.
        if constexpr (kSlot != SLOT_RESERVE_FRAMES && kSlot != SLOT_GET_FRAME && kSlot != SLOT_JUMP_ONLY) {
            // Cleared for each slot, or a forwarder that calls nothing could pass on what the one
            // before it left.
            recorded = RecordedCall{};
            const Word result = CallForwarder(kSlot, std::make_index_sequence<kServiceArity[kSlot]>{});
            EXPECT_EQ(result, 0xF00D0100u + kSlot) << "slot " << kSlot;
            EXPECT_EQ(recorded.slot, kSlot);
            EXPECT_EQ(recorded.calls, 1) << "slot " << kSlot;
            EXPECT_EQ(recorded.args[0], reinterpret_cast<Word>(&callers_record))
                << "slot " << kSlot << ": the caller's record, unchanged";
            // Starts at 1, as the record in argument 0 is compared above; words beyond the slot's
            // arity are whatever was on the stack.
            for (int i = 1; i < kServiceArity[kSlot]; ++i)
                EXPECT_EQ(recorded.args[i], static_cast<Word>(kSlot * 100 + i)) << "slot " << kSlot << " arg " << i;
        }
    };
    (call(std::integral_constant<int, Slot>{}), ...);
}

class ForwardingServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set again before each test, since tests below point these globals elsewhere.
        saved_services = &host_table_a;
        saved_record = &host_record;
        in_proc = false;
    }
};

TEST_F(ForwardingServicesTest, EverySlotPassesItsArgumentsAndResult) {
    CallEveryForwarder(std::make_index_sequence<kServiceSlots>{});
    // The widest slot, spelled out.
    recorded = RecordedCall{};
    CallForwarder(57, std::make_index_sequence<11>{});
    // Index 10 is the last of eleven arguments: 57 * 100 + 10.
    EXPECT_EQ(recorded.args[10], 5710u);
}

TEST_F(ForwardingServicesTest, SlotWithoutArgumentsPassesWhateverWasPushed) {
    recorded = RecordedCall{};
    // Under cdecl the caller removes its own arguments, so the same slot may be called with three
    // or with none. The three words must arrive although the slot declares none.
    auto jump = reinterpret_cast<CdeclPointer<3>>(ForwardingServices.slot[SLOT_JUMP_ONLY]);
    EXPECT_EQ(jump(7, 8, 9), 0xF00D0100u + 52);
    EXPECT_EQ(recorded.slot, 52);
    EXPECT_EQ(recorded.args[0], 7u);
    EXPECT_EQ(recorded.args[1], 8u);
    EXPECT_EQ(recorded.args[2], 9u);
    auto none = reinterpret_cast<CdeclPointer<0>>(ForwardingServices.slot[SLOT_JUMP_ONLY]);
    EXPECT_EQ(none(), 0xF00D0100u + 52);
}

TEST_F(ForwardingServicesTest, FollowsTheHostTableOfTheMoment) {
    CallForwarder(3, std::make_index_sequence<3>{});
    EXPECT_EQ(recorded.table, 1);
    // Only the pointer changes and the forwarders stay as they are, so one that had remembered the
    // first table would still answer with table 1.
    saved_services = &host_table_b;
    EXPECT_EQ(CallForwarder(3, std::make_index_sequence<3>{}), 0xF00D0203u);
    EXPECT_EQ(recorded.table, 2);
}

TEST_F(ForwardingServicesTest, GetFrameSubstitutesTheHostsRecordAndKeepsInProc) {
    auto get_frame = reinterpret_cast<GetFrameService>(ForwardingServices.slot[SLOT_GET_FRAME]);
    // Starting from true matters: a forwarder that simply cleared in_proc afterwards would pass
    // with false alone.
    for (bool before : {false, true}) {
        in_proc = before;
        recorded = RecordedCall{};
        void* image = get_frame(&callers_record, 0x4A4A, -3);
        EXPECT_EQ(reinterpret_cast<Word>(image), 0xF00D0100u + 45);
        // The one argument that changes: the host gets its own saved record instead of the
        // caller's. The word and the negative frame number go through as given.
        EXPECT_EQ(recorded.args[0], reinterpret_cast<Word>(&host_record));
        EXPECT_EQ(recorded.args[1], 0x4A4Au);
        EXPECT_EQ(static_cast<int32_t>(recorded.args[2]), -3);
        EXPECT_EQ(in_proc, before) << "in_proc is put back, not cleared";
    }
}

// What in_proc was while the host's get_frame ran.
bool in_proc_during_call = false;
// A plain function, as the table needs, so what it sees has to leave through a global.
void* __cdecl HostGetFrameNotingInProc(FilterTable*, Word, int32_t) {
    in_proc_during_call = in_proc;
    return nullptr;
}

TEST_F(ForwardingServicesTest, GetFrameMarksTheHostCallAsInsideProc) {
    ServiceTable table = host_table_a;
    // Works on a copy, so the shared constant table keeps its recording entry for the other tests.
    table.slot[SLOT_GET_FRAME] = reinterpret_cast<ServiceEntry>(&HostGetFrameNotingInProc);
    saved_services = &table;
    in_proc = false;
    EXPECT_EQ(ForwardedGetFrame(&callers_record, 0, 0), nullptr);
    EXPECT_TRUE(in_proc_during_call);
    EXPECT_FALSE(in_proc);
}

// From the module's start, in a process of its own.
CHILD_CASE(ReserveFramesByCount) {
    support::EnterChildCase();
    saved_services = &host_table_a;
    saved_record = &host_record;
    auto reserve = reinterpret_cast<ReserveFramesService>(ForwardingServices.slot[SLOT_RESERVE_FRAMES]);
    struct Step {
        int32_t width, count;
        // Only a change of count gets through: width 99 with the count still 3 is held back, while
        // going from 5 back to 3 is passed on.
        bool reaches_host;
    } steps[] = {{64, 0, false}, {64, 3, true}, {99, 3, false}, {64, 5, true}, {64, 3, true}};
    for (const Step& step : steps) {
        recorded = RecordedCall{};
        const Bool32 result = reserve(&callers_record, step.width, 16, step.count, 0);
        EXPECT_EQ(recorded.calls, step.reaches_host ? 1 : 0) << "count " << step.count;
        if (step.reaches_host) {
            EXPECT_EQ(static_cast<Word>(result), 0xF00D0100u + 44);
            EXPECT_EQ(recorded.args[0], reinterpret_cast<Word>(&host_record));
            EXPECT_EQ(static_cast<int32_t>(recorded.args[1]), step.width);
            // Enough for every worker's frames at once, not the count itself.
            EXPECT_EQ(static_cast<int32_t>(recorded.args[3]), WORKER_COUNT * (step.count + 1));
        } else {
            // A request held back still reports success, so the caller cannot tell the difference.
            EXPECT_EQ(result, kTrue);
        }
        // Holds after every step, whether the host was called or not; the next step is judged
        // against it.
        EXPECT_EQ(last_reserve_count, step.count);
    }
    support::LeaveChildCase();
}

// The case runs in a child because its first step depends on the count a new process starts with,
// which other tests here may already have changed.
TEST(ReserveFrames, RepeatedCountsDoNotReachTheHost) {
    EXPECT_EQ(support::RunChildCase("ReserveFramesByCount").exit_code, support::kChildFinished);
}

CHILD_CASE(CopiesReserveRequestsReachTheHostBeforeTheNextFetch) {
    support::EnterChildCase();
    saved_services = &host_table_a;
    saved_record = &host_record;
    reserve_width = 64;
    reserve_height = 16;
    const auto copy_reserve = [](int k, int32_t count) {
        auto reserve = reinterpret_cast<ReserveFramesService>(WorkerServices[k].slot[SLOT_RESERVE_FRAMES]);
        return reserve(nullptr, 1, 2, count, 0);
    };
    recorded = RecordedCall{};
    // The copy is told yes at once, while the host hears nothing yet: the request is only noted.
    EXPECT_EQ(copy_reserve(2, 7), kTrue);
    EXPECT_EQ(recorded.calls, 0) << "never from the copy's own call";
    // Seven frames asked for, plus one, for each worker.
    EXPECT_EQ(HostReserveCount(), WORKER_COUNT * 8);
    ForwardedGetFrame(&callers_record, 0, 3);
    // One fetch leads to two host calls: the noted request first, so that the host has the room
    // before it makes the frame.
    ASSERT_EQ(recorded.calls, 2);
    EXPECT_EQ(recorded.slots_in_order[0], SLOT_RESERVE_FRAMES) << "before the fetch";
    EXPECT_EQ(recorded.slots_in_order[1], SLOT_GET_FRAME);

    // The same count again is no change; a smaller one from another copy is
    // passed on, and the largest still sets what the host keeps.
    recorded = RecordedCall{};
    copy_reserve(2, 7);
    int32_t width = 0, height = 0;
    ForwardedGetFrameSized(&callers_record, 0, 3, &width, &height);
    // Only the fetch itself, as nothing has changed since the last one.
    EXPECT_EQ(recorded.calls, 1);
    recorded = RecordedCall{};
    copy_reserve(1, 2);
    ForwardedGetFrameSized(&callers_record, 0, 3, &width, &height);
    // Copy 1 asks for less than copy 2 did, yet its request is new and has to come before the
    // fetch as well.
    ASSERT_EQ(recorded.calls, 2);
    EXPECT_EQ(recorded.slots_in_order[0], SLOT_RESERVE_FRAMES);
    support::LeaveChildCase();
}

TEST(ReserveFrames, CopiesRequestsReachTheHostBeforeTheNextFetch) {
    EXPECT_EQ(support::RunChildCase("CopiesReserveRequestsReachTheHostBeforeTheNextFetch").exit_code,
              support::kChildFinished);
}

}  // namespace
