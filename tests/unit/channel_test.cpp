// The worker channel: commands and replies in lock-step, frame requests from
// inside a proc, and the ends of a worker's life.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/module_state.h"
#include "pool/channel_waits.h"
#include "pool/worker.h"
#include "pool/worker_services.h"
#include "support/child_process.h"
#include "tools/common/import_patch.h"

namespace {

using namespace tandrel;

// Replies with the command itself as the code and the number of commands run so far as the value.
// The worker thread fills seen, so the tests read it only after StopThread, when nothing can write
// to it any more.
struct CommandLog final : Runnable {
    ThreadChannel* channel = nullptr;
    std::vector<Word> seen;
    void Run() override {
        seen.push_back(channel->command);
        channel->Reply(channel->command, static_cast<Word>(seen.size()));
    }
};

// Every way a channel can wait: what the system offers, and the fallback.
struct WaitMode {
    Blocking blocking;
    bool spin;
    const char* name;
};
const WaitMode kWaitModes[] = {
    {Blocking::Address, true, "SpinThenAddress"},
    {Blocking::Address, false, "Address"},
    {Blocking::Events, true, "SpinThenEvents"},
    {Blocking::Events, false, "Events"},
};
std::string ModeName(const ::testing::TestParamInfo<WaitMode>& info) { return info.param.name; }
// GoogleTest finds this through the parameter's type and prints the mode by name in a failure;
// without it the struct would show as raw bytes.
void PrintTo(const WaitMode& mode, std::ostream* out) { *out << mode.name; }

class WaitModeTest : public ::testing::TestWithParam<WaitMode> {
protected:
    // A failed assertion here keeps the test body from running, so no test goes through under a
    // way of waiting other than the one it is named for.
    void SetUp() override {
        ASSERT_TRUE(UseChannelWaits(GetParam().blocking, GetParam().spin))
            << GetParam().name << ": channels still running, or no WaitOnAddress here";
    }
    // The choice belongs to the whole process, so it is put back for the tests that follow. It is
    // refused while a channel runs, so each test has to stop its channels before it returns.
    void TearDown() override { UseChannelWaits(Blocking::Address, true); }
};
class Channel : public WaitModeTest {};
class WorkerThread : public WaitModeTest {};

TEST_P(Channel, CommandsReachRunInOrderAndStopDoesNot) {
    ThreadChannel channel;
    CommandLog log;
    log.channel = &channel;
    channel.StartThread(&log);
    // The test takes a handle of its own before the stop, so it can still ask about the thread
    // afterwards, whatever StopThread does with the channel's handle.
    HANDLE thread_copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), channel.thread, GetCurrentProcess(), &thread_copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    // Send returns only once the reply is in, so reply_code can be compared straight away.
    // RunUpdate comes twice to show that a repeated command is run again.
    for (Word command : {RunInit, RunUpdate, RunProc, RunUpdate}) {
        channel.Send(command, nullptr);
        EXPECT_EQ(channel.reply_code, command);
    }
    // CommandLog answers with its count, so the fourth command gives 4. Stop adds nothing to seen,
    // which the comparison after StopThread confirms.
    EXPECT_EQ(channel.reply_value, 4u);
    channel.StopThread();
    EXPECT_EQ(log.seen, (std::vector<Word>{RunInit, RunUpdate, RunProc, RunUpdate}));
    EXPECT_EQ(channel.go_event, INVALID_HANDLE_VALUE);
    EXPECT_EQ(channel.done_event, INVALID_HANDLE_VALUE);
    // The thread has ended, not merely left its loop, when StopThread returns.
    EXPECT_EQ(WaitForSingleObject(thread_copy, 0), WAIT_OBJECT_0);
    // A value the thread does not end with: should GetExitCodeThread fail, 99 stays and the check
    // for 0 fails too.
    DWORD exit_code = 99;
    GetExitCodeThread(thread_copy, &exit_code);
    EXPECT_EQ(exit_code, 0u);
    CloseHandle(thread_copy);
    // Starting a channel raises the calling thread above normal; the tests put it back so that the
    // next one starts from the usual priority.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

// Replies once the test opens its gate.
struct Gate final : Runnable {
    ThreadChannel* channel = nullptr;
    // A manual-reset event: once set it stays open, so it does not matter whether the worker
    // reaches its wait before or after the test opens it.
    HANDLE open = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Gate() { CloseHandle(open); }
    void Run() override {
        WaitForSingleObject(open, INFINITE);
        channel->Reply(ProcDone, 9);
    }
};

// Asks for `asks` frames numbered from the command's data on, then replies
// with the number after them; counts what came back otherwise than asked.
struct Asker final : Runnable {
    ThreadChannel* channel = nullptr;
    int asks = 2;
    int wrong_answers = 0;  // the worker thread's until the channel stops
    void Run() override {
        // Read before the first ReplyAndWait, because each answer replaces command_data. With base
        // 16 and two asks, the worker asks for 16 and wants 17, asks for 17 and wants 18, then
        // ends with ProcDone 18. Each expected answer differs from the data already there, so a
        // stale one is counted as wrong.
        const Word base = static_cast<Word>(reinterpret_cast<uintptr_t>(channel->command_data));
        for (int i = 0; i < asks; ++i) {
            channel->ReplyAndWait(NeedFrame, base + i);
            const Word answer = static_cast<Word>(reinterpret_cast<uintptr_t>(channel->command_data));
            if (channel->command != FrameReady || answer != base + i + 1) ++wrong_answers;
        }
        channel->Reply(ProcDone, base + asks);
    }
};

// Carries a number in the command's data pointer. Asker and Chainer cast it back and never follow
// it as an address.
void* AsData(Word value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

struct Channels {
    ThreadChannel channels[4];
    // The same channels in the form WaitAnyReply takes; an index it returns is therefore also an
    // index into channels and into the tasks given to Start.
    ThreadChannel* list[4] = {&channels[0], &channels[1], &channels[2], &channels[3]};
    template <typename Task>
    void Start(Task* tasks, int count) {
        for (int k = 0; k < count; ++k) {
            // The task learns its channel before the thread starts, since Run replies through this
            // pointer.
            tasks[k].channel = &channels[k];
            channels[k].StartThread(&tasks[k]);
        }
    }
    // Takes the same count as Start, so that only channels that were started are stopped.
    void Stop(int count) {
        for (int k = 0; k < count; ++k) channels[k].StopThread();
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    }
};

TEST_P(Channel, WaitAnyReplyNamesTheChannelThatReplied) {
    Channels c;
    CommandLog logs[3];
    c.Start(logs, 3);
    // Out of index order, so that an answer that always named the first channel, or the next one
    // in turn, would fail.
    for (int target : {2, 0, 1}) {
        c.channels[target].Post(RunUpdate, nullptr);
        // WaitAnyReply only names the channel; the reply stays there until WaitReply takes it.
        // That is why the same call with a zero timeout gives -1 afterwards.
        EXPECT_EQ(WaitAnyReply(c.list, 3, INFINITE), target);
        c.channels[target].WaitReply();
        EXPECT_EQ(WaitAnyReply(c.list, 3, 0), -1) << "a reply taken is not given again, after " << target;
    }
    // Channel 2 is posted to first, and both replies are in before the wait. The answer 1 thus
    // shows that the lowest index wins, not the earliest post.
    c.channels[2].Post(RunUpdate, nullptr);
    c.channels[1].Post(RunUpdate, nullptr);
    while (!c.channels[1].HasReplied() || !c.channels[2].HasReplied()) Sleep(0);
    EXPECT_EQ(WaitAnyReply(c.list, 3, INFINITE), 1) << "the first of those that replied";
    c.channels[1].WaitReply();
    EXPECT_EQ(WaitAnyReply(c.list, 3, INFINITE), 2);
    c.channels[2].WaitReply();
    c.Stop(3);
    // Channel 0 ran one command, in the loop; channels 1 and 2 ran that one and one more from the
    // pair.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(logs[k].seen, (std::vector<Word>(k == 0 ? 1 : 2, RunUpdate))) << k;
}

TEST_P(Channel, WaitAnyReplyGivesNoIndexUntilAReplyComes) {
    Channels c;
    Gate gate;
    CommandLog idle;
    gate.channel = &c.channels[0];
    idle.channel = &c.channels[1];
    c.channels[0].StartThread(&gate);
    c.channels[1].StartThread(&idle);
    c.channels[0].Post(RunProc, nullptr);
    // The gate is shut and the second channel has been given nothing, so neither can reply. A zero
    // timeout and one of 30 ms must both end with -1, the first without blocking and the second
    // after a real wait.
    EXPECT_EQ(WaitAnyReply(c.list, 2, 0), -1);
    EXPECT_EQ(WaitAnyReply(c.list, 2, 30), -1);
    SetEvent(gate.open);
    EXPECT_EQ(WaitAnyReply(c.list, 2, INFINITE), 0);
    c.channels[0].WaitReply();
    EXPECT_EQ(c.channels[0].reply_code, ProcDone);
    EXPECT_EQ(c.channels[0].reply_value, 9u);
    c.Stop(2);
    EXPECT_TRUE(idle.seen.empty());
}

TEST_P(Channel, ManyRoundTripsKeepTheLockStep) {
    Channels c;
    Asker asker;
    c.Start(&asker, 1);
    ThreadChannel& channel = c.channels[0];
    int wrong_replies = 0;
    std::string first_wrong;
    // Takes one reply and compares it. A mismatch is counted and only the first is described, so
    // that a slip early in 2000 rounds gives one readable message, and the exchange goes on
    // instead of leaving the worker waiting.
    auto expect = [&](Word code, Word value) {
        channel.WaitReply();
        if (channel.reply_code == code && channel.reply_value == value) return;
        if (wrong_replies++ == 0)
            first_wrong = std::to_string(channel.reply_code) + ":" + std::to_string(channel.reply_value) +
                          " for " + std::to_string(code) + ":" + std::to_string(value);
    };
    for (Word round = 1; round <= 2000; ++round) {
        // Bases lie 16 apart while a round uses only base to base + 2, so a reply left over from
        // another round cannot pass for a right one. Round 1 goes NeedFrame 16, NeedFrame 17,
        // ProcDone 18.
        const Word base = round * 16;
        channel.Post(RunProc, AsData(base));
        for (Word i = 0; i < 2; ++i) {
            expect(NeedFrame, base + i);
            channel.Post(FrameReady, AsData(base + i + 1));
        }
        expect(ProcDone, base + 2);
    }
    c.Stop(1);
    EXPECT_EQ(wrong_replies, 0) << "first: " << first_wrong;
    EXPECT_EQ(asker.wrong_answers, 0);
}

TEST_P(Channel, RoundsOverSeveralChannelsTakeEveryReplyOnce) {
    Channels c;
    Asker askers[4];
    // One ask per command means two replies from each channel in a round, NeedFrame and then
    // ProcDone, so a round takes eight replies in whatever order the workers give them.
    for (Asker& asker : askers) asker.asks = 1;
    c.Start(askers, 4);
    int wrong_replies = 0;
    std::string first_wrong;
    for (Word round = 1; round <= 1000; ++round) {
        bool done[4] = {};
        // Each channel gets numbers of its own: round 1 uses 64, 72, 80 and 88, round 2 starts at
        // 128. Only base and base + 1 occur in an exchange, so a reply credited to the wrong
        // channel or round shows in its value.
        for (Word k = 0; k < 4; ++k) c.channels[k].Post(RunProc, AsData(round * 64 + k * 8));
        for (int outstanding = 4; outstanding > 0;) {
            const int k = WaitAnyReply(c.list, 4, INFINITE);
            ThreadChannel& channel = c.channels[k];
            channel.WaitReply();
            const Word base = round * 64 + static_cast<Word>(k) * 8;
            // Answered by code alone, so that a wrong value cannot stall the round.
            bool right = !done[k];
            if (channel.reply_code == NeedFrame) {
                right = right && channel.reply_value == base;
                channel.Post(FrameReady, AsData(base + 1));
            } else {
                right = right && channel.reply_code == ProcDone && channel.reply_value == base + 1;
                // Only a channel's first ProcDone lowers the count. A second one in the same round
                // is marked wrong through done, but cannot end the round while another channel
                // still owes its reply.
                if (!done[k]) --outstanding;
                done[k] = true;
            }
            if (!right && wrong_replies++ == 0)
                first_wrong = "round " + std::to_string(round) + " channel " + std::to_string(k) + ": " +
                              std::to_string(channel.reply_code) + ":" + std::to_string(channel.reply_value);
        }
    }
    c.Stop(4);
    EXPECT_EQ(wrong_replies, 0) << "first: " << first_wrong;
    for (const Asker& asker : askers) EXPECT_EQ(asker.wrong_answers, 0);
}

// Runs each command's value, asking `asks` frames (twice the value, answered
// with one more), and goes on to a command queued behind it; the first waits
// for the gate, and each taken from the queue for queued_gate, if any.
struct Chainer final : Runnable {
    ThreadChannel* channel = nullptr;
    HANDLE gate = nullptr;
    HANDLE queued_gate = nullptr;
    int asks = 0;
    // The worker thread's until the channel stops.
    std::vector<Word> seen;
    int wrong_answers = 0;
    // One call of Run can serve several commands. With asks at 1, value 3 asks for 6 and wants 7;
    // if TakeNext then finds a command queued, the loop goes on with that one's data and 3 gets no
    // ProcDone of its own. Only the last command of such a chain is answered.
    void Run() override {
        if (gate != nullptr) WaitForSingleObject(gate, INFINITE);
        for (;;) {
            // The answers to the frame requests overwrite command_data, so the command's own value
            // has to be kept first.
            const Word value = static_cast<Word>(reinterpret_cast<uintptr_t>(channel->command_data));
            seen.push_back(value);
            for (int i = 0; i < asks; ++i) {
                channel->ReplyAndWait(NeedFrame, 2 * value);
                const Word answer = static_cast<Word>(reinterpret_cast<uintptr_t>(channel->command_data));
                if (channel->command != FrameReady || answer != 2 * value + 1) ++wrong_answers;
            }
            if (!channel->TakeNext()) {
                channel->Reply(ProcDone, value);
                return;
            }
            // TakeNext puts the queued command in command and command_data, just as if it had been
            // posted; the tests queue nothing but RunProc.
            if (channel->command != RunProc) ++wrong_answers;
            if (queued_gate != nullptr) WaitForSingleObject(queued_gate, INFINITE);
        }
    }
};

struct GatedChain {
    Channels c;
    Chainer chainer;
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE queued_gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The events are members with initialisers, so they exist before the worker starts and waits
    // on them. The destructor closes them without stopping the channel: a test has to call Stop
    // first.
    GatedChain() {
        chainer.gate = gate;
        chainer.queued_gate = queued_gate;
        c.Start(&chainer, 1);
    }
    ~GatedChain() {
        CloseHandle(gate);
        CloseHandle(queued_gate);
    }
    // Command 1 runs with 2 queued behind it; 2 holds at queued_gate.
    ThreadChannel& RunOneThenQueueTwo() {
        // The order matters: 2 is queued while 1 is still held at the gate, so the worker is
        // certain to find it when 1 ends. Opening the gate earlier would let the worker reply to 1
        // and go idle.
        ThreadChannel& channel = c.channels[0];
        channel.Post(RunProc, AsData(1));
        channel.Queue(RunProc, AsData(2));
        SetEvent(gate);
        return channel;
    }
};

// The queued command holds until the host thread has seen the pass: only the
// pass's own wake can end the wait (a lost one hangs the test).
TEST_P(Channel, QueuedCommandStartsAsTheOneBeforeEndsWithoutAGo) {
    // Command 2 cannot reply before queued_gate opens, so the index from WaitAnyReply can come
    // only from the pass.
    GatedChain t;
    ThreadChannel& channel = t.RunOneThenQueueTwo();
    EXPECT_EQ(WaitAnyReply(t.c.list, 1, INFINITE), 0) << "the pass wakes the host thread";
    EXPECT_TRUE(channel.TookNext());
    EXPECT_FALSE(channel.HasReplied()) << "the queued command is still held";
    // Clears the pass, so that TookNext does not report the same one again and a later command can
    // be queued.
    channel.AcknowledgeNext();
    EXPECT_FALSE(channel.Withdraw()) << "nothing is queued once it is taken";
    SetEvent(t.queued_gate);
    channel.WaitReply();
    EXPECT_EQ(channel.reply_code, ProcDone);
    EXPECT_EQ(channel.reply_value, 2u) << "the only reply is the queued command's";
    t.c.Stop(1);
    EXPECT_EQ(t.chainer.seen, (std::vector<Word>{1, 2}));
}

// The delay gives the test time to be blocked in WaitReply before command 2 is let go, so a
// WaitReply that ended on the pass would return too early, without the reply 2.
DWORD WINAPI OpenLater(void* gate) {
    Sleep(50);
    SetEvent(static_cast<HANDLE>(gate));
    return 0;
}

// A pass not yet taken is no reply: WaitReply on that channel waits for the
// queued command's own.
TEST_P(Channel, WaitReplyWaitsForTheReplyNotThePass) {
    GatedChain t;
    ThreadChannel& channel = t.RunOneThenQueueTwo();
    while (!channel.TookNext()) Sleep(0);
    HANDLE opener = CreateThread(nullptr, 0, &OpenLater, t.queued_gate, 0, nullptr);
    ASSERT_NE(opener, nullptr);
    channel.WaitReply();
    EXPECT_EQ(channel.reply_code, ProcDone);
    EXPECT_EQ(channel.reply_value, 2u);
    // The opener still uses queued_gate, which the end of the test closes, so it has to be
    // finished before then.
    WaitForSingleObject(opener, INFINITE);
    CloseHandle(opener);
    channel.AcknowledgeNext();
    t.c.Stop(1);
    EXPECT_EQ(t.chainer.seen, (std::vector<Word>{1, 2}));
}

TEST_P(Channel, WithdrawnCommandNeverRuns) {
    GatedChain t;
    ThreadChannel& channel = t.c.channels[0];
    channel.Post(RunProc, AsData(1));
    channel.Queue(RunProc, AsData(2));
    // The worker is still held in command 1, so it cannot have claimed command 2 and the
    // withdrawal has to succeed. The worker then finds nothing queued and replies to 1 in the
    // usual way.
    EXPECT_TRUE(channel.Withdraw());
    SetEvent(t.gate);
    channel.WaitReply();
    EXPECT_EQ(channel.reply_value, 1u);
    EXPECT_FALSE(channel.TookNext());
    t.c.Stop(1);
    EXPECT_EQ(t.chainer.seen, (std::vector<Word>{1}));
}

// A worker the system stopped between its claim on the queued command and
// its take, played by a thread of the test's that resumes a while after.
struct StoppedInItsClaim {
    ThreadChannel* channel = nullptr;
    HANDLE claimed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Starts as a code other than the queued RunProc, so that the check at the end passes only if
    // the take really copied it.
    Word taken_code = Stop;  // the stand-in's until it ends
    void* taken_data = nullptr;
    ~StoppedInItsClaim() { CloseHandle(claimed); }
    static DWORD WINAPI Run(void* self) {
        auto& worker = *static_cast<StoppedInItsClaim*>(self);
        LONG queued = ThreadChannel::kNextQueued;
        // The claim: from here to kNextTaken the command belongs to the worker, and the host
        // thread can no longer win it back. If nothing was queued the thread ends with 1, which
        // the test reports apart from a wrong answer by Withdraw.
        if (!worker.channel->next_state.compare_exchange_strong(queued, ThreadChannel::kNextClaimed)) return 1;
        SetEvent(worker.claimed);
        // Holds the claim long enough for the test, woken by claimed, to call Withdraw while the
        // state is still kNextClaimed.
        Sleep(200);
        // Code and data are copied while the claim is held; kNextTaken comes last, because it
        // tells the host thread that the take is over.
        worker.taken_code = worker.channel->next_code;
        worker.taken_data = worker.channel->next_data;
        worker.channel->next_state.exchange(ThreadChannel::kNextTaken);
        return 0;
    }
};

// Not withdrawn means taken: the host thread then treats the command as the
// one running, so the answer waits for the take.
TEST(ThreadChannel, WithdrawDuringTheWorkersClaimAnswersOnlyOnceTheWorkerHasTakenIt) {
    ThreadChannel channel;
    StoppedInItsClaim worker;
    worker.channel = &channel;
    channel.Queue(RunProc, AsData(2));
    HANDLE thread = CreateThread(nullptr, 0, &StoppedInItsClaim::Run, &worker, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(worker.claimed, INFINITE), WAIT_OBJECT_0);
    const bool withdrawn = channel.Withdraw();
    const LONG state_at_answer = channel.next_state.load();
    WaitForSingleObject(thread, INFINITE);
    DWORD exit_code = 99;
    GetExitCodeThread(thread, &exit_code);
    CloseHandle(thread);
    ASSERT_EQ(exit_code, 0u) << "the stand-in found nothing queued to claim";
    EXPECT_FALSE(withdrawn);
    EXPECT_EQ(state_at_answer, ThreadChannel::kNextTaken)
        << "Withdraw answered while the worker held its claim (" << ThreadChannel::kNextClaimed << ")";
    EXPECT_EQ(worker.taken_code, RunProc);
    EXPECT_EQ(worker.taken_data, AsData(2));
}

// Queued as the worker replies, too late for it to see: the host thread
// finds it still queued once it takes the reply, and nothing runs it.
TEST_P(Channel, CommandQueuedAfterTheReplyStaysWithTheHostThread) {
    Channels c;
    Chainer chainer;
    c.Start(&chainer, 1);
    ThreadChannel& channel = c.channels[0];
    // HasReplied turns true only after the worker's TakeNext has found nothing, so the command
    // queued next comes too late for this run. The worker is idle then, and only a new Post would
    // wake it.
    channel.Post(RunProc, AsData(1));
    while (!channel.HasReplied()) Sleep(0);
    channel.Queue(RunProc, AsData(2));
    EXPECT_EQ(WaitAnyReply(c.list, 1, INFINITE), 0);
    EXPECT_FALSE(channel.TookNext());
    channel.WaitReply();
    EXPECT_EQ(channel.reply_value, 1u);
    EXPECT_TRUE(channel.Withdraw());
    c.Stop(1);
    EXPECT_EQ(chainer.seen, (std::vector<Word>{1}));
}

// The host thread keeps a command queued behind the running one, as the
// look-ahead does, and withdraws some as a new epoch would: each command runs
// once, in order, whichever side's compare-exchange wins.
TEST_P(Channel, QueuedCommandsRunOnceEachInOrderThroughWithdrawalsAndPasses) {
    Channels c;
    Chainer chainer;
    chainer.asks = 1;
    c.Start(&chainer, 1);
    ThreadChannel& channel = c.channels[0];
    constexpr Word kLast = 3000;
    // running is the command the worker is on, queued the one behind it and next the first not yet
    // handed over. Zero stands for none, so numbering starts at 1 and the loop ends when running
    // falls to 0.
    Word running = 1, queued = 0, next = 2;
    // Each number is withdrawn at most once. Otherwise a multiple of 7 could be queued and
    // withdrawn again without end.
    std::vector<bool> withdrawn_once(kLast + 1);
    int wrong_replies = 0, withdrawn = 0, passes = 0;
    std::string first_wrong;
    const auto wrong = [&](const std::string& what) {
        if (wrong_replies++ == 0) first_wrong = what + " while running " + std::to_string(running);
    };
    channel.Post(RunProc, AsData(running));
    while (running != 0) {
        // The worker may still reply between this check and Queue. Both outcomes are handled
        // below: either a pass comes, or the command is found still queued when ProcDone arrives.
        if (queued == 0 && next <= kLast && !channel.HasReplied()) {
            channel.Queue(RunProc, AsData(next));
            queued = next++;
            // When 7 is withdrawn, next goes back to 7 and queued to 0, so a later turn queues 7
            // again and the order holds. If Withdraw fails, the worker already has the command;
            // queued stays as it is and the pass follows.
            if (queued % 7 == 0 && !withdrawn_once[queued] && channel.Withdraw()) {
                withdrawn_once[queued] = true;
                ++withdrawn;
                next = queued;
                queued = 0;
            }
        }
        if (WaitAnyReply(c.list, 1, INFINITE) != 0) wrong("no index");
        // The pass is looked at before the reply. The command just taken may already have asked
        // for its frame, and that request can be judged only once running has moved on to it.
        if (channel.TookNext()) {
            if (queued == 0) wrong("a pass with nothing queued");
            running = queued;
            queued = 0;
            ++passes;
            channel.AcknowledgeNext();
            continue;
        }
        channel.WaitReply();
        if (channel.reply_code == NeedFrame) {
            if (channel.reply_value != 2 * running) wrong("asked " + std::to_string(channel.reply_value));
            channel.Post(FrameReady, AsData(2 * running + 1));
            continue;
        }
        if (channel.reply_code != ProcDone || channel.reply_value != running)
            wrong("reply " + std::to_string(channel.reply_code) + ":" + std::to_string(channel.reply_value));
        running = 0;
        // ProcDone means the worker found nothing to take, so a command queued meanwhile must
        // still be there to withdraw. It is then posted as an ordinary command, which keeps its
        // place in the order.
        if (queued != 0) {
            if (!channel.Withdraw()) wrong("the queued command of a worker that replied was taken");
            running = queued;
            queued = 0;
        } else if (next <= kLast) {
            running = next++;
        }
        if (running != 0) channel.Post(RunProc, AsData(running));
    }
    c.Stop(1);
    EXPECT_EQ(wrong_replies, 0) << "first: " << first_wrong;
    EXPECT_EQ(chainer.wrong_answers, 0);
    // Fatal, because the loop below indexes seen up to kLast.
    ASSERT_EQ(chainer.seen.size(), kLast);
    for (Word i = 0; i < kLast; ++i)
        if (chainer.seen[i] != i + 1) {
            ADD_FAILURE() << "command " << i + 1 << " ran as " << chainer.seen[i];
            break;
        }
    // Without a single pass, each command could have gone through Withdraw and Post, and the test
    // would have shown nothing about the queue.
    EXPECT_GT(passes, 0) << "withdrawn " << withdrawn;
}

// Runs each Channel test once for each wait mode, with the mode's name at the end, as in
// Waits/Channel.ManyRoundTripsKeepTheLockStep/SpinThenEvents.
INSTANTIATE_TEST_SUITE_P(Waits, Channel, ::testing::ValuesIn(kWaitModes), ModeName);

// Asks the system directly, so that the expected result does not come from the channel code under
// test.
bool SystemHasWaitOnAddress() {
    HMODULE synch = LoadLibraryA("api-ms-win-core-synch-l1-2-0.dll");
    return synch != nullptr && GetProcAddress(synch, "WaitOnAddress") != nullptr;
}

TEST(ChannelWaits, AddressWaitsExactlyWhereTheSystemHasThem) {
    const bool has = SystemHasWaitOnAddress();
    EXPECT_EQ(UseChannelWaits(Blocking::Address, true), has);
    // Where address waits are missing the call returns false, yet leaves a usable choice behind:
    // events.
    EXPECT_EQ(channel_waits.blocking, has ? Blocking::Address : Blocking::Events);
    EXPECT_TRUE(UseChannelWaits(Blocking::Events, true));
    EXPECT_EQ(channel_waits.blocking, Blocking::Events);
    UseChannelWaits(Blocking::Address, true);
}

TEST(ChannelWaits, ChoiceWaitsUntilNoChannelRuns) {
    ASSERT_TRUE(UseChannelWaits(Blocking::Events, false));
    Channels c;
    CommandLog log;
    c.Start(&log, 1);
    // Two threads of a channel must wait and wake in the same way, so a refused change leaves both
    // blocking and spin as they were.
    EXPECT_FALSE(UseChannelWaits(Blocking::Address, true));
    EXPECT_EQ(channel_waits.blocking, Blocking::Events) << "a running channel keeps its waits";
    EXPECT_FALSE(channel_waits.spin);
    c.channels[0].Send(RunInit, nullptr);
    EXPECT_EQ(c.channels[0].reply_code, RunInit);
    c.Stop(1);
    EXPECT_TRUE(UseChannelWaits(Blocking::Events, true)) << "stopped, it may change";
    UseChannelWaits(Blocking::Address, true);
}

TEST(ThreadChannel, StartRaisesTheCallerAboveNormal) {
    // Set first, so that a priority left raised by something earlier cannot make the check pass.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    ThreadChannel channel;
    CommandLog log;
    log.channel = &channel;
    channel.StartThread(&log);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
    channel.StopThread();
    EXPECT_TRUE(log.seen.empty()) << "an idle worker stops without running";
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

// A target proc that asks for three frames through its worker's table.
struct Observed {
    FilterTable* record = nullptr;
    FrameRequest* request = nullptr;
    void* images[3] = {};
    int32_t last_value = 0;  // the record's last settings value, read after the frames came
} observed;
// A negative, a small and a larger number: the frame number travels as an unsigned Word in the
// reply and is cast back to int32_t by the test, so -5 must survive the trip.
const int32_t kAskedFrames[3] = {-5, 3, 1000};

Bool32 __cdecl AskingProc(FilterTable* fp, FrameRequest* fr) {
    observed.record = fp;
    observed.request = fr;
    auto get_frame = reinterpret_cast<GetFrameService>(fp->services->slot[SLOT_GET_FRAME]);
    // Each call blocks the worker until the host thread posts FrameReady, whose data becomes the
    // image returned. The null first argument does not keep the frames from coming.
    for (int i = 0; i < 3; ++i) observed.images[i] = get_frame(nullptr, 0xBAD, kAskedFrames[i]);
    if (fp->settings_a_count > 0) observed.last_value = fp->settings_a[fp->settings_a_count - 1];
    // The proc's result comes back as the value of the ProcDone reply.
    return 7;
}

struct WorkerZero {
    Worker worker;
    FilterTable host_record{};
    SettingsSnapshot settings;
    // Sets the proc and the table entry before the worker can be given a command: the worker calls
    // the first, and the frame service in slot table 0 looks for its worker in the second.
    WorkerZero() {
        saved_proc = &AskingProc;
        workers[0] = &worker;
        worker.channel.StartThread(&worker);
        worker.instance.SetupFromHost(&host_record, &worker);
    }
    // The thread is stopped before the entry is cleared, so a running proc cannot find its worker
    // gone.
    ~WorkerZero() {
        worker.channel.StopThread();
        workers[0] = nullptr;
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    }
};

TEST_P(WorkerThread, FrameRequestsFromProcAreServedOneAtATime) {
    WorkerZero zero;
    FrameRequest request{};
    observed = Observed{};
    int image_a = 0, image_b = 0;
    // The middle answer is null, to show that a missing frame reaches the proc as null and does
    // not upset the request after it.
    void* answers[3] = {&image_a, nullptr, &image_b};
    zero.worker.PostRunProc(zero.settings, &request);
    for (int i = 0; i < 3; ++i) {
        zero.worker.channel.WaitReply();
        ASSERT_EQ(zero.worker.channel.reply_code, NeedFrame);
        EXPECT_EQ(static_cast<int32_t>(zero.worker.channel.reply_value), kAskedFrames[i]);
        zero.worker.channel.Post(FrameReady, answers[i]);
    }
    zero.worker.channel.WaitReply();
    EXPECT_EQ(zero.worker.channel.reply_code, ProcDone);
    EXPECT_EQ(zero.worker.channel.reply_value, 7u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(observed.images[i], answers[i]) << i;
    // The proc is handed the worker's own record, not the host's, while the request pointer is
    // passed on unchanged.
    EXPECT_EQ(observed.record, &zero.worker.instance.record);
    EXPECT_EQ(observed.request, &request);
}

TEST_P(WorkerThread, ProcSeesTheSettingsItWasHandedWhateverTheHostDoesMeanwhile) {
    WorkerZero zero;
    std::vector<int32_t> values(150);
    for (int i = 0; i < 150; ++i) values[i] = 3 * i;
    zero.host_record.settings_a = values.data();
    zero.host_record.settings_a_count = 150;
    // From here on the snapshot counts, not the host's record, which the loop below changes while
    // the proc is in the middle of its requests.
    zero.settings.Capture(zero.host_record);
    FrameRequest request{};
    observed = Observed{};
    zero.worker.PostRunProc(zero.settings, &request);
    for (int i = 0; i < 3; ++i) {
        zero.worker.channel.WaitReply();
        ASSERT_EQ(zero.worker.channel.reply_code, NeedFrame);
        // Serving a frame is a host call, and the host may change its record then.
        values[149] = -1;
        zero.host_record.settings_a_count = 3;
        zero.worker.channel.Post(FrameReady, nullptr);
    }
    zero.worker.channel.WaitReply();
    ASSERT_EQ(zero.worker.channel.reply_code, ProcDone);
    // The proc reads its last setting after the third frame: 3 * 149 = 447 from the snapshot.
    // Reading through to the host's record would have given 6 with the count cut to 3, or -1 with
    // the old count.
    EXPECT_EQ(observed.last_value, 3 * 149);
}

TEST(Worker, FrameRequestOutsideItsProcIsRefusedAtOnce) {
    WorkerZero zero;
    auto get_frame = reinterpret_cast<GetFrameService>(WorkerServices[0].slot[SLOT_GET_FRAME]);
    // Called on the host thread with no proc running. A request that got through to the channel
    // would wait for an answer that only this same thread could post.
    EXPECT_EQ(get_frame(nullptr, 0, 1), nullptr);
    EXPECT_FALSE(zero.worker.channel.HasReplied()) << "nothing reached the channel";
}

TEST(Worker, InstanceWithoutOwnerYieldsNoFrame) {
    Worker worker;
    workers[3] = &worker;
    auto get_frame = reinterpret_cast<GetFrameService>(WorkerServices[3].slot[SLOT_GET_FRAME]);
    EXPECT_EQ(get_frame(nullptr, 0, 1), nullptr);
    // The worker is local to the test, so the shared table must not keep a pointer to it.
    workers[3] = nullptr;
    EXPECT_EQ(get_frame(nullptr, 0, 1), nullptr) << "nor does an empty entry";
}

Bool32 __cdecl UpdateFive(FilterTable*, Word status) { return 5 + static_cast<Bool32>(status); }

TEST_P(WorkerThread, SendRunUpdateReturnsTheReplyValue) {
    Worker worker;
    FilterTable source{};
    source.update = &UpdateFive;
    // The source table is set by hand, in place of SetupFromHost, because the update needs nothing
    // else here. UpdateFive adds the status to 5, so status 2 comes back as 7.
    worker.instance.source_table = &source;
    SettingsSnapshot settings;
    worker.channel.StartThread(&worker);
    Word reply = 0;
    EXPECT_TRUE(worker.SendRunUpdate(settings, 2, &reply));
    EXPECT_EQ(reply, 7u);
    EXPECT_EQ(worker.channel.reply_code, UpdateDone);
    worker.channel.StopThread();
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Waits, WorkerThread, ::testing::ValuesIn(kWaitModes), ModeName);

// Misuse of the channel ends the process on the worker's thread.
CHILD_CASE(FrameReadyToIdleWorker) {
    support::EnterChildCase();
    own_module = GetModuleHandleA(nullptr);
    static Worker worker;
    worker.channel.StartThread(&worker);
    // The worker is idle, so no request is open for this answer. The process should end on the
    // worker's thread while this one is still inside Send.
    worker.channel.Send(FrameReady, nullptr);
    support::LeaveChildCase();
}

CHILD_CASE(UnknownCommand) {
    support::EnterChildCase();
    own_module = GetModuleHandleA(nullptr);
    static Worker worker;
    worker.channel.StartThread(&worker);
    worker.channel.Send(5, nullptr);
    support::LeaveChildCase();
}

// Taking the first NeedFrame reply makes sure the worker is inside AskingProc, waiting for its
// frame. There it accepts FrameReady only, so RunProc and even Stop end the process with the same
// code.
void NotFrameReadyAfterNeedFrame(Word command) {
    support::EnterChildCase();
    own_module = GetModuleHandleA(nullptr);
    static WorkerZero zero;
    static FrameRequest request{};
    zero.worker.PostRunProc(zero.settings, &request);
    zero.worker.channel.WaitReply();
    zero.worker.channel.Send(command, &zero.worker.proc_args);
    support::LeaveChildCase();
}
CHILD_CASE(RunProcWhileWaitingForAFrame) { NotFrameReadyAfterNeedFrame(RunProc); }
CHILD_CASE(StopWhileWaitingForAFrame) { NotFrameReadyAfterNeedFrame(Stop); }

// Stubs that report failure as the real functions do: _beginthreadex returns 0 and CreateEventA
// returns null.
uintptr_t __cdecl NoThread(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*) { return 0; }
HANDLE WINAPI NoEvent(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR) { return nullptr; }

// The system refuses the thread or its events: the channel says so and
// stays unstarted, with no box; the caller goes on without the worker.
void StartRefused(const char* dll, const char* function, void* stub) {
    support::EnterChildCase();
    own_module = GetModuleHandleA(nullptr);
    // Replaces the function in this executable's import table only, and before StartThread, in a
    // child process, so that the other tests keep the real one.
    tools::PatchImport(GetModuleHandleA(nullptr), dll, function, stub);
    static Worker worker;
    EXPECT_FALSE(worker.channel.StartThread(&worker));
    EXPECT_FALSE(worker.channel.Started());
    EXPECT_FALSE(worker.channel.Running());
    EXPECT_EQ(worker.channel.go_event, INVALID_HANDLE_VALUE);
    EXPECT_EQ(worker.channel.done_event, INVALID_HANDLE_VALUE);
    support::LeaveChildCase();
}
CHILD_CASE(ThreadCannotStart) { StartRefused("msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(&NoThread)); }
CHILD_CASE(EventCannotBeCreated) {
    StartRefused("KERNEL32.dll", "CreateEventA", reinterpret_cast<void*>(&NoEvent));
}

TEST(Worker, AThreadOrEventTheSystemRefusesLeavesTheChannelUnstartedWithoutABox) {
    for (const char* child : {"ThreadCannotStart", "EventCannotBeCreated"}) {
        const auto outcome = support::RunChildCase(child);
        // The child must reach its end: a refusal that ended the process or showed a box would
        // give another exit code or a message.
        EXPECT_EQ(outcome.exit_code, support::kChildFinished) << child;
        EXPECT_FALSE(outcome.message.present) << child << ": " << outcome.message.text;
    }
}

// A wait that fails, on the host thread or on the worker's, whichever way
// the channel waits. Each stub fails on one side only, so that one thread
// alone ends the process.
DWORD main_thread = 0;
bool fail_on_main = true;
// With fail_on_main true, only the main thread gets failures; with false, all threads but the main
// one do. main_thread has to be set before a stub is called.
bool FailsHere() { return (GetCurrentThreadId() == main_thread) == fail_on_main; }

using GetProcAddressFunction = FARPROC(WINAPI*)(HMODULE, LPCSTR);
GetProcAddressFunction real_get_proc_address = nullptr;
WaitOnAddressFunction real_wait_on_address = nullptr;
decltype(&WaitForSingleObject) real_wait_single = nullptr;

BOOL WINAPI FailingWaitOnAddress(volatile void* address, void* compare, SIZE_T size, DWORD ms) {
    if (!FailsHere()) return real_wait_on_address(address, compare, size, ms);
    // WaitOnAddress also returns FALSE when its time runs out, with ERROR_TIMEOUT as the last
    // error. Another error is set here so that the channel sees a failure and not a timeout.
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
// WaitOnAddress is looked up at run time, not imported, so the stub is slipped in through
// GetProcAddress. Other names get their real address.
FARPROC WINAPI GetProcAddressOfFailingWait(HMODULE module, LPCSTR name) {
    FARPROC found = real_get_proc_address(module, name);
    // A name whose high word is zero is an ordinal, not a string, and comparing it as text would
    // read an invalid address.
    if (HIWORD(name) == 0 || std::strcmp(name, "WaitOnAddress") != 0 || found == nullptr) return found;
    real_wait_on_address = reinterpret_cast<WaitOnAddressFunction>(reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FailingWaitOnAddress));
}
// Passes the call on for the side that is not to fail. The main thread needs that in the worker
// cases, where it waits on the worker's thread handle through this same stub.
DWORD WINAPI FailingWaitForSingleObject(HANDLE handle, DWORD ms) {
    return FailsHere() ? WAIT_FAILED : real_wait_single(handle, ms);
}
DWORD WINAPI FailingWaitForMultipleObjects(DWORD, const HANDLE*, BOOL, DWORD) { return WAIT_FAILED; }

// Never replies: whoever waits for it blocks.
struct Silent final : Runnable {
    void Run() override { Sleep(INFINITE); }
};

void FailingWait(Blocking blocking, bool on_main, int waiting_channels) {
    support::EnterChildCase();
    own_module = GetModuleHandleA(nullptr);
    // The thread id, the failing side and the patches are all in place before the waits are chosen
    // and a thread starts, so that no wait meets the real function first.
    main_thread = GetCurrentThreadId();
    fail_on_main = on_main;
    HMODULE self = GetModuleHandleA(nullptr);
    if (blocking == Blocking::Address) {
        real_get_proc_address = reinterpret_cast<GetProcAddressFunction>(tools::PatchImport(
            self, "KERNEL32.dll", "GetProcAddress", reinterpret_cast<void*>(&GetProcAddressOfFailingWait)));
    } else {
        real_wait_single = reinterpret_cast<decltype(&WaitForSingleObject)>(tools::PatchImport(
            self, "KERNEL32.dll", "WaitForSingleObject", reinterpret_cast<void*>(&FailingWaitForSingleObject)));
        tools::PatchImport(self, "KERNEL32.dll", "WaitForMultipleObjects",
                           reinterpret_cast<void*>(&FailingWaitForMultipleObjects));
    }
    // Without spinning, a wait goes to the blocking call at once, which is the call that fails.
    EXPECT_TRUE(UseChannelWaits(blocking, false));
    static Silent silent;
    static ThreadChannel channels[2];
    ThreadChannel* const list[] = {&channels[0], &channels[1]};
    // A worker case needs one running thread although it passes 0 channels. In the host cases the
    // count also picks the wait: 1 goes through Send, 2 through WaitAnyReply.
    for (int k = 0; k < (on_main ? waiting_channels : 1); ++k) channels[k].StartThread(&silent);
    // Off the host thread, the worker fails as it first waits for a command.
    if (!on_main) WaitForSingleObject(channels[0].thread, INFINITE);
    else if (waiting_channels == 1) channels[0].Send(RunProc, nullptr);
    else WaitAnyReply(list, waiting_channels, INFINITE);
    support::LeaveChildCase();
}
CHILD_CASE(HostAddressWaitFails) { FailingWait(Blocking::Address, true, 1); }
CHILD_CASE(HostAddressWaitForAnyFails) { FailingWait(Blocking::Address, true, 2); }
CHILD_CASE(WorkerAddressWaitFails) { FailingWait(Blocking::Address, false, 0); }
CHILD_CASE(HostEventWaitFails) { FailingWait(Blocking::Events, true, 1); }
CHILD_CASE(HostEventWaitForAnyFails) { FailingWait(Blocking::Events, true, 2); }
CHILD_CASE(WorkerEventWaitFails) { FailingWait(Blocking::Events, false, 0); }

TEST(ThreadChannel, FailedWaitEndsTheProcessWith2085) {
    for (const char* child : {"HostAddressWaitFails", "HostAddressWaitForAnyFails", "WorkerAddressWaitFails",
                              "HostEventWaitFails", "HostEventWaitForAnyFails", "WorkerEventWaitFails"}) {
        const auto outcome = support::RunChildCase(child);
        EXPECT_EQ(outcome.exit_code, 0u) << child;
        // The same code is expected from all six, whichever side waited and by whichever means.
        EXPECT_NE(outcome.message.text.find("[ 004 - 2085 ]"), std::string::npos)
            << child << ": " << outcome.message.text;
    }
}

// Without a choice of its own, the first channel takes WaitOnAddress where
// the system has it, and spins.
CHILD_CASE(FirstChannelChoosesTheWaits) {
    // A child process is needed because the default is chosen by the first channel of a process,
    // and the other tests choose for themselves. UseChannelWaits is left out here on purpose of
    // the case: calling it would make the choice.
    support::EnterChildCase();
    static ThreadChannel channel;
    static CommandLog log;
    log.channel = &channel;
    channel.StartThread(&log);
    EXPECT_EQ(channel_waits.blocking, SystemHasWaitOnAddress() ? Blocking::Address : Blocking::Events);
    EXPECT_TRUE(channel_waits.spin);
    channel.Send(RunInit, nullptr);
    EXPECT_EQ(channel.reply_code, RunInit);
    support::LeaveChildCase();
}

TEST(ChannelWaits, FirstChannelChoosesAddressWaitsWhereTheSystemHasThem) {
    const auto outcome = support::RunChildCase("FirstChannelChoosesTheWaits");
    EXPECT_EQ(outcome.exit_code, support::kChildFinished) << outcome.message.text;
}

TEST(Worker, MisuseEndsTheProcessWithItsCode) {
    const struct {
        const char* child;
        int code;
    } cases[] = {
        {"FrameReadyToIdleWorker", 1855},     {"UnknownCommand", 1878},
        {"RunProcWhileWaitingForAFrame", 1888}, {"StopWhileWaitingForAFrame", 1888},
    };
    for (const auto& c : cases) {
        const auto outcome = support::RunChildCase(c.child);
        EXPECT_EQ(outcome.exit_code, 0u) << c.child;
        // The code is matched as it stands in the message, for example [ 004 - 1855 ] for
        // FrameReadyToIdleWorker, so that a process ended by some other check does not pass.
        EXPECT_NE(outcome.message.text.find("[ 004 - " + std::to_string(c.code) + " ]"), std::string::npos)
            << c.child << ": " << outcome.message.text;
    }
}

}  // namespace
