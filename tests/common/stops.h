// In-process tests of stops: while a call runs, a stop throws core::Stopped
// instead of ending the process, and standard error is captured, so a test
// can check the status and the exact text of a stop without a child process.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/stop.h"

namespace testing_support {

// How a call ended.
struct Ending {
  std::optional<int> status;  // the status of its stop; empty if it returned
  std::string err;            // what it wrote to standard error
  std::string message;        // the message its stop carried (core::Stopped::what())
};

// Runs `call` with the throwing stop handler installed and standard error
// captured. Only one capture of standard error may be active at a time.
// Not a template: compiled once per test file, not once per call.
inline Ending run_to_stop(const std::function<void()>& call) {
  core::ScopedStopHandler guard(core::throw_stop);
  Ending e;
  testing::internal::CaptureStderr();
  try {
    call();
  } catch (const core::Stopped& s) {
    e.status = s.status;
    e.message = s.what();
  } catch (...) {
    testing::internal::GetCapturedStderr();
    throw;
  }
  e.err = testing::internal::GetCapturedStderr();
  return e;
}

// Whether `e` is a stop with `status` that wrote exactly `err` to standard
// error; the failure message shows what happened instead.
inline testing::AssertionResult stopped_with(const Ending& e, int status, std::string_view err) {
  if (!e.status) {
    return testing::AssertionFailure() << "the call returned without stopping; standard error: "
                                       << testing::PrintToString(e.err);
  }
  if (*e.status != status || e.err != err) {
    return testing::AssertionFailure() << "stopped with status " << *e.status << " (expected " << status
                                       << ")\n  standard error: " << testing::PrintToString(e.err)
                                       << "\n  expected:       " << testing::PrintToString(std::string(err));
  }
  return testing::AssertionSuccess();
}

// `call` stops with `status` after writing exactly `err` to standard error:
//   EXPECT_TRUE(stops([&] { terp1(x, y, 3, 0.5, y0); }, 1, "STOP TERP-1\n"));
inline testing::AssertionResult stops(const std::function<void()>& call, int status, std::string_view err) {
  return stopped_with(run_to_stop(call), status, err);
}

}  // namespace testing_support
