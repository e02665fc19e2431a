#include "core/parallel.h"

#include <sched.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/held.h"
#include "core/stop.h"

namespace core {

int thread_count(int nthreads) {
  if (nthreads > 0) return nthreads;
  // The cores this process may run on, which can be fewer than the
  // machine's (a container, taskset).
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(std::min<unsigned>(hw, 1024));
}

namespace {

// The helper threads of one call, joined when it ends.
class JoinedThreads : public std::vector<std::thread> {
 public:
  JoinedThreads() = default;
  JoinedThreads(const JoinedThreads&) = delete;
  JoinedThreads& operator=(const JoinedThreads&) = delete;
  ~JoinedThreads() {
    for (std::thread& t : *this) t.join();
  }
};

// What the threads share, all touched only under the lock.
struct Shared {
  int next;
  int last;
  int chunk;
  bool halted = false;
  std::mutex mutex;
  // Every point before `frontier` has finished without a stop, and its
  // lines and the announcement of `frontier` are out.
  int frontier;
  std::map<int, detail::HeldLines> done;  // lines of points finished past the frontier, by index
  detail::HeldLines failed_lines;         // lines of the earliest point that stopped or threw
  int stop_index = INT_MAX;               // earliest point that stopped
  int stop_status = 0;
  std::string stop_message;               // and what it stopped with
  std::exception_ptr error;  // earliest other exception
  int error_index = INT_MAX;
  // Where the caller's own lines go: the lines held for an outer loop's
  // point, or (null) the streams.
  detail::HeldLines* sink;
};

// Writes, in point order, the lines of the points finished at the frontier
// and the announcement of each point the frontier reaches, so that the text
// is the one a single thread would write, and an announcement never comes
// before a stop of an earlier point. Called under the lock.
void advance(Shared& s, FunctionRef<void(int)> announce) {
  // The caller's sink while the lines go out, this thread's own again
  // however they end (a line held for an outer loop may fail to allocate).
  struct Redirect {
    detail::HeldLines* const saved = detail::held_lines();
    explicit Redirect(detail::HeldLines* to) { detail::held_lines() = to; }
    ~Redirect() { detail::held_lines() = saved; }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;
  } redirect(s.sink);
  for (auto it = s.done.begin(); it != s.done.end() && it->first == s.frontier; it = s.done.erase(it)) {
    for (const detail::HeldLine& l : it->second) l.to_stderr ? err_line(l.text) : out_line(l.text);
    if (++s.frontier <= s.last) announce(s.frontier);
  }
}

// The message of a stop, to carry back; memory that runs out costs the
// message, never the stop.
std::string message_of(const Stopped& st) noexcept {
  try {
    return st.what();
  } catch (...) {
    return {};
  }
}

void worker(Shared& s, FunctionRef<void(int)> announce, FunctionRef<void(int)> body) {
  detail::HeldLines lines;
  for (;;) {
    int from, to;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.halted || s.next > s.last) return;
      from = s.next;
      to = from + std::min(s.chunk, s.last - from);
      s.next = to + 1;
    }
    for (int i = from; i <= to; ++i) {
      lines.clear();
      detail::HeldLines* const outer = detail::held_lines();
      detail::held_lines() = &lines;
      std::optional<int> stopped;
      std::string message;
      std::exception_ptr error;
      try {
        body(i);
      } catch (const Stopped& st) {
        stopped = st.status;
        message = message_of(st);
      } catch (...) {
        error = std::current_exception();
      }
      detail::held_lines() = outer;
      std::lock_guard<std::mutex> lock(s.mutex);
      if (!stopped && !error) {
        // Keeping the lines and writing them out take memory too: a
        // failure there fails the point, so that nothing escapes the thread.
        try {
          s.done.emplace(i, std::move(lines));  // cleared before the next point
          advance(s, announce);
          continue;
        } catch (const Stopped& st) {
          stopped = st.status;
          message = message_of(st);
        } catch (...) {
          error = std::current_exception();
        }
      }
      s.halted = true;
      if (i < std::min(s.stop_index, s.error_index)) s.failed_lines = std::move(lines);
      if (stopped && i < s.stop_index) {
        s.stop_index = i;
        s.stop_status = *stopped;
        s.stop_message = std::move(message);
      }
      if (error && i < s.error_index) {
        s.error_index = i;
        s.error = error;
      }
      return;
    }
  }
}

}  // namespace

void run_points(int first, int last, int nthreads, FunctionRef<void(int)> announce,
                FunctionRef<void(int)> body, int chunk) {
  if (last < first) return;
  const long npoints = static_cast<long>(last) - first + 1;
  const int nt = static_cast<int>(std::min<long>(thread_count(nthreads), npoints));
  if (nt <= 1) {
    for (int i = first; i <= last; ++i) {
      announce(i);
      body(i);
    }
    return;
  }
  Shared s;
  s.next = first;
  s.last = last;
  s.chunk = std::max(chunk, 1);
  s.frontier = first;
  s.sink = detail::held_lines();
  announce(first);
  std::exception_ptr start_failure;
  {
    // The calling thread works too. A thread that the system cannot start
    // leaves its share to the others; memory that runs out on the way (the
    // thread's own record) fails the loop like memory that runs out in a
    // body: the threads started stop at their next point, and it is thrown.
    // The workers stop as the calling thread would: its handler, its
    // request. Made before the helpers, so that it outlives their joins.
    const detail::StopScope scope = detail::stop_scope();
    JoinedThreads helpers;
    try {
      helpers.reserve(static_cast<std::size_t>(nt - 1));
      for (int t = 1; t < nt; ++t) {
        try {
          helpers.emplace_back([&] {
            detail::adopt_stop_scope(scope);
            worker(s, announce, body);
            detail::release_stop_texts();
          });
        } catch (const std::system_error&) {
          break;
        }
      }
    } catch (...) {
      start_failure = std::current_exception();
      std::lock_guard<std::mutex> lock(s.mutex);
      s.halted = true;
    }
    if (!start_failure) worker(s, announce, body);
  }
  if (start_failure) std::rethrow_exception(start_failure);
  // Every point before the earliest failure has finished, so the frontier
  // stands at it: its lines come last.
  if (s.frontier > last) return;
  for (const detail::HeldLine& l : s.failed_lines) l.to_stderr ? err_line(l.text) : out_line(l.text);
  if (s.error_index < s.stop_index) std::rethrow_exception(s.error);
  detail::stop_with(s.stop_status, s.stop_message);
}

}  // namespace core
