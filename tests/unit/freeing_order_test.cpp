// Which busy copy frees first: the earliest begun, ties in the copies' order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scheduler/ahead/freeing_order.h"

namespace {

using tandrel::FreeingOrder;

struct OrderCase {
    std::vector<long long> began;  // copy 1 on
    int copies;
    std::vector<int> order;
};

std::string Show(const std::vector<int>& order) {
    std::string text;
    for (int k : order) text += std::to_string(k) + " ";
    return text;
}

TEST(FreeingOrder, EarliestBegunFirst) {
    const OrderCase cases[] = {
        {{30, 10, 20}, 3, {2, 3, 1}},
        {{10, 20, 30}, 3, {1, 2, 3}},
        {{30, 20, 10}, 3, {3, 2, 1}},
        {{5, 5, 1}, 3, {3, 1, 2}},        // ties keep the copies' order
        {{30, 10, 20}, 2, {2, 1}},        // only the copies the plan uses
        {{0, 0, 0, 0, 0, 0, 0}, 7, {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const OrderCase& c : cases) {
        FreeingOrder freeing;
        for (std::size_t i = 0; i < c.began.size(); ++i) freeing.Began(static_cast<int>(i) + 1, c.began[i]);
        int order[tandrel::MAX_WORKERS] = {};
        const int count = freeing.Order(c.copies, order);
        const std::vector<int> found(order, order + count);
        EXPECT_EQ(found, c.order) << Show(found);
    }
}

}  // namespace
