/*
 * Checks that parallel_map keeps results in index order, calls fn once per index, never runs more
 * items at once than it has workers, and handles zero items and more workers than items.
 */
#include "base/work_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace brimvale {
namespace {

TEST(ParallelMap, KeepsIndexOrderAndRunsEachItemOnce) {
  for (unsigned workers : {1u, 3u, 8u}) {
    const std::size_t n = 1000;
    // One counter per index shows any item that was run twice or skipped.
    std::vector<std::atomic<int>> calls(n);
    auto out = parallel_map<std::string>(
        n,
        [&](std::size_t i) {
          calls[i].fetch_add(1);
          // Uneven work so that items finish out of order.
          if (i % 7 == 0) std::this_thread::yield();
          return std::to_string(i);
        },
        workers);
    ASSERT_EQ(out.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(out[i], std::to_string(i)) << "workers=" << workers;
      EXPECT_EQ(calls[i].load(), 1) << "item " << i;
    }
  }
}

TEST(ParallelMap, NeverHasMoreItemsInFlightThanWorkers) {
  std::atomic<int> in_flight{0}, peak{0};
  auto out = parallel_map<int>(
      400,
      [&](std::size_t i) {
        // Each call records how many calls are running at once; the compare-exchange loop raises
        // peak only while the new count is above it.
        int now = in_flight.fetch_add(1) + 1;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        in_flight.fetch_sub(1);
        return static_cast<int>(i);
      },
      3);
  EXPECT_EQ(out.back(), 399);
  // With three workers, at most three calls can overlap, and at least one call must have been
  // running.
  EXPECT_LE(peak.load(), 3);
  EXPECT_GE(peak.load(), 1);
}

TEST(ParallelMap, EmptyInputAndMoreWorkersThanItems) {
  EXPECT_TRUE(parallel_map<int>(
                  0, [](std::size_t) { return 1; }, 4)
                  .empty());
  auto out = parallel_map<int>(
      2, [](std::size_t i) { return static_cast<int>(i) + 10; }, 64);
  EXPECT_EQ(out, (std::vector<int>{10, 11}));
  EXPECT_GE(default_worker_count(), 1u);
}

}  // namespace
}  // namespace brimvale
