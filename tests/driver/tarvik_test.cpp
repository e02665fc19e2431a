#include <gtest/gtest.h>
#include <signal.h>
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
#include "../common/program.h"
#include "../common/scratch.h"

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
  int run() {
    const int st =
        std::system((testing_support::command_line(TARVIK_EXE) + " >stdout.txt 2>stderr.txt </dev/null").c_str());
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

TEST_F(Tarvik, DetectedErrorsPrintOneLineAndStopWithStatus1) {
  struct Case {
    const char* what;
    std::string eps2, se, line;
  } cases[] = {
      {"one line more in SE.dat", kEps2, std::string(kSe) + "6 0 0 0.2\n",
       " ERROR: Number of energy points in SE.dat do not match those in eps2.           4           5"},
      {"one line less in SE.dat", kEps2, "1 0 0 0\n2 0 0 0\n3 0 0 0\n4 0 0 0\n",
       " ERROR: Number of energy points in SE.dat do not match those in eps2.           4           3"},
      {"energies differ in the seventh decimal", kEps2,
       "1 0 0 0\n2.0000001 0 0 0\n3 0 0 0\n4 0 0 0\n5 0 0 0\n",
       " ERROR: Energy grid in SE.dat does not match that in eps2"},
      {"fewer than four points", "1 1\n2 1\n3 1\n\n", "1 0 0 0\n2 0 0 0\n3 0 0 0\n\n",
       " ERROR: eps2 and SE.dat hold           3 energy points; at least 4 are needed."},
      {"nothing after the comments", "# only a comment\n", "# none\n",
       " ERROR: eps2 and SE.dat hold           0 energy points; at least 4 are needed."},
      {"energies not increasing", "1 1\n2 1\n2 1\n3 1\n4 1\n\n", "1 0 0 0\n2 0 0 0\n2 0 0 0\n3 0 0 0\n4 0 0 0\n\n",
       " ERROR: Energies are not strictly increasing at point           3 of eps2 and SE.dat."},
  };
  for (const auto& c : cases) {
    write_file("eps2", c.eps2);
    write_file("SE.dat", c.se);
    old_results();
    EXPECT_EQ(run(), 1) << c.what;
    EXPECT_EQ(out_, c.line + "\n") << c.what;
    EXPECT_EQ(err_, "") << c.what;
    expect_old_results_and_nothing_else();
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
  EXPECT_EQ(err_, "");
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
