// A data-parallel map with an order-preserving collect: results[i] = fn(i) for
// every i below n, computed on a fixed set of worker threads that each take
// the next index from a shared counter. Nothing but the results is kept, and
// no item is started before a worker is free for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace brimvale {

// One worker per logical processor (at least one).
unsigned default_worker_count();

// fn(i) must be safe to call concurrently for distinct i; it must not throw.
// R must be default-constructible and movable. workers == 0 means the default.
template <typename R, typename Fn>
std::vector<R> parallel_map(std::size_t n, Fn&& fn, unsigned workers = 0) {
  std::vector<R> results(n);
  if (n == 0) return results;
  if (workers == 0) workers = default_worker_count();
  if (workers > n) workers = static_cast<unsigned>(n);

  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      results[i] = fn(i);
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (unsigned t = 1; t < workers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (...) {
      break;  // fewer threads than asked for: the ones running take up the slack
    }
  }
  work();  // the calling thread is one of the workers
  for (auto& t : threads) t.join();
  return results;
}

}  // namespace brimvale
