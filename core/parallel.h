// Independent points shared out among threads, with the stops and the text
// of the workers brought back to the calling thread in point order.
#pragma once

#include <type_traits>
#include <utility>

namespace core {

// A non-owning view of a callable, cheap to pass and to call.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f)  // NOLINT: implicit on purpose
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// The number of threads to use for `nthreads` (0 or less: one per core).
int thread_count(int nthreads);

// Runs body(i) for i = first .. last and writes the same text, in the same
// order, whatever the number of threads: announce(i) and the lines of
// body(i) come out as one thread running announce(i), body(i) in turn would
// write them. Indices are handed out in increasing order, `chunk` at a
// time. With one thread everything runs on the calling thread. On more,
// the lines a body writes are held, and announce(i) runs (one call at a
// time) once every point before i has finished without a stop, just after
// their lines are written: a progress line may lag the work, but never
// comes out past a stop. A stop inside a body ends the handing out; once
// the running bodies are done the calling thread writes the lines of the
// earliest stopped point and stops with its status. Other exceptions are
// rethrown there, std::bad_alloc among them: memory that runs out on any
// thread, also for the held lines or while the threads start, reaches the
// caller and never ends the process. A thread that the system cannot start
// (no memory for its stack, a limit on threads) leaves its share to the
// others.
void run_points(int first, int last, int nthreads, FunctionRef<void(int)> announce,
                FunctionRef<void(int)> body, int chunk = 1);

}  // namespace core
