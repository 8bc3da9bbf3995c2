// Running a blocking call (the system's name lookup) under a deadline: the
// call runs on a thread of its own, and the caller stops waiting for it at the
// deadline. A call that outlives the wait finishes on its own and drops its
// result; the caller has long moved on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace brimvale {

// fn() or nullopt when it had not returned by the deadline. When no thread can
// be had, fn runs on the caller's thread, unbounded.
template <typename T, typename Fn>
std::optional<T> call_before(std::chrono::steady_clock::time_point deadline, Fn fn) {
  struct State {
    std::mutex mu;
    std::condition_variable done;
    std::optional<T> result;
  };
  auto state = std::make_shared<State>();
  try {
    std::thread([state, fn]() mutable {
      T r = fn();
      {
        std::lock_guard<std::mutex> lock(state->mu);
        state->result.emplace(std::move(r));
      }
      state->done.notify_all();
    }).detach();
  } catch (...) {
    return fn();
  }
  std::unique_lock<std::mutex> lock(state->mu);
  if (!state->done.wait_until(lock, deadline, [&] { return state->result.has_value(); })) return std::nullopt;
  return std::move(state->result);
}

}  // namespace brimvale
