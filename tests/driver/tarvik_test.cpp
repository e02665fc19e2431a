#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "driver/inputs.h"
#include "driver/results.h"
#include "ftext/format.h"
#include "ftext/listread.h"
#include "../common/pipe_feed.h"
#include "../common/program.h"
#include "../common/sanitized.h"
#include "../common/scratch.h"
#include "faults_support.h"

namespace {

namespace fs = std::filesystem;
using tarvik::cplx;
using testing_support::read_file;
using testing_support::write_file;

const double kFloor = double(0.01f);

// Five points in each file by default.
const char* const kEps2 = "# spectrum\n! two comment lines\n1 10\n2 20\n3 30\n4 40\n5 50\n";
const char* const kSe = "# self-energy\n1 0 -0.1 0.2\n2 0 -0.1 0.2\n3 0 -0.1 0.2\n4 0 -0.1 0.2\n5 0 -0.1 0.2\n";

class ReadInputs : public testing_support::ScratchDir {};

TEST_F(ReadInputs, LineCountingCommentsAndReads) {
  struct Case {
    const char* what;
    std::string eps2, se;
    std::vector<double> omega, spect;
  } cases[] = {
      {"the last counted line is never read", kEps2, kSe, {1, 2, 3, 4}, {10, 20, 30, 40}},
      {"a blank line at the end delivers every line", std::string(kEps2) + "\n",
       std::string(kSe) + "\n", {1, 2, 3, 4, 5}, {10, 20, 30, 40, 50}},
      {"a blank line among the data counts but is skipped",
       "#\n1 10\n2 20\n\n3 30\n4 40\n5 50\n", "1 0 0 0\n2 0 0 0\n3 0 0 0\n4 0 0 0\n5 0 0 0\n\n",
       {1, 2, 3, 4, 5}, {10, 20, 30, 40, 50}},
      {"a last line without a line end counts", "1 10\n2 20\n3 30\n4 40\n5 50",
       "1 0 0 0\n2 0 0 0\n3 0 0 0\n4 0 0 0\n5 0 0 0", {1, 2, 3, 4}, {10, 20, 30, 40}},
      {"c and C start comments too; comment characters later are data",
       "cm-1 caption\nC\n#\n1 10\n2 20\n3 30\n4 40\n\n", "c\n1 0 0 0\n2 0 0 0\n3 0 0 0\n4 0 0 0\n\n",
       {1, 2, 3, 4}, {10, 20, 30, 40}},
      {"surplus numbers are ignored, carriage returns end lines",
       "1 10 99 99\r\n2,20\r\n3 30\r\n4 40\r\n\r\n", "1 0 0 0 9\r\n2 0 0 0\r\n3 0 0 0\r\n4 0 0 0\r\n\r\n",
       {1, 2, 3, 4}, {10, 20, 30, 40}},
      {"energies written differently still match", "1.0 1\n2.5 2\n3 3\n4E0 4\n\n",
       "1.00 0 0 0\n2.500 0 0 0\n3.0d0 0 0 0\n0.4e1 0 0 0\n\n", {1, 2.5, 3, 4}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    write_file("eps2", c.eps2);
    write_file("SE.dat", c.se);
    const tarvik::Inputs in = tarvik::read_inputs();
    ASSERT_EQ(in.n, static_cast<int>(c.omega.size())) << c.what;
    for (int i = 1; i <= in.n; ++i) {
      EXPECT_EQ(in.omega(i), c.omega[i - 1]) << c.what << ", point " << i;
      EXPECT_EQ(in.spect(i), c.spect[i - 1]) << c.what << ", point " << i;
    }
  }
}

TEST_F(ReadInputs, ImaginarySelfEnergyFloorIsTheSinglePrecisionValue) {
  write_file("eps2", "1 1\n2 1\n3 1\n4 1\n5 1\n6 1\n\n");
  write_file("SE.dat",
             "1 0 0.5 -0.3\n2 0 0.5 0\n3 0 0.5 0.005\n4 0 0.5 0.01\n5 0 0.5 0.009999999776482582\n"
             "6 0 0.5 0.02\n\n");
  const tarvik::Inputs in = tarvik::read_inputs();
  ASSERT_EQ(in.n, 6);
  const double want[] = {kFloor, kFloor, kFloor, 0.01, kFloor, 0.02};
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(in.sigma(i).imag(), want[i - 1]) << i;
    EXPECT_EQ(in.sigma(i).real(), 0.5) << i;
  }
}

TEST_F(ReadInputs, ValuesLeftOutOfASelfEnergyLineKeepThoseOfTheLineBefore) {
  write_file("eps2", "1 1\n2 1\n3 1\n4 1\n\n");
  write_file("SE.dat", "1 0 -0.1 0.2\n2,0,,0.3\n3 0 -0.2 /\n4 0 -0.3 0.001\n\n");
  const tarvik::Inputs in = tarvik::read_inputs();
  ASSERT_EQ(in.n, 4);
  const cplx want[] = {{-0.1, 0.2}, {-0.1, 0.3}, {-0.2, 0.3}, {-0.3, kFloor}};
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(in.sigma(i), want[i - 1]) << i;
}

TEST(ResultLines, NegativeSpectrumAndZeroDielectricFunction) {
  // eps2 < 0: the extinction coefficient stays non-negative, Im N and the
  // absorption coefficient turn negative, and both reflectivities agree.
  auto lines = tarvik::result_lines(2.0, cplx(0.5, -2));
  auto fields = [](const std::string& line, std::size_t width) {
    std::vector<double> v;
    for (std::size_t p = 0; p < line.size(); p += width) {
      const std::string field = line.substr(p, width);
      double x = 0;
      EXPECT_TRUE(ftext::parse_real64(field.substr(field.find_first_not_of(' ')), x)) << field;
      v.push_back(x);
    }
    return v;
  };
  const auto inds = fields(lines[4], 20), opcons = fields(lines[5], 16), refl = fields(lines[3], 20);
  ASSERT_EQ(inds.size(), 5u);
  ASSERT_EQ(opcons.size(), 8u);
  EXPECT_GT(inds[2], 0);       // kappa
  EXPECT_LT(opcons[4], 0);     // Im N
  EXPECT_LT(opcons[5], 0);     // mu
  EXPECT_NEAR(opcons[6], refl[1], 1e-6);
  EXPECT_EQ(opcons[1], 0.5);
  EXPECT_EQ(opcons[2], -2);

  // eps1 = eps2 = 0: loss, n and kappa are not numbers; the lines are still written.
  lines = tarvik::result_lines(1.0, cplx(-1, 0));
  EXPECT_EQ(lines[2], "        1.0000000000                 NaN");
  EXPECT_EQ(lines[4].substr(20, 40), std::string(17, ' ') + "NaN" + std::string(17, ' ') + "NaN");
}

TEST(ResultLines, OpconsHeaderIs122Characters) {
  EXPECT_EQ(tarvik::kOpconsHeader.size(), 122u);
  EXPECT_EQ(tarvik::kOpconsHeader.substr(0, 20), "#   omega (eV)      ");
  EXPECT_EQ(tarvik::kOpconsHeader.substr(116), "epsinv");
}

// Whole runs of the program, in a scratch directory, without standard input.
class Tarvik : public testing_support::ScratchDir {
 protected:
  // `limits`: ulimit options for the run ("-s 64"), none by default.
  int run(const std::string& limits = "") {
    const std::string line = (limits.empty() ? "" : "ulimit " + limits + " && ") + "exec " +
                             testing_support::command_line(TARVIK_EXE) + " >stdout.txt 2>stderr.txt </dev/null";
    const int st = std::system(line.c_str());
    out_ = read_file("stdout.txt");
    err_ = read_file("stderr.txt");
    fs::remove("stdout.txt");
    fs::remove("stderr.txt");
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  void old_results() {
    for (std::string_view name : tarvik::kResultFiles) write_file(std::string(name), "old\n");
  }
  void expect_old_results_and_nothing_else(const std::set<std::string>& also = {}) {
    std::set<std::string> want = {"eps2", "SE.dat"};
    want.insert(also.begin(), also.end());
    for (std::string_view name : tarvik::kResultFiles) {
      if (also.count(std::string(name))) continue;
      want.insert(std::string(name));
      EXPECT_EQ(read_file(std::string(name)), "old\n") << name;
    }
    std::set<std::string> have;
    for (const auto& e : fs::directory_iterator(".")) have.insert(e.path().filename().string());
    EXPECT_EQ(have, want);
  }
  std::string out_, err_;
};

const char* const kLastLineOfEps2 =
    "eps2, line 7 holds numbers but is the last line, which is not read as a point; to keep it, end the file with a "
    "blank line.\n";
const char* const kWhichCount =
    "The first count is that of eps2, the second that of SE.dat: the lines after each file's comment block, less the "
    "last.\n";
std::string last_line_of_se(int line) {
  return "SE.dat, line " + std::to_string(line) +
         " holds numbers but is the last line, which is not read as a point; to keep it, end the file with a blank "
         "line.\n";
}
std::string widths_raised(int raised, int negative) {
  return "SE.dat: widths below 0.01 eV raised to 0.01 eV: " + std::to_string(raised) +
         ", of them negative: " + std::to_string(negative) +
         "; the width is the positive imaginary part of the self-energy: negate a negative one.\n";
}

// The ERROR line on standard output is the whole of it; standard error says
// what the user needs to mend the files.
TEST_F(Tarvik, DetectedErrorsPrintOneLineAndStopWithStatus1) {
  struct Case {
    const char* what;
    std::string eps2, se, line, err;
  } cases[] = {
      {"one line more in SE.dat", kEps2, std::string(kSe) + "6 0 0 0.2\n",
       " ERROR: Number of energy points in SE.dat do not match those in eps2.           4           5",
       kLastLineOfEps2 + last_line_of_se(7) + kWhichCount},
      {"one line less in SE.dat", kEps2, "1 0 0 0\n2 0 0 0\n3 0 0 0\n4 0 0 0\n",
       " ERROR: Number of energy points in SE.dat do not match those in eps2.           4           3",
       kLastLineOfEps2 + last_line_of_se(4) + kWhichCount},
      {"SE.dat without data lines", kEps2, "# none\n",
       " ERROR: Number of energy points in SE.dat do not match those in eps2.           4          -1",
       kLastLineOfEps2 + std::string(kWhichCount) + "SE.dat has no data line: no line follows its comment block.\n"},
      {"eps2 with only its last line", "# one\n1 1\n", "\n\n",
       " ERROR: Number of energy points in SE.dat do not match those in eps2.           0           1",
       "eps2, line 2 holds numbers but is the last line, which is not read as a point; to keep it, end the file with "
       "a blank line.\n" +
           std::string(kWhichCount) +
           "eps2 has no data line: its one line after the comment block is the last, which is never read.\n"},
      {"energies differ in the seventh decimal", kEps2,
       "1 0 0 0\n2.0000001 0 0 0\n3 0 0 0\n4 0 0 0\n5 0 0 0\n",
       " ERROR: Energy grid in SE.dat does not match that in eps2",
       // SE.dat's last line: not known to be lost, as the reads stopped before it
       kLastLineOfEps2 + std::string("The energies differ at point 2: 2.0000001 on line 2 of SE.dat, 2 on line 4 of eps2.\n")},
      {"energies differ after a blank line in eps2 and a value left out in SE.dat", "#\n1 1\n\n2.50 1\n3 1\n4 1\n",
       "1 0 0 0\n,0 0 0\n3 0 0 0\n4 0 0 0\n\n",
       " ERROR: Energy grid in SE.dat does not match that in eps2",
       "The energies differ at point 2: 1 (kept from the line before) in SE.dat, 2.5 on line 4 of eps2.\n"},
      {"a value missing in eps2 shifts the points until the energies differ", "1 1\n2\n3 1\n4 1\n5 1\n6 1\n",
       "1 0 0 1\n2 0 0 1\n3 0 0 1\n4 0 0 1\n5 0 0 1\n6 0 0 1\n",
       " ERROR: Energy grid in SE.dat does not match that in eps2",  // the shifted reads reach eps2's last line
       "The energies differ at point 3: 3 on line 3 of SE.dat, 4 on line 4 of eps2.\n"
           "eps2, line 2 holds fewer numbers than a point needs (2): the read of point 2 went on to line 3; if a "
           "value is missing there, every later point is read from the wrong line.\n"},
      {"a value missing in SE.dat", "1 1\n2 1\n3 1\n4 1\n\n", "1 0 0 1\n2 0 1\n3 0 0 1\n4 0 0 1\n\n",
       " ERROR: Energy grid in SE.dat does not match that in eps2",
       "The energies differ at point 3: 4 on line 4 of SE.dat, 3 on line 3 of eps2.\n"
       "SE.dat, line 2 holds fewer numbers than a point needs (4): the read of point 2 went on to line 3; if a value "
       "is missing there, every later point is read from the wrong line.\n"},
      {"fewer than four points", "1 1\n2 1\n3 1\n\n", "1 0 0 0\n2 0 0 0\n3 0 0 0\n\n",
       " ERROR: eps2 and SE.dat hold           3 energy points; at least 4 are needed.", widths_raised(3, 0)},
      {"nothing after the comments", "# only a comment\n", "# none\n",
       " ERROR: eps2 and SE.dat hold           0 energy points; at least 4 are needed.", ""},
      {"energies not increasing", "1 1\n2 1\n2 1\n3 1\n4 1\n\n", "1 0 0 0\n2 0 0 0\n2 0 0 0\n3 0 0 0\n4 0 0 -1\n\n",
       " ERROR: Energies are not strictly increasing at point           3 of eps2 and SE.dat.", widths_raised(5, 1)},
  };
  for (const auto& c : cases) {
    write_file("eps2", c.eps2);
    write_file("SE.dat", c.se);
    old_results();
    EXPECT_EQ(run(), 1) << c.what;
    EXPECT_EQ(out_, c.line + "\n") << c.what;
    EXPECT_EQ(err_, c.err) << c.what;
    expect_old_results_and_nothing_else();
  }
}

// Standard output and the status stay as they always were; standard error
// tells of the points lost, the widths raised and, when a read then runs
// past the end, of the line that held too few numbers. A bad number is
// quoted as an excerpt, however long it is.
TEST_F(Tarvik, InputTrapsAreSaidOnStandardError) {
  const std::string four = "1 0 0 0.5\n2 0 0 0.5\n3 0 0 0.5\n4 0 0 0.5\n";
  const std::string se = "1 0 0 1\n2 0 0 1\n3 0 0 1\n4 0 0 1\n\n";
  struct Case {
    const char* what;
    std::string eps2, se, err;
    int status = 0;
  } cases[] = {
      {"both last lines hold numbers", kEps2, kSe, kLastLineOfEps2 + last_line_of_se(6)},
      {"a last line without a line end", "1 1\n2 1\n3 1\n4 1\n5 1", four + "\n",
       "eps2, line 5 holds numbers but is the last line, which is not read as a point; to keep it, end the file with "
       "a blank line.\n"},
      {"a blank line among the data: the last line is read", "#\n1 1\n2 1\n\n3 1\n4 1\n", four + "\n", ""},
      {"a last line of words", "1 1\n2 1\n3 1\n4 1\nend of data\n", four + "end\n", ""},
      {"widths raised, some of them negative", "1 1\n2 1\n3 1\n4 1\n\n",
       "1 0 0 -0.3\n2 0 0 0\n3 0 0 0.005\n4 0 0 -0.01\n\n", widths_raised(4, 2)},
      {"a width of 0.01 written out is not raised", "1 1\n2 1\n3 1\n4 1\n\n",
       "1 0 0 0.01\n2 0 0 0.5\n3 0 0 0.5\n4 0 0 0.5\n\n", ""},
      {"a value missing on a middle line", "1 1\n2\n3 1\n4 1\n\n", se,
       "eps2, line 2 holds fewer numbers than a point needs (2): the read of point 2 went on to line 3; if a value "
       "is missing there, every later point is read from the wrong line.\n"
       "File \"eps2\", line 5: read past the end of the file\n",
       2},
      {"a value missing on the last data line", "1 1\n2 1\n3 1\n4\n\n", se,
       "eps2, line 4 holds fewer numbers than a point needs (2): the read of point 4 went on to the end of the "
       "file.\n"
       "File \"eps2\", line 5: read past the end of the file\n",
       2},
      {"a bad number of 5 MB", "1 1\n2 " + std::string(5 << 20, 'x') + "\n3 1\n4 1\n\n", se,
       "File \"eps2\", line 2: cannot read a real number from \"" + std::string(80, 'x') + "... (5242880 bytes in all)\"\n",
       2},
  };
  for (const auto& c : cases) {
    write_file("eps2", c.eps2);
    write_file("SE.dat", c.se);
    EXPECT_EQ(run(), c.status) << c.what;
    EXPECT_EQ(out_, "") << c.what;
    EXPECT_EQ(err_, c.err) << c.what;
  }
}

TEST_F(Tarvik, FileFailuresNameTheFileAndStopWithStatus2) {
  struct Case {
    const char* what;
    const char* eps2;  // nullptr: no file
    const char* se;
    const char* names;
  } cases[] = {
      {"no eps2", nullptr, kSe, "eps2"},
      {"no SE.dat", kEps2, nullptr, "SE.dat"},
      {"a blank then # is no comment", " # caption\n1 10\n2 20\n3 30\n4 40\n5 50\n", kSe, "\"eps2\", line 1"},
      {"a read past the end", "1 10\n2 20\n3 30\n4\n\n", kSe, "eps2"},
  };
  for (const auto& c : cases) {
    fs::remove("eps2");
    fs::remove("SE.dat");
    if (c.eps2) write_file("eps2", c.eps2);
    if (c.se) write_file("SE.dat", c.se);
    old_results();
    EXPECT_EQ(run(), 2) << c.what;
    EXPECT_NE(err_.find(c.names), std::string::npos) << c.what << ": " << err_;
    EXPECT_EQ(out_, "") << c.what;
    for (std::string_view name : tarvik::kResultFiles) EXPECT_EQ(read_file(std::string(name)), "old\n");
  }
}

// Reading a 50 MB bad number needs little more than the file itself: the
// token is neither copied nor quoted whole.
TEST_F(Tarvik, ABadNumberOf50MBIsReadInLittleMoreThanItsOwnMemory) {
  if (testing_support::kAddressSanitized) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
  if (testing_support::kEmulated) GTEST_SKIP() << testing_support::kNoAddressLimitUnderEmulator;
  write_file("eps2", "1 1\n2 " + std::string(50 << 20, '7') + "x\n3 1\n4 1\n\n");
  write_file("SE.dat", "1 0 0 1\n2 0 0 1\n3 0 0 1\n4 0 0 1\n\n");
  EXPECT_EQ(run("-v 160000"), 2);  // KiB: the file and about 100 MB more
  EXPECT_EQ(err_, "File \"eps2\", line 2: cannot read a real number from \"" + std::string(80, '7') +
                      "... (52428801 bytes in all)\"\n");
}

// The file loader keeps no large buffer on the stack: a run under a 64 KiB
// stack limit reads its inputs and ends as any other.
TEST_F(Tarvik, ASmallStackLimitReadsTheInputs) {
  if (testing_support::kAddressSanitized) GTEST_SKIP() << "the sanitizer's frames need a larger stack";
  const std::string dir = testing_support::fixtures_dir() + "/small/";
  write_file("eps2", read_file(dir + "eps2"));
  write_file("SE.dat", read_file(dir + "SE.dat"));
  EXPECT_EQ(run("-s 64"), 0) << err_;
  for (std::string_view name : tarvik::kResultFiles)
    EXPECT_EQ(read_file(std::string(name)), read_file(dir + "expected/" + std::string(name))) << name;
}

// An input that is not a regular file is never taken as empty: a pipe is
// read once, to its end, and gives what the file would; a device is refused.
TEST_F(Tarvik, InputsThatAreNotRegularFiles) {
  const std::string dir = testing_support::fixtures_dir() + "/small/";
  const std::string eps2 = read_file(dir + "eps2");
  write_file("SE.dat", read_file(dir + "SE.dat"));
  ASSERT_EQ(::mkfifo("eps2", 0600), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // a reader that stops early ends the writer
    FILE* f = std::fopen("eps2", "w");
    const bool all = f && std::fwrite(eps2.data(), 1, eps2.size(), f) == eps2.size() && std::fclose(f) == 0;
    ::_exit(all ? 0 : 1);
  }
  EXPECT_EQ(run(), 0) << err_;
  int st = 0;
  ASSERT_EQ(::waitpid(writer, &st, 0), writer);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the writer did not write it all";
  for (std::string_view name : tarvik::kResultFiles)
    EXPECT_EQ(read_file(std::string(name)), read_file(dir + "expected/" + std::string(name))) << name;

  for (const char* device : {"/dev/urandom", "/dev/null"}) {
    fs::remove("eps2");
    fs::create_symlink(device, "eps2");
    EXPECT_EQ(run(), 2) << device;
    EXPECT_EQ(out_, "") << device;
    EXPECT_EQ(err_, "File \"eps2\": cannot read file: not a regular file but a character device\n") << device;
  }
}

// An input read through a pipe is judged as it comes: past the memory left
// it is refused, naming the file and how much had come by then, before it
// is held whole; the old results stay. Under an address-space limit, so
// that the outcome is the same on every machine.
TEST_F(Tarvik, AnInputThroughAPipeIsJudgedAsItIsRead) {
  if (testing_support::kAddressSanitized)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than this limit";
  if (testing_support::kEmulated) GTEST_SKIP() << testing_support::kNoAddressLimitUnderEmulator;
  const std::string dir = testing_support::fixtures_dir() + "/small/";
  for (const std::string piped : {"eps2", "SE.dat"}) {
    SCOPED_TRACE(piped);
    for (const std::string name : {"eps2", "SE.dat"}) {
      fs::remove(name);
      if (name != piped) write_file(name, read_file(dir + name));
    }
    old_results();
    testing_support::PipeFeed feed(piped, 200 << 20, "1 0 0 0.1\n");
    ASSERT_TRUE(feed.started());
    EXPECT_EQ(run("-v 131072"), 1) << err_;
    const std::string line = " ERROR: The file " + piped +
                             " of more than [0-9]+ bytes needs [0-9]+ MiB of memory; [0-9]+ MiB are available\\.";
    EXPECT_TRUE(faults::first_line_matches(out_, line.c_str())) << out_;
    EXPECT_EQ(err_, "");
    EXPECT_FALSE(feed.all_written());
    expect_old_results_and_nothing_else();
  }
}

TEST_F(Tarvik, ResultFileInTheWayLeavesEveryOldFileAndNoTemporary) {
  write_file("eps2", kEps2);
  write_file("SE.dat", kSe);
  old_results();
  fs::remove("loss_SE");
  fs::create_directory("loss_SE");
  EXPECT_EQ(run(), 2);
  EXPECT_NE(err_.find("loss_SE"), std::string::npos) << err_;
  expect_old_results_and_nothing_else({"loss_SE"});
}

TEST_F(Tarvik, FailedWriteLeavesEveryOldFileAndNoTemporary) {
  // Enough points that the results outgrow a 4 kB file size limit.
  std::string eps2, se;
  for (int i = 1; i <= 60; ++i) {
    eps2 += ftext::edit_i(i, 3) + " 1\n";
    se += ftext::edit_i(i, 3) + " 0 0 0.5\n";
  }
  write_file("eps2", eps2);
  write_file("SE.dat", se);
  old_results();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_DFL);  // as a shell leaves it: tarvik itself turns the signal into a failed write
    struct rlimit lim = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    if (!std::freopen("stderr.txt", "w", stderr) || !std::freopen("/dev/null", "w", stdout)) ::_exit(99);
    testing_support::exec_program(TARVIK_EXE);
    ::_exit(98);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 2);
  EXPECT_NE(read_file("stderr.txt").find("_SE"), std::string::npos) << read_file("stderr.txt");
  fs::remove("stderr.txt");
  expect_old_results_and_nothing_else();
}

TEST_F(Tarvik, SmallRunMatchesTheIndependentlyWorkedOutFiles) {
  const std::string dir = testing_support::fixtures_dir() + "/small/";
  write_file("eps2", read_file(dir + "eps2"));
  write_file("SE.dat", read_file(dir + "SE.dat"));
  old_results();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, widths_raised(1, 0));
  for (std::string_view name : tarvik::kResultFiles) {
    const std::string want = read_file(dir + "expected/" + std::string(name));
    ASSERT_FALSE(want.empty()) << name;
    EXPECT_EQ(read_file(std::string(name)), want) << name;
  }
  std::set<std::string> have;
  for (const auto& e : fs::directory_iterator(".")) have.insert(e.path().filename().string());
  EXPECT_EQ(have.size(), 8u);  // the inputs and the six results, no temporaries
}

}  // namespace
