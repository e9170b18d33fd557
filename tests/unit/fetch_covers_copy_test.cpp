// The answer's copy goes to worker 0 only while fetches ahead last as long
// as it does on the host thread.
#include <gtest/gtest.h>

#include <vector>

#include "scheduler/ahead/fetch_covers_copy.h"

namespace {

using tandrel::FetchCoversCopy;

struct Case {
    const char* name;
    std::vector<int64_t> fetches;
    std::vector<int64_t> copies;
    bool covers;
};

const Case kCases[] = {
    {"NothingKnown", {}, {}, true},
    {"NoCopyMadeHereYet", {5}, {}, true},
    {"OnlyACopyKnown", {}, {300}, true},
    {"FetchesThatRender", {2800, 3000, 2900}, {300}, true},
    {"FetchesAsLongAsTheCopy", {300}, {300}, true},
    {"FramesHandedOutAtOnce", {1, 2, 1}, {300}, false},
    // A host that began to render: a few fetches change its mind, one does not.
    {"OneRenderAfterInstantFetches", {1, 1, 1, 1, 3000}, {1000}, false},
    {"RendersAfterInstantFetches", {1, 1, 1, 1, 3000, 3000, 3000}, {1000}, true},
    {"CopiesGrowLongerThanTheFetches", {500}, {100, 900, 900, 900, 900}, false},
};

class FetchCoversCopyCases : public ::testing::TestWithParam<Case> {};

TEST_P(FetchCoversCopyCases, SaysWhetherTheFetchHidesTheCopy) {
    const Case& c = GetParam();
    FetchCoversCopy covers;
    for (int64_t ticks : c.fetches) covers.Fetched(ticks);
    for (int64_t ticks : c.copies) covers.Copied(ticks);
    EXPECT_EQ(covers.Covers(), c.covers);
}

INSTANTIATE_TEST_SUITE_P(Times, FetchCoversCopyCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
