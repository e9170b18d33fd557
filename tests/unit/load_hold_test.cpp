// A busy worker's reference on the plug-in: taken by the host thread as its
// call returns, given back once, by whichever side comes second, and never
// kept by a worker at rest.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>

#include "pool/load_hold.h"

namespace {

using namespace tandrel;

// The references as the test counts them, in place of the module's.
std::atomic<LONG> taken{0};
std::atomic<LONG> given{0};
std::atomic<LONG> dropped{0};
std::atomic<bool> pool_refuses{false};
// Run inside a refused give-back: what the host thread does in that moment.
void (*as_the_pool_refuses)() = nullptr;

bool Take() {
    taken.fetch_add(1);
    return true;
}
bool GiveBack() {
    if (pool_refuses.load()) {
        if (as_the_pool_refuses != nullptr) as_the_pool_refuses();
        return false;
    }
    given.fetch_add(1);
    return true;
}
void Drop() { dropped.fetch_add(1); }

class LoadHoldTest : public ::testing::Test {
protected:
    void SetUp() override {
        taken = given = dropped = 0;
        pool_refuses = false;
        as_the_pool_refuses = nullptr;
        UseLoadHoldModule({&Take, &GiveBack, &Drop});
    }
    void TearDown() override {
        HostCallEnds();
        UseLoadHoldModule({});
    }
    static LONG Outstanding() { return taken.load() - given.load() - dropped.load(); }
};

struct Order {
    const char* name;
    bool busy_at_cover;  // the worker has not ended when the host thread covers
    bool ends;           // and ends afterwards
    LONG given_by_worker, dropped_by_host, outstanding;
};
const Order kOrders[] = {
    {"AtRestAtTheCover", false, false, 0, 0, 0},
    {"BusyThenEnds", true, true, 1, 0, 0},
    {"BusyAndStillBusy", true, false, 0, 0, 1},
};

TEST_F(LoadHoldTest, EachOrderGivesEveryReferenceBackOnce) {
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.name);
        SetUp();
        LoadHold hold;
        hold.MarkBusy();
        if (!o.busy_at_cover) hold.EndBusy();
        EXPECT_EQ(hold.Cover(), o.busy_at_cover);
        if (o.busy_at_cover) EXPECT_TRUE(hold.Held());
        // A second call's cover finds the reference it already has.
        EXPECT_EQ(hold.Cover(), o.busy_at_cover);
        if (o.ends) hold.EndBusy();
        EXPECT_EQ(given.load(), o.given_by_worker);
        EXPECT_EQ(dropped.load(), o.dropped_by_host);
        EXPECT_EQ(Outstanding(), o.outstanding);
        EXPECT_EQ(hold.Held(), o.outstanding != 0);
    }
}

// Within a proc call a worker that ends leaves its reference to the host
// thread: kept with no call of the system's for the command handed next,
// given back by the host thread if none came.
TEST_F(LoadHoldTest, AWorkerEndingWithinACallLeavesItsReferenceToTheHostThread) {
    for (bool handed_again : {true, false}) {
        SCOPED_TRACE(handed_again ? "HandedAnotherCommand" : "LeftAtRest");
        SetUp();
        LoadHold hold;
        hold.MarkBusy();
        ASSERT_TRUE(hold.Cover());
        HostCallBegins();
        hold.EndBusy();
        EXPECT_TRUE(hold.Held());
        EXPECT_EQ(given.load(), 0);
        if (handed_again) hold.MarkBusy();
        HostCallEnds();
        EXPECT_EQ(hold.Cover(), handed_again);
        EXPECT_EQ(taken.load(), 1) << "no second reference";
        EXPECT_EQ(dropped.load(), handed_again ? 0 : 1);
        if (handed_again) hold.EndBusy();
        EXPECT_EQ(given.load(), handed_again ? 1 : 0);
        EXPECT_EQ(Outstanding(), 0);
        EXPECT_FALSE(hold.Held());
    }
}

TEST_F(LoadHoldTest, AStoppedWorkersReferenceIsGivenBackByTheHostThread) {
    LoadHold hold;
    hold.MarkBusy();
    ASSERT_TRUE(hold.Cover());
    HostCallBegins();
    hold.EndBusy();
    hold.GiveBackAtRest();
    EXPECT_FALSE(hold.Held());
    EXPECT_EQ(dropped.load(), 1);
    EXPECT_EQ(Outstanding(), 0);
}

// The pool refused the give-back: the worker keeps it at rest, and the host
// thread gives it back at its next call.
TEST_F(LoadHoldTest, AReferenceThePoolRefusedIsGivenBackAtTheNextCall) {
    LoadHold hold;
    hold.MarkBusy();
    ASSERT_TRUE(hold.Cover());
    pool_refuses = true;
    hold.EndBusy();
    EXPECT_TRUE(hold.Held());
    EXPECT_EQ(Outstanding(), 1);
    EXPECT_FALSE(hold.Cover());
    EXPECT_FALSE(hold.Held());
    EXPECT_EQ(dropped.load(), 1);
    EXPECT_EQ(Outstanding(), 0);
}

// The pool refuses a give-back while the host thread hands the worker a
// command and covers it: the worker then has two references, and both go
// back, none twice.
LoadHold* refusing_hold = nullptr;
void HostCoversAgain() {
    refusing_hold->MarkBusy();
    EXPECT_TRUE(refusing_hold->Cover());
}

TEST_F(LoadHoldTest, ACoverAsThePoolRefusesKeepsBothReferences) {
    LoadHold hold;
    hold.MarkBusy();
    ASSERT_TRUE(hold.Cover());
    pool_refuses = true;
    refusing_hold = &hold;
    as_the_pool_refuses = &HostCoversAgain;
    hold.EndBusy();
    as_the_pool_refuses = nullptr;
    EXPECT_EQ(taken.load(), 2);
    EXPECT_EQ(Outstanding(), 2);
    pool_refuses = false;
    hold.EndBusy();
    EXPECT_FALSE(hold.Cover());
    EXPECT_FALSE(hold.Held());
    EXPECT_EQ(Outstanding(), 0) << "taken=" << taken.load() << " given=" << given.load()
                                << " dropped=" << dropped.load();
}

// The worker ends while the host thread covers, in every interleaving the
// machine gives: afterwards no reference is left with a worker at rest, and
// none was given back twice.
struct Round {
    LoadHold* hold;
    HANDLE start;
    int spins;
};

DWORD WINAPI EndAfterSpins(void* data) {
    auto* round = static_cast<Round*>(data);
    WaitForSingleObject(round->start, INFINITE);
    for (volatile int i = 0; i < round->spins; ++i) {
    }
    round->hold->EndBusy();
    return 0;
}

// Begun outside a call, or within one whose end the host thread reaches as
// the worker ends.
class LoadHoldRace : public LoadHoldTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LoadHoldRace, AnEndRacingTheCoverLeavesNothingHeld) {
    const bool within_call = GetParam();
    constexpr int kRounds = 3000;
    int covered = 0;
    for (int r = 0; r < kRounds; ++r) {
        LoadHold hold;
        hold.MarkBusy();
        if (within_call) {
            ASSERT_TRUE(hold.Cover());
            HostCallBegins();
        }
        HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Round round{&hold, start, (r * 37) % 400};
        HANDLE thread = CreateThread(nullptr, 0, &EndAfterSpins, &round, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        SetEvent(start);
        if (within_call) HostCallEnds();
        if (hold.Cover()) ++covered;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(start);
        ASSERT_FALSE(hold.Held()) << "round " << r;
        ASSERT_EQ(Outstanding(), 0) << "round " << r << " taken=" << taken.load() << " given=" << given.load()
                                    << " dropped=" << dropped.load();
    }
    RecordProperty("covered", covered);
}

// The pool refuses the worker's give-back while the host thread, at any
// moment of it, hands the worker another command and covers it; the second
// command's end and the host's next call then give every reference back.
TEST_F(LoadHoldTest, ARefusalRacingACoverLeavesNothingHeld) {
    constexpr int kRounds = 3000;
    for (int r = 0; r < kRounds; ++r) {
        LoadHold hold;
        hold.MarkBusy();
        ASSERT_TRUE(hold.Cover());
        pool_refuses = true;
        HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Round round{&hold, start, (r * 37) % 400};
        HANDLE thread = CreateThread(nullptr, 0, &EndAfterSpins, &round, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        SetEvent(start);
        for (volatile int i = 0; i < (r * 53) % 400; ++i) {
        }
        hold.MarkBusy();
        hold.Cover();
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(start);
        pool_refuses = false;
        hold.EndBusy();
        hold.Cover();
        ASSERT_FALSE(hold.Held()) << "round " << r;
        ASSERT_EQ(Outstanding(), 0) << "round " << r << " taken=" << taken.load() << " given=" << given.load()
                                    << " dropped=" << dropped.load();
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, LoadHoldRace, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "WithinACall" : "OutsideACall"); });

}  // namespace
