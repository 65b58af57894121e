/*
 * Checks that cache nodes share one global byte budget: leaves added to any node count against it,
 * and when it is exceeded the least recently used leaves go first, whichever node holds them.
 * BudgetScope sets the budget for one test and puts the previous value back when the test ends.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vx/cachenode.h"

namespace {

struct Node : VxRefCnt, VxAbstractCacheNode {
    std::recursive_mutex m;
    Node() : VxAbstractCacheNode(m) {}
    VxRefCnt* asRefCnt() override { return this; }
};

struct BudgetScope {
    explicit BudgetScope(size_t b) : saved(VxAbstractCacheNode::budget()) { VxAbstractCacheNode::setBudget(b); }
    ~BudgetScope() { VxAbstractCacheNode::setBudget(saved); }
    size_t saved;
};

VxRef<VxRefCnt> leaf() { return VxRef<VxRefCnt>(new VxRefCnt); }

TEST(CacheNode, LeastRecentlyUsedLeavesOfAnyNodeGoFirstWithinTheBudget) {
    // Three 100-byte leaves fill 300 exactly, so any fourth one evicts another.
    BudgetScope budget(300);
    Node a, b;
    a.gcAdd(1, leaf(), 100);
    b.gcAdd(1, leaf(), 100);
    a.gcAdd(2, leaf(), 100);
    EXPECT_TRUE(a.gcGet(1));  // a:1 is now the most recent
    b.gcAdd(2, leaf(), 100);  // evicts b:1, the least recently used
    EXPECT_FALSE(b.gcGet(1));
    EXPECT_TRUE(a.gcGet(1) && a.gcGet(2) && b.gcGet(2));
    EXPECT_EQ(VxAbstractCacheNode::bytesInUse(), 300u);

    a.gcAdd(2, leaf(), 50);  // replaces, does not add up
    // a now holds 100 bytes for key 1 plus 50 for key 2.
    EXPECT_EQ(a.gcSize(), 150u);
    a.gcClear();
    EXPECT_TRUE(a.gcEmpty());
    EXPECT_EQ(b.gcCount(), 1u);

    b.gcAdd(9, leaf(), 1000);  // larger than the budget: kept alone, everything else goes
    EXPECT_TRUE(b.gcGet(9));
    EXPECT_FALSE(b.gcGet(2));
}

TEST(CacheNode, NodesUsedFromSeveralThreadsStayWithinTheBudget) {
    // Room for ten 64-byte leaves while each thread cycles through 50 keys, so eviction and clears
    // run concurrently on shared nodes.
    BudgetScope budget(64 * 10);
    Node nodes[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            Node& n = nodes[t % 2];
            for (uint64_t k = 0; k < 2000; ++k) {
                n.gcGeneration(static_cast<uint32_t>(k));
                if (!n.gcGet(k % 50)) n.gcAdd(k % 50, leaf(), 64);
                if (k % 500 == 0) n.gcClear();
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_LE(VxAbstractCacheNode::bytesInUse(), 64u * 10);
}

}  // namespace
