// A proc queued behind another with no spare image of its own computes with
// the one its predecessor left free: the image of the two it was handed that
// does not hold its result.
#include <windows.h>
#include <gtest/gtest.h>

#include "filter/module_state.h"
#include "pool/spare_hand_on.h"
#include "pool/worker.h"

namespace {

using namespace tandrel;

enum class Result { kInWork, kInSpare, kElsewhere };

struct Buffers {
    char work_a[16], spare_a[16], work_b[16], spare_b[16], elsewhere[16];
};

// What the procs did: the first returns its result where the case says, the
// second tells which spare it was handed.
struct Seen {
    Buffers* buffers = nullptr;
    Result result = Result::kInWork;
    void* second_spare = nullptr;
    int procs = 0;
} seen;

Bool32 __cdecl TwoProcs(FilterTable* fp, FrameRequest* fr) {
    ++seen.procs;
    if (fr->frame == 1) {
        seen.second_spare = fr->spare_image;
        return kTrue;
    }
    // Waits inside its proc, so that the next one is queued before it ends.
    auto get_frame = reinterpret_cast<GetFrameService>(fp->services->slot[SLOT_GET_FRAME]);
    get_frame(nullptr, 0, 9);
    if (seen.result == Result::kInSpare) fr->work_image = fr->spare_image;  // as a filter that swaps
    if (seen.result == Result::kElsewhere) fr->work_image = seen.buffers->elsewhere;
    return kTrue;
}

struct HandOnCase {
    const char* name;
    Result result;
    bool own_spare;  // the queued proc was handed one of its own
};

const HandOnCase kCases[] = {
    {"ResultInWork", Result::kInWork, false},
    {"ResultInSpare", Result::kInSpare, false},
    {"ResultElsewhere", Result::kElsewhere, false},
    {"OwnSpareKept", Result::kInWork, true},
};

// The spare the queued proc must see.
void* Expected(const HandOnCase& c, Buffers& b) {
    if (c.own_spare) return b.spare_b;
    return c.result == Result::kInSpare ? b.work_a : b.spare_a;
}

TEST(SpareHandOn, QueuedProcTakesTheImageItsPredecessorLeftFree) {
    for (const HandOnCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Buffers buffers{};
        seen = Seen{};
        seen.buffers = &buffers;
        seen.result = c.result;
        saved_proc = &TwoProcs;
        Worker worker;
        FilterTable host_record{};
        SettingsSnapshot settings;
        workers[0] = &worker;
        worker.channel.StartThread(&worker);
        worker.instance.SetupFromHost(&host_record, &worker);

        FrameRequest first{};
        first.frame = 0;
        first.work_image = buffers.work_a;
        first.spare_image = buffers.spare_a;
        FrameRequest second{};
        second.frame = 1;
        second.work_image = buffers.work_b;
        second.spare_image = c.own_spare ? buffers.spare_b : nullptr;
        ProcArgs first_args, second_args;
        first_args.request = &first;
        second_args.request = &second;

        ASSERT_TRUE(worker.PostRunProc(settings, &first_args));
        worker.channel.WaitReply();
        ASSERT_EQ(worker.channel.reply_code, NeedFrame);
        worker.QueueRunProc(&second_args);
        worker.channel.Post(FrameReady, nullptr);
        worker.channel.WaitReply();
        EXPECT_EQ(worker.channel.reply_code, ProcDone);
        EXPECT_TRUE(worker.channel.TookNext()) << "the second proc ran behind the first";
        worker.channel.AcknowledgeNext();
        EXPECT_EQ(seen.procs, 2);
        EXPECT_EQ(seen.second_spare, Expected(c, buffers))
            << "seen " << seen.second_spare << "; the first's work " << static_cast<void*>(buffers.work_a)
            << ", its spare " << static_cast<void*>(buffers.spare_a) << ", the second's own spare "
            << static_cast<void*>(buffers.spare_b);
        EXPECT_EQ(second.spare_image, Expected(c, buffers)) << "the host thread finds it in the request";

        worker.channel.StopThread();
        workers[0] = nullptr;
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    }
}

// The host thread names the same buffer by index as the worker by address.
TEST(SpareHandOn, IndexRuleMatchesTheImageRule) {
    char work[4], spare[4], elsewhere[4];
    const struct {
        const void* result;
        bool result_in_spare;
    } cases[] = {{work, false}, {spare, true}, {elsewhere, false}};
    for (const auto& c : cases) {
        void* by_image = SpareLeftFree(work, spare, c.result);
        const int by_index = SpareLeftFree(0, 1, c.result_in_spare);
        EXPECT_EQ(by_image, by_index == 0 ? static_cast<void*>(work) : static_cast<void*>(spare))
            << "result " << c.result << ": by image " << by_image << ", by index " << by_index;
    }
}

}  // namespace
