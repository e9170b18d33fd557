// A host that keeps fewer frames than it is asked to, and says so, is asked
// for fewer until it agrees: it then keeps the most it can, the target hears
// what it would have heard alone, and a refused count is not searched again
// at every frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/reserve_negotiation.h"
#include "support/child_process.h"

namespace {

using namespace tandrel;

// A host that keeps at most `limit` frames, answering as it keeps.
int32_t limit = 0;
int32_t kept = 0;
std::vector<int32_t> asked;
constexpr Bool32 kHostsYes = 0x2A;  // any non-zero word is yes

Bool32 __cdecl LimitedHost(FilterTable*, int32_t, int32_t, int32_t count, Word) {
    asked.push_back(count);
    if (count > limit) return kFalse;
    kept = count;
    return kHostsYes;
}

std::string Text(const std::vector<int32_t>& counts) {
    std::string text;
    for (int32_t count : counts) text += std::to_string(count) + " ";
    return text;
}

// One session, in order: the state a refusal leaves is part of what is tested.
struct Step {
    const char* what;
    int32_t limit, want, floor;
    Bool32 answer;         // what the caller hears
    int32_t host_keeps;    // what HostKeeps() says after
    int32_t kept;          // what the host keeps after (the count it agreed to last)
    int most_calls;        // the host is asked at most this often
    int32_t lowest_asked;  // nothing below it is asked
    bool refuses_floor;    // HostRefuses(floor) after: a worker's target hears FALSE
};

const Step kSession[] = {
    {"within the limit: one call", 20, 17, 3, kHostsYes, 17, 17, 1, 17, false},
    // Images in use may need what it agreed to before: nothing below is asked.
    {"a larger want over the limit: searched from what it agreed to", 25, 30, 3, kHostsYes, 25, 25, 6, 17, false},
    {"a smaller limit: the most it keeps", 10, 17, 3, kHostsYes, 10, 10, 6, 3, false},
    {"the same want again: straight to what it agreed to", 10, 17, 3, kHostsYes, 10, 10, 1, 10, false},
    {"the limit fell: searched again", 5, 17, 3, kHostsYes, 5, 5, 8, 3, false},
    {"a new want within the limit", 5, 4, 3, kHostsYes, 4, 4, 1, 4, false},
    {"not even the floor: the host hears the floor last", 2, 17, 3, kFalse, 0, 4, 7, 3, true},
    {"still not: only the floor is asked again", 2, 17, 3, kFalse, 0, 4, 1, 3, true},
    {"the host recovers", 40, 33, 3, kHostsYes, 33, 33, 1, 33, false},
};

CHILD_CASE(ReserveNegotiationSession) {
    support::EnterChildCase();
    kept = 0;
    for (const Step& step : kSession) {
        SCOPED_TRACE(step.what);
        limit = step.limit;
        asked.clear();
        const Bool32 answer = NegotiateReserve(&LimitedHost, nullptr, 64, 16, step.want, step.floor, 0);
        EXPECT_EQ(answer, step.answer) << "asked " << Text(asked);
        EXPECT_EQ(HostKeeps(), step.host_keeps) << "asked " << Text(asked);
        EXPECT_EQ(kept, step.kept) << "asked " << Text(asked);
        EXPECT_LE(static_cast<int>(asked.size()), step.most_calls) << "asked " << Text(asked);
        ASSERT_FALSE(asked.empty());
        for (int32_t count : asked) EXPECT_GE(count, step.lowest_asked) << "asked " << Text(asked);
        EXPECT_EQ(HostRefuses(step.floor), step.refuses_floor) << "asked " << Text(asked);
        EXPECT_FALSE(HostRefuses(1) && step.host_keeps >= 1);
        if (step.answer == kFalse) EXPECT_EQ(asked.back(), step.floor) << "asked " << Text(asked);
    }
    support::LeaveChildCase();
}

TEST(ReserveNegotiation, KeepsTheMostTheHostAgreesToAndForwardsItsAnswer) {
    EXPECT_EQ(support::RunChildCase("ReserveNegotiationSession").exit_code, support::kChildFinished);
}

// A host that, refused a count, lets go of what it kept before and keeps
// only its default: it keeps a count only while the last it heard is one it
// agreed to.
constexpr int32_t kDefaultKept = 1;
Bool32 __cdecl ForgetfulHost(FilterTable*, int32_t, int32_t, int32_t count, Word) {
    asked.push_back(count);
    if (count > limit) {
        kept = kDefaultKept;
        return kFalse;
    }
    kept = count;
    return kHostsYes;
}

struct Forgetful {
    const char* what;
    int32_t limit, want, floor;
};

const Forgetful kForgetful[] = {
    {"searched down from a refused want", 9, 17, 3},
    {"the same want again", 9, 17, 3},
    {"the limit fell", 6, 17, 3},
    {"a want the host agrees to", 40, 33, 3},
    {"refused again after agreeing", 12, 33, 3},
};

CHILD_CASE(ForgetfulHostKeepsWhatItAgreedToLast) {
    support::EnterChildCase();
    kept = kDefaultKept;
    for (const Forgetful& step : kForgetful) {
        SCOPED_TRACE(step.what);
        limit = step.limit;
        asked.clear();
        const Bool32 answer = NegotiateReserve(&ForgetfulHost, nullptr, 64, 16, step.want, step.floor, 0);
        EXPECT_EQ(answer, kHostsYes) << "asked " << Text(asked);
        // What the host is left keeping is what Tandrel counts on.
        EXPECT_EQ(kept, HostKeeps()) << "asked " << Text(asked);
        EXPECT_EQ(kept, step.limit < step.want ? step.limit : step.want) << "asked " << Text(asked);
        EXPECT_EQ(asked.back(), kept) << "the host's last word is the count it keeps: asked " << Text(asked);
    }
    support::LeaveChildCase();
}

TEST(ReserveNegotiation, AHostThatForgetsOnARefusalIsLeftKeepingTheMostItAgreesTo) {
    EXPECT_EQ(support::RunChildCase("ForgetfulHostKeepsWhatItAgreedToLast").exit_code, support::kChildFinished);
}

// The host keeps a few frames unasked; the filter alone, never asking, has
// them kept. Asked for fewer, the host would keep fewer: it is never asked
// for fewer than that, nor than the filter asked for, unless it refuses.
struct Unasked {
    const char* what;
    int32_t limit, want, floor;
    int32_t kept;
};

const Unasked kUnasked[] = {
    {"a want below the host's own", 1000, 2, 0, kKeptUnasked},
    {"a want of one", 1000, 1, 1, kKeptUnasked},
    {"the filter asks for more than the want", 1000, 3, 6, 6},
    {"a host that keeps fewer, and says so", 2, 3, 0, 2},
};

CHILD_CASE(NeverAskedBelowWhatTheHostKeepsUnasked) {
    support::EnterChildCase();
    for (const Unasked& step : kUnasked) {
        SCOPED_TRACE(step.what);
        limit = step.limit;
        asked.clear();
        NegotiateReserve(&LimitedHost, nullptr, 64, 16, step.want, step.floor, 0);
        EXPECT_EQ(kept, step.kept) << "asked " << Text(asked);
        EXPECT_EQ(HostKeeps(), step.kept) << "asked " << Text(asked);
    }
    support::LeaveChildCase();
}

TEST(ReserveNegotiation, NeverAsksBelowWhatTheHostKeepsUnaskedNorBelowTheFiltersOwn) {
    EXPECT_EQ(support::RunChildCase("NeverAskedBelowWhatTheHostKeepsUnasked").exit_code, support::kChildFinished);
}

}  // namespace
