// tarvik under faults and bad input, run as a child process: every case
// checks the exit status, the first line of the message, and that the
// folder holds one whole set of results (the old one or a new one) and no
// temporary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../common/folder_lock.h"
#include "../common/pause.h"
#include "../common/program.h"
#include "../common/sanitized.h"
#include "../common/scratch.h"
#include "core/onebased.h"
#include "core/stop.h"
#include "driver/results.h"
#include "faults_support.h"

namespace {

using namespace faults;
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

class TarvikFaults : public testing_support::ScratchDir {};

TEST_F(TarvikFaults, EveryCaseLeavesOneWholeSetAndNoTemporary) {
  enum class Drive {
    plain,
    immutable_result,        // refl_SE made immutable first
    rename_fails_part_way,   // the temporary of loss_SE is gone when the renames start
    signal_while_waiting,    // `sig` once the run has written its results and waits for the folder
    signal_during_swap,      // `sig` at the first link of the swap (the first old result kept aside)
    two_runs_at_once,        // the second run reads a changed SE.dat
  };
  enum class Want { old_set, new_set };
  // The inputs of a case: texts of its own, or one of the sets below. The
  // table holds only plain values: it is data, not code to compile.
  enum class Given { texts, good, good_marked, hundred };
  struct Source {
    const char* eps2 = nullptr;
    const char* se = nullptr;
    Given given = Given::texts;
  };
  struct Case {
    const char* what;
    Source in;
    std::array<const char*, 2> args;  // nullptr: none
    Limits limits;
    Drive drive;
    int status;
    const char* out;  // regular expression for the first line; "" when there must be nothing
    const char* err;
    Want want;
    int sig = 0;
  };
  const Inputs good_inputs = {small("eps2"), small("SE.dat")};
  const Inputs hundred_inputs = points(100);  // one progress line
  const auto inputs_of = [&](const Source& in) -> Inputs {
    const std::string bom = "\xEF\xBB\xBF";
    switch (in.given) {
      case Given::good:
        return good_inputs;
      case Given::good_marked:
        return {bom + good_inputs.eps2, bom + good_inputs.se};
      case Given::hundred:
        return hundred_inputs;
      case Given::texts:
        break;
    }
    return {in.eps2, in.se};
  };
  constexpr Source good{.given = Given::good}, good_marked{.given = Given::good_marked},
      hundred{.given = Given::hundred};
  static const Case cases[] = {
      {"--help", good, {"--help"}, {}, Drive::plain, 0, "Usage: tarvik", "", Want::old_set},
      {"-h", good, {"-h"}, {}, Drive::plain, 0, "Usage: tarvik", "", Want::old_set},
      {"an argument", good, {"eps2"}, {}, Drive::plain, 1, "", R"(tarvik: takes no arguments, got "eps2")",
       Want::old_set},
      {"--help and more", good, {"--help", "x"}, {}, Drive::plain, 1, "",
       R"(tarvik: takes no arguments, got "--help" and more)", Want::old_set},
      {"a NaN in eps2", {"# x\n1 1\n2 NaN\n3 1\n4 1\n\n", "1 0 0 0.1\n2 0 0 0.1\n3 0 0 0.1\n4 0 0 0.1\n\n"}, {}, {},
       Drive::plain, 1, R"( ERROR: eps2, line 3: "NaN" is not a finite number\.)", "", Want::old_set},
      {"1e400 in SE.dat", {"1 1\n2 1\n3 1\n4 1\n\n", "1 0 0 0.1\n2 0 0 0.1\n3 0 0 1e400\n4 0 0 0.1\n\n"}, {}, {},
       Drive::plain, 1, R"( ERROR: SE.dat, line 3: "1e400" is not a finite number\.)", "", Want::old_set},
      {"a blank line in the data", {"1 1\n2 1\n3 1\n4 1\n5 1\n\n", "1 0 0 0.1\n2 0 0 0.1\n\n3 0 0 0.1\n4 0 0 0.1\n\n"},
       {}, {}, Drive::plain, 2, "", R"(SE.dat: lines 3 and 6 are blank; .*)", Want::old_set},
      {"a NUL byte", {"1 1\n2 \x01\n3 1\n4 1\n\n", "1 0 0 0.1\n2 0 0 0.1\n3 0 0 0.1\n4 0 0 0.1\n\n"}, {}, {},
       Drive::plain, 2, "", R"(File "eps2", line 2: cannot read a real number from "\\x01")", Want::old_set},
      {"a byte-order mark", good_marked, {}, {}, Drive::plain, 0, "", "", Want::new_set},
      {"a grid larger than the address space", {"0 1\n1 1\n2 1\n1e4 1\n\n", "0 0 0 0\n1 0 0 0\n2 0 0 0\n1e4 0 0 0\n\n"},
       {}, {.as = rlim_t{1} << 30}, Drive::plain, 1,
       R"( ERROR: The fine energy grid of 40000002 points needs 1221 MiB of memory; \d+ MiB are available\.)", "",
       Want::old_set},
      {"a file size limit", hundred, {}, {.fsize = 4096}, Drive::plain, 2, ".*",
       // Whichever result reaches the limit first.
       R"re(File "(eps1_SE|eps2_SE|loss_SE|refl_SE|inds_SE|opcons_SE\.dat)", line \d+: write failed: File too large)re",
       Want::old_set},
      {"standard output on a full device", hundred, {}, {.full_stdout = true}, Drive::plain, 2, "",
       R"(File "standard output": write failed: No space left on device)", Want::old_set},
      {"a result under a mount", good, {}, {.busy_loss = true}, Drive::plain, 2, "",
       R"(File "loss_SE": cannot replace: Device or resource busy)", Want::old_set},
      {"an immutable result", good, {}, {}, Drive::immutable_result, 2, "",
       R"(File "refl_SE": cannot replace: it is immutable)", Want::old_set},
      {"a rename that fails part-way", good, {}, {}, Drive::rename_fails_part_way, 2, "",
       R"(File "loss_SE": cannot replace: No such file or directory)", Want::old_set},
      {"a closed pipe for standard output", hundred, {}, {.closed_stdout = true}, Drive::plain, 2, "",
       R"(File "standard output": write failed: Broken pipe)", Want::old_set},
      {"an eps2 value too large for the arithmetic", {"1 1\n2 1e308\n3 1\n4 1\n\n", "1 0 0 0.1\n2 0 0 0.1\n3 0 0 0.1\n4 0 0 0.1\n\n"},
       {}, {}, Drive::plain, 1, R"( ERROR: eps1_SE at 1 eV: the value NaN is not a finite number\.)", "", Want::old_set},
      {"a self-energy too large for the arithmetic", {"1 1\n2 1\n3 1\n4 1\n\n", "1 0 0 0.1\n2 0 0 0.1\n3 0 0 1e308\n4 0 0 0.1\n\n"},
       {}, {}, Drive::plain, 1, R"( ERROR: eps1_SE at 1 eV: the value NaN is not a finite number\.)", "", Want::old_set},
      // eps1 - 1 near 1.36e12 at 1 eV: wider than F20.10, although E16.6 would hold it.
      {"a result too large for its field", {"1 1\n2 1e12\n3 1\n4 1\n\n", "1 0 0 0.1\n2 0 0 0.1\n3 0 0 0.1\n4 0 0 0.1\n\n"},
       {}, {}, Drive::plain, 1,
       R"( ERROR: eps1_SE at 1 eV: the value 1357036399893\.\d+ is too large for its field F20\.10\.)", "",
       Want::old_set},
      // One signal of each family whose default action ends the process.
      {"SIGTERM", hundred, {}, {}, Drive::signal_while_waiting, -SIGTERM, ".*", "", Want::old_set, SIGTERM},
      {"SIGINT", hundred, {}, {}, Drive::signal_while_waiting, -SIGINT, ".*", "", Want::old_set, SIGINT},
      {"SIGHUP", hundred, {}, {}, Drive::signal_while_waiting, -SIGHUP, ".*", "", Want::old_set, SIGHUP},
      {"SIGQUIT (a terminal's)", hundred, {}, {}, Drive::signal_while_waiting, -SIGQUIT, ".*", "", Want::old_set,
       SIGQUIT},
      {"SIGUSR1 (a user's)", hundred, {}, {}, Drive::signal_while_waiting, -SIGUSR1, ".*", "", Want::old_set, SIGUSR1},
      {"SIGALRM (a timer's)", hundred, {}, {}, Drive::signal_while_waiting, -SIGALRM, ".*", "", Want::old_set, SIGALRM},
      {"SIGXCPU (a CPU time limit)", hundred, {}, {}, Drive::signal_while_waiting, -SIGXCPU, ".*", "",
       Want::old_set, SIGXCPU},
      {"SIGABRT (a fault's, sent)", hundred, {}, {}, Drive::signal_while_waiting, -SIGABRT, ".*", "",
       Want::old_set, SIGABRT},
      {"SIGRTMIN (a real-time one)", hundred, {}, {}, Drive::signal_while_waiting, -SIGRTMIN, ".*", "",
       Want::old_set, SIGRTMIN},
      {"an ignored SIGUSR2 stays ignored", hundred, {}, {.ignored = SIGUSR2}, Drive::signal_while_waiting, 0, ".*",
       "", Want::new_set, SIGUSR2},
      // Held to the end of the swap, and then to the end of the run: the new set is in place.
      {"SIGINT during the swap", hundred, {}, {.traced = true}, Drive::signal_during_swap, 0, ".*", "",
       Want::new_set, SIGINT},
      {"SIGXCPU during the swap", hundred, {}, {.traced = true}, Drive::signal_during_swap, 0, ".*", "",
       Want::new_set, SIGXCPU},
      {"two runs at once", good, {}, {}, Drive::two_runs_at_once, 0, "", "", Want::new_set},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.limits.as && testing_support::kAddressSanitized) continue;
    if (testing_support::kEmulated && (c.limits.as || c.limits.traced)) {
      std::printf("[ skipped  ] %s: %s\n", c.what,
                  c.limits.as ? testing_support::kNoAddressLimitUnderEmulator
                              : "under the emulator the traced process is the emulator, its system calls the host's");
      continue;
    }
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    const Inputs in = inputs_of(c.in);
    write_file("eps2", in.eps2);
    write_file("SE.dat", in.se);
    for (std::string_view name : tarvik::kResultFiles) write_file(std::string(name), old_text(name));
    Results old;
    for (std::size_t k = 0; k < old.size(); ++k) old[k] = old_text(tarvik::kResultFiles[k]);

    // Runs hold their renames until the test lets go of the folder's lock,
    // which it takes once they have written their results (held there by
    // the shim at their first flush).
    std::optional<testing_support::FolderLock> lock;
    const bool held = c.drive == Drive::rename_fails_part_way || c.drive == Drive::two_runs_at_once ||
                      c.drive == Drive::signal_while_waiting;
    Limits limits = c.limits;
    if (held) limits.pause_at = "fdatasync";

    int immutable = -1;
    if (c.drive == Drive::immutable_result) {
      immutable = ::open("refl_SE", O_RDONLY);
      int flags = 0;
      if (::ioctl(immutable, FS_IOC_GETFLAGS, &flags) != 0 ||
          (flags |= FS_IMMUTABLE_FL, ::ioctl(immutable, FS_IOC_SETFLAGS, &flags) != 0)) {
        std::printf("[ skipped  ] %s: this file system or user cannot make a file immutable\n", c.what);
        ::close(immutable);
        continue;
      }
    }

    std::vector<std::string> args;
    for (const char* a : c.args)
      if (a) args.emplace_back(a);
    Child run(args, limits);
    std::vector<Results> sets = {old};  // then the sets that a good run makes
    if (c.drive == Drive::signal_during_swap && !signal_at_first_link(run.pid(), c.sig)) {
      const Outcome o = run.wait();
      if (o.status == kNoTrace) {
        std::printf("[ skipped  ] %s: this process may not trace its child\n", c.what);
        continue;
      }
      ADD_FAILURE() << "the run made no link: " << o.status << o.err;
      continue;
    }
    std::optional<Child> run2;
    std::string se2;
    if (held) {
      ASSERT_TRUE(run.wait_paused());
      if (c.drive == Drive::two_runs_at_once) {
        // The second run reads other inputs once the first has read its own.
        se2 = in.se;
        se2.replace(se2.find("-0.02"), 5, "-0.22");
        write_file("SE.dat", se2);
        run2.emplace(std::vector<std::string>{}, Limits{.pause_at = "fdatasync"});
        ASSERT_TRUE(run2->wait_paused());
      }
      lock.emplace();
      ASSERT_TRUE(lock->held());
      for (Child* r : {&run, run2 ? &*run2 : nullptr}) {
        if (!r) continue;
        r->go();
        ASSERT_TRUE(testing_support::wait_until([&] { return testing_support::waits_for_lock(r->pid()) || !r->running(); }));
      }
      if (c.drive == Drive::rename_fails_part_way) fs::remove(temporary("loss_SE", run.pid()));
      if (c.drive == Drive::signal_while_waiting) {
        EXPECT_TRUE(fs::exists(temporary("opcons_SE.dat", run.pid())));
        ::kill(run.pid(), c.sig);
      }
    }
    Outcome second;
    if (run2) {
      std::string extra;
      EXPECT_EQ(results_here(extra), old) << "a run replaced results while the other held the folder";
      EXPECT_NE(extra, "");  // the temporaries of both
      lock.reset();
      second = run2->wait();
      sets.push_back(results_of({in.eps2, se2}));
      EXPECT_EQ(second.status, 0) << second.err;
    }
    lock.reset();  // lets go of a held folder
    Outcome o = run.wait();
    // The small inputs hold zero widths on purpose: the note that they were
    // raised to the floor comes first, from the reading.
    if (o.err.starts_with("SE.dat: widths below 0.01 eV raised to 0.01 eV: ")) o.err.erase(0, o.err.find('\n') + 1);
    // They start above 0 eV too, which the transform says next.
    if (o.err.starts_with("eps2 starts at ")) o.err.erase(0, o.err.find('\n') + 1);
    // A run that found the folder held said so next.
    const std::string waiting = "Waiting for another run (or process) that holds a lock on this folder.\n";
    if (held) {
      EXPECT_TRUE(o.err.starts_with(waiting)) << o.err;
      if (o.err.starts_with(waiting)) o.err.erase(0, waiting.size());
    }
    if (o.status == kNoMountNamespace && c.limits.busy_loss) {
      std::printf("[ skipped  ] %s: no mount namespace for this user\n", c.what);
      continue;
    }
    if (immutable >= 0) {
      int flags = 0;
      ::ioctl(immutable, FS_IOC_GETFLAGS, &flags);
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(immutable, FS_IOC_SETFLAGS, &flags);
      ::close(immutable);
    }

    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    EXPECT_TRUE(first_line_matches(o.out, c.out)) << "standard output: " << o.out;
    EXPECT_TRUE(first_line_matches(o.err, c.err)) << "standard error: " << o.err;

    std::string extra;
    const Results now = results_here(extra);
    EXPECT_EQ(extra, "") << "left behind";
    if (c.want == Want::old_set) {
      EXPECT_EQ(now, old);
    } else {
      sets.push_back(results_of(unmarked(in)));
      EXPECT_TRUE(std::find(sets.begin() + 1, sets.end(), now) != sets.end()) << "not one run's whole set";
    }
  }
}

// Under an address-space limit anywhere from too small to load the program
// to enough for the run, memory runs out at every stage in turn: reading,
// starting threads, the transform, making the lines, writing them. Each run
// ends with the new set in place, or as a refusal that says the memory ran
// out with the old set in place; never with an abort or a temporary left.
TEST_F(TarvikFaults, MemoryThatRunsOutAtAnyStageIsARefusal) {
  if (testing_support::kAddressSanitized) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than these limits";
  if (testing_support::kEmulated) GTEST_SKIP() << testing_support::kNoAddressLimitUnderEmulator;
  const Inputs in = points(300);  // three progress lines, three chunks of result lines
  const Results fresh = results_of(in);
  const char* refusal =
      R"( ERROR: (The memory ran out.*|No memory for .*|.* needs [0-9]+ MiB of memory; [0-9]+ MiB are available\.))";
  int refused = 0, finished = 0;
  // Finely where the program starts to load, coarsely beyond.
  for (rlim_t kb = 4096; kb <= 80 * 1024; kb += kb < 8192 ? 64 : 1024) {
    SCOPED_TRACE(std::to_string(kb) + " KiB");
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    write_file("eps2", in.eps2);
    write_file("SE.dat", in.se);
    Results old;
    for (std::size_t k = 0; k < old.size(); ++k) {
      old[k] = old_text(tarvik::kResultFiles[k]);
      write_file(std::string(tarvik::kResultFiles[k]), old[k]);
    }
    const Outcome o = Child({}, {.as = kb * 1024}).wait();
    std::string extra;
    const Results now = results_here(extra);
    EXPECT_EQ(extra, "") << "left behind";
    if (o.status == 127 && (o.err.find("error while loading shared libraries") != std::string::npos ||
                            o.err.find("cannot allocate TLS data structures") != std::string::npos)) {
      EXPECT_EQ(now, old);  // too small to load the program: nothing of it ran
    } else if (o.status == 0) {
      ++finished;
      EXPECT_EQ(now, fresh);
    } else {
      ++refused;
      EXPECT_EQ(o.status, 1) << o.out << o.err;
      std::string last = o.out.substr(0, o.out.size() - (o.out.ends_with('\n') ? 1 : 0));
      last = last.substr(last.rfind('\n') + 1);
      EXPECT_TRUE(line_matches(last, refusal)) << o.out << o.err;
      EXPECT_EQ(now, old);
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(finished, 0);
}

// With a stop that throws (as in these tests), the failed replacement
// unwinds: no temporary stays, the old results do, and the signal actions
// and mask are the caller's again.
TEST_F(TarvikFaults, AStopThatThrowsStillCleansUp) {
  core::ScopedStopHandler guard(core::throw_stop);
  for (std::string_view name : tarvik::kResultFiles) write_file(std::string(name), old_text(name));
  fs::remove("inds_SE");
  fs::create_directory("inds_SE");
  const double omega[] = {1, 2};
  const tarvik::cplx c[] = {{0.5, 1}, {0.25, 2}};
  try {
    tarvik::write_results(core::Span1<const double>(omega, 2), core::Span1<const tarvik::cplx>(c, 2), 2);
    ADD_FAILURE() << "no stop";
  } catch (const core::Stopped& s) {
    EXPECT_EQ(s.status, 2);
  }
  std::set<std::string> have;
  for (const auto& e : fs::directory_iterator(".")) have.insert(e.path().filename().string());
  EXPECT_EQ(have, (std::set<std::string>(tarvik::kResultFiles.begin(), tarvik::kResultFiles.end())));
  EXPECT_EQ(read_file("loss_SE"), old_text("loss_SE"));
  struct sigaction act{};
  ::sigaction(SIGTERM, nullptr, &act);
  EXPECT_EQ(act.sa_handler, SIG_DFL);
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(::sigismember(&mask, SIGTERM));
}

}  // namespace
