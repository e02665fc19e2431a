// Tests of a host that calls the libraries from several threads of its own.
#pragma once

#include <exception>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

namespace testing_support {

// The numbers of host threads the tests take, besides one.
inline constexpr int kHostThreads[] = {2, 8};

// Runs body(t) for t = 0 .. n - 1, each on a thread of its own, and waits
// for them all. No body starts before every thread is up, so that they
// overlap as much as the system lets them; what the tests check does not
// depend on how they are scheduled. An exception that a body lets out is
// rethrown here (the lowest thread's).
inline void on_host_threads(int n, const std::function<void(int)>& body) {
  std::latch start(n);
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(n));
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(n));
  std::exception_ptr not_started;
  for (int t = 0; t < n; ++t) {
    try {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        try {
          body(t);
        } catch (...) {
          errors[static_cast<std::size_t>(t)] = std::current_exception();
        }
      });
    } catch (...) {
      not_started = std::current_exception();  // the threads started go on, and fail the test here
      start.count_down(n - t);
      break;
    }
  }
  for (std::thread& th : threads) th.join();
  if (not_started) std::rethrow_exception(not_started);
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace testing_support
