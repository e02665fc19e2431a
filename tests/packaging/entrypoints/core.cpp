// core/memory.h, onebased.h, parallel.h, stop.h, text.h.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/onebased.h"
#include "core/parallel.h"
#include "core/stop.h"
#include "core/text.h"
#include "entrypoints.h"

namespace entrypoints {

namespace {

// Passes the status to throw_stop, so a stop becomes an exception that stop_status can catch
// instead of ending this program.
void stop_handler_that_throws(int status) { core::throw_stop(status); }

}  // namespace

// Calls the core entry points once each and checks a visible result where there is one. The stop
// part replaces the stop handler and restores it before the output calls at the end.
void core_calls() {
  // memory.h
  const std::optional<std::uint64_t> left = core::available_memory();
  // available_memory may be empty. When it holds a value, the value must be above zero.
  check(!left || *left > 0, "available_memory");
  check(core::fits_in_memory(1, 8), "fits_in_memory");
  // With no group paths and a directory that does not exist, no amount is found.
  check(!core::cgroup_memory_left("", "", "/nonexistent"), "cgroup_memory_left without groups");
  std::vector<char> page(4096);
  core::advise_huge_pages(page.data(), page.size());

  // onebased.h: the views and arrays, and the allocator on a large array
  // (huge pages) and a small one.
  core::Array1<double> a(3, 1.5);
  a(2) = 2.5;
  const core::Array1<double>& ca = a;
  check(a.size() == 3 && ca(2) == 2.5 && ca.data() == a.data(), "Array1");
  core::Span1<double> v = a.view();
  core::Span1<const double> cv = ca.view();
  check(v.sub(2, 2)(1) == 2.5 && cv.size() == 3 && v.data() == a.data(), "Span1");
  std::vector<int> iv = {4, 5, 6};
  core::Span1<int> from_vector(iv);
  core::Span1<int> raw(iv.data(), 2);
  check(from_vector(3) == 6 && raw.size() == 2, "Span1 of a container");
  // 1 << 19 doubles are 524288 * 8 bytes = 4 MiB. Indices are one-based, so 1 << 19 is the last
  // element.
  core::Array1<double> big(1 << 19, core::uninitialized);  // 4 MiB
  big(1 << 19) = 7;
  check(big(1 << 19) == 7, "Array1 left unset, on huge pages");
  core::Array1<std::string> texts(2);
  check(texts(1).empty(), "Array1 of classes");
  core::DefaultInitAllocator<float> alloc;
  // Built from the float allocator through its rebinding constructor.
  core::DefaultInitAllocator<double> rebound(alloc);
  double* p = rebound.allocate(4);
  rebound.construct(p);
  rebound.construct(p + 1, 3.0);
  check(p[1] == 3.0, "DefaultInitAllocator");
  rebound.deallocate(p, 4);

  // parallel.h: the points in order whatever the threads.
  check(core::thread_count(3) == 3 && core::thread_count(0) >= 1, "thread_count");
  std::array<int, 12> done{};
  std::atomic<int> announced{0};
  // Covers points 1 to 12. Point 12 writes 144 into done[11], and each of the 12 points is
  // announced once.
  core::run_points(
      1, 12, 3, [&](int) { ++announced; }, [&](int i) { done[static_cast<std::size_t>(i - 1)] = i * i; }, 2);
  check(done[11] == 144 && announced == 12, "run_points");
  int calls = 0;
  auto count = [&calls](int k) { calls += k; };
  core::FunctionRef<void(int)> ref(count);
  ref(2);
  check(calls == 2, "FunctionRef");

  // stop.h: every stop through the handler, which throws here.
  check(core::kExitOk == 0 && core::kExitDetected == 1 && core::kExitFileLayer == 2 && core::kExitRegions == 6,
        "exit statuses");
  // The previous handler is kept so that 659 can put it back. Stops after that point no longer go
  // through this handler.
  const core::StopHandler before = core::set_stop_handler(stop_handler_that_throws);
  check(stop_status([] { core::stop(4); }) == 4, "stop");
  core::set_stop_handler(before);
  {
    core::ScopedStopHandler scoped(core::throw_stop);
    check(stop_status([] { core::stop_out(" entrypoints: stop_out"); }) == 1, "stop_out");
    check(stop_status([] { core::stop_err(" entrypoints: stop_err"); }) == 1, "stop_err");
    check(stop_status([] { core::throw_stop(3); }) == 3, "throw_stop");
    // A stop's message: the lines noted for it, and a request ended
    // without a stop.
    core::note_stop_line(" entrypoints: a line of the message");
    // The noted line was passed with a leading blank, but what() returns it without that blank.
    try {
      core::stop(5);
    } catch (const core::Stopped& s) {
      check(s.status == 5 && std::string(s.what()) == "entrypoints: a line of the message", "note_stop_line");
    }
    // Within one request, the first call answers true and the next answers false. end_request
    // starts a new request, so 677 sees true again.
    check(core::first_message_of_request() && !core::first_message_of_request(), "first_message_of_request");
    core::note_stop_line(" entrypoints: dropped");
    // Clears the noted line, so it does not reach the message of a later stop.
    core::drop_stop_lines();
    core::end_request();
    check(core::first_message_of_request(), "end_request");
    core::end_request();
    const core::Stopped made(7, "made");
    check(made.status == 7 && std::string(made.what()) == "made", "Stopped");
  }
  core::out_line(" entrypoints: out_line");
  core::err_line(" entrypoints: err_line");
  core::check_stdout();
  core::refuse_uncaught_out_of_memory(2, "entrypoints: the memory ran out.");
  // exit_stop ends main.

  // text.h
  check(core::trim_left("  a ") == "a " && core::trim_right(" a  ") == " a" && core::trimmed("  a  ") == "a",
        "trims");
  // The leading blanks are dropped and the text comes back upper-cased, "  ab c" with 4 giving "AB
  // C".
  check(core::keyword("  ab c", 4) == "AB C" && core::keyword("rewind") == "REWIND", "keyword");
}

}  // namespace entrypoints
