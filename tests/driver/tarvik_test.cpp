/*
 * Tests the tarvik program's reading of its two inputs and the text it writes. It starts with unit
 * checks of read_inputs and result_lines, then runs the whole program in a scratch directory and
 * compares its exit status, standard output and standard error with exact texts. The Tarvik
 * fixture starts the program through the shell, optionally under ulimit options, and captures both
 * streams into files it then deletes. check and expect_old_results_and_nothing_else confirm that a
 * failed run leaves the six result files as written beforehand and adds no file. Helpers such as
 * widths_raised, extrapolated and last_line_of_se build the standard-error notes so that cases can
 * join them. Status 1 goes with a single ERROR line on standard output, status 2 with a file that
 * cannot be read or written.
 */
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

// The width floor as the program keeps it: 0.01 rounded to single precision, then widened. That
// value lies just below the double 0.01, and the tests compare with EXPECT_EQ, so the exact value
// matters.
const double kFloor = double(0.01f);

// Five points in each file by default.
const char* const kEps2 = "# spectrum\n! two comment lines\n1 10\n2 20\n3 30\n4 40\n5 50\n";
const char* const kSe = "# self-energy\n1 0 -0.1 0.2\n2 0 -0.1 0.2\n3 0 -0.1 0.2\n4 0 -0.1 0.2\n5 0 -0.1 0.2\n";

// Each test writes "eps2" and "SE.dat" into the working directory, and read_inputs reads them from
// there by those names.
class ReadInputs : public testing_support::ScratchDir {};

TEST_F(ReadInputs, LineCountingCommentsAndReads) {
  // One pair of input texts and the points that must come out of them. The `what` text is printed
  // with every failed expectation, so a failure names its case.
  struct Case {
    const char* what;
    std::string eps2, se;
    // Expected energies and eps2 values, in point order; the Inputs arrays are indexed from 1,
    // hence the `i - 1` below.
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
  // The cases share the directory; each one overwrites both files, so nothing carries over from
  // the case before.
  for (const auto& c : cases) {
    write_file("eps2", c.eps2);
    write_file("SE.dat", c.se);
    const tarvik::Inputs in = tarvik::read_inputs();
    // ASSERT rather than EXPECT: with a wrong count the loop below could index past the points
    // that were read.
    ASSERT_EQ(in.n, static_cast<int>(c.omega.size())) << c.what;
    for (int i = 1; i <= in.n; ++i) {
      // Exact equality: "2.500", "3.0d0" and "0.4e1" in SE.dat must parse to the same doubles as
      // eps2's "2.5", "3" and "4E0". This is the rule by which the two grids are matched.
      EXPECT_EQ(in.omega(i), c.omega[i - 1]) << c.what << ", point " << i;
      EXPECT_EQ(in.spect(i), c.spect[i - 1]) << c.what << ", point " << i;
    }
  }
}

// Width handling on six points, traced: -0.3, 0 and 0.005 become kFloor. 0.01 written out stays
// 0.01, because that double is above kFloor. The single-precision value written out comes back as
// kFloor. 0.02 is left alone. Column 3, the real part 0.5, is never touched.
TEST_F(ReadInputs, ImaginarySelfEnergyFloorIsTheSinglePrecisionValue) {
  write_file("eps2", "1 1\n2 1\n3 1\n4 1\n5 1\n6 1\n\n");
  write_file("SE.dat",
             "1 0 0.5 -0.3\n2 0 0.5 0\n3 0 0.5 0.005\n4 0 0.5 0.01\n5 0 0.5 0.009999999776482582\n"
             "6 0 0.5 0.02\n\n");
  // Blank last line, so all six points are read and none is lost.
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
  // The first two data fields of the opcons line repeat the complex argument exactly, with no
  // rounding.
  EXPECT_EQ(opcons[1], 0.5);
  EXPECT_EQ(opcons[2], -2);

  // eps1 = eps2 = 0: loss, n and kappa are not numbers; the lines are still written.
  lines = tarvik::result_lines(1.0, cplx(-1, 0));
  // The energy fills one 20-character field, and NaN is right-aligned in the next; a NaN is
  // printed, not dropped or turned into a failure.
  EXPECT_EQ(lines[2], "        1.0000000000                 NaN");
  EXPECT_EQ(lines[4].substr(20, 40), std::string(17, ' ') + "NaN" + std::string(17, ' ') + "NaN");
}

// The header's length is fixed at 122 characters, and its first column title takes 20 characters
// like the data fields. Other tests build expected file sizes from kOpconsHeader.size().
TEST(ResultLines, OpconsHeaderIs122Characters) {
  EXPECT_EQ(tarvik::kOpconsHeader.size(), 122u);
  EXPECT_EQ(tarvik::kOpconsHeader.substr(0, 20), "#   omega (eV)      ");
  EXPECT_EQ(tarvik::kOpconsHeader.substr(116), "epsinv");
}

// Whole runs of the program, in a scratch directory, without standard input.
class Tarvik : public testing_support::ScratchDir {
 protected:
  // `limits`: ulimit options for the run ("-s 64"), none by default.
  int run(const std::string& limits = "", const std::string& args = "") {
    // The ulimit runs in the shell that then execs the program, so the limit binds tarvik and
    // never the test process. Input from /dev/null means a program that waited on standard input
    // would see its end at once.
    const std::string line = (limits.empty() ? "" : "ulimit " + limits + " && ") + "exec " +
                             testing_support::command_line(TARVIK_EXE) + args +
                             " >stdout.txt 2>stderr.txt </dev/null";
    // std::system returns a wait status; a case whose expected texts are empty still depends on
    // the redirections having made both capture files.
    const int st = std::system(line.c_str());
    out_ = read_file("stdout.txt");
    err_ = read_file("stderr.txt");
    // The capture files are removed, so the directory listing checked after a run holds only
    // inputs and results.
    fs::remove("stdout.txt");
    fs::remove("stderr.txt");
    // A run ended by a signal gives -1, which never matches any expected status 0, 1 or 2.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // Every result file gets "old\n", so any rewrite, even of the same content, shows as a changed
  // file.
  void old_results() {
    for (std::string_view name : tarvik::kResultFiles) write_file(std::string(name), "old\n");
  }
  // `also` names files that must exist after the run but whose content is not compared, such as a
  // result name turned into a directory. All other result files must still read "old\n".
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
    // The whole listing must equal `want`, so a temporary or any other file left behind fails the
    // test.
    EXPECT_EQ(have, want);
  }
  // A run on two inputs, against its status, its whole standard output and
  // standard error; a run that fails leaves the old results alone.
  struct RunCase {
    const char* what;
    std::string eps2, se;
    int status;
    std::string out, err;
  };
  // Old results are written before each run, but compared only when the status is nonzero; a run
  // that succeeds is judged here by its streams alone.
  void check(const RunCase& c) {
    write_file("eps2", c.eps2);
    write_file("SE.dat", c.se);
    old_results();
    EXPECT_EQ(run(), c.status) << c.what;
    EXPECT_EQ(out_, c.out) << c.what;
    EXPECT_EQ(err_, c.err) << c.what;
    if (c.status != 0) expect_old_results_and_nothing_else();
  }
  std::string out_, err_;
};

const char* const kLastLineOfEps2 =
    "eps2, line 7 holds numbers but is the last line, which is not read as a point; to keep it, end the file with a "
    "blank line.\n";
// Used in every point-count mismatch. A count of -1 means no line follows the comment block: zero
// lines, less the last.
const char* const kWhichCount =
    "The first count is that of eps2, the second that of SE.dat: the lines after each file's comment block, less the "
    "last.\n";
std::string last_line_of_se(int line) {
  return "SE.dat, line " + std::to_string(line) +
         " holds numbers but is the last line, which is not read as a point; to keep it, end the file with a blank "
         "line.\n";
}
// The text ends in a line end. Cases that continue the note on the same line drop that last
// character with substr before appending.
std::string widths_raised(int raised, int negative, const std::string& where_and_hint) {
  return "SE.dat: widths below 0.01 eV raised to 0.01 eV: " + std::to_string(raised) +
         ", of them negative: " + std::to_string(negative) + "; " + where_and_hint + "\n";
}
// The note on a spectrum that starts above 0 eV, with the least and
// greatest eps2 the extrapolation gives below `first` (constant inputs: the
// constant).
std::string extrapolated(const std::string& first, const std::string& lo, const std::string& hi) {
  // first, lo and hi are passed as text, so each case gives them exactly as the program prints
  // them.
  return "eps2 starts at " + first +
         " eV: below it the transform takes eps2 and the self-energy from the cubic through the first four points, "
         "which gives eps2 from " + lo + " to " + hi + " on the fine grid's points from 0 eV to below " + first +
         " eV; to avoid it, start eps2 and SE.dat at 0 eV, or pad them down to 0 eV with values you trust (0 where "
         "nothing absorbs).\n";
}
// A constant eps2 of 1 from 1 eV: the cubic through four points of value 1 is 1 everywhere, so
// both the least and the greatest value are 1.
const std::string kFromOne = extrapolated("1", "1", "1");
// No line end of its own; it is always passed to widths_raised, which adds one.
const char* const kFewRanges =
    "Only there, as where a model's width crosses zero: those transitions are broadened by 0.01 eV only, so eps2_SE "
    "keeps whatever structure the spectrum and the shift have there; if the model's widths are not to be trusted "
    "there, bridge them from those beside them.";

// The ERROR line on standard output is the whole of it; standard error says
// what the user needs to mend the files.
TEST_F(Tarvik, DetectedErrorsPrintOneLineAndStopWithStatus1) {
  // `line` is the ERROR line without its line end, which the loop adds. Worked counts: kEps2 gives
  // 4 points. kSe plus "6 0 0 0.2" has six data lines and gives 5, hence "4 5". "# none" alone
  // gives 0 - 1 = -1. "# one\n1 1\n" gives 0, while "\n\n" gives 1.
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
      // The widths raised are said only for inputs that pass.
      {"fewer than four points", "1 1\n2 1\n3 1\n\n", "1 0 0 0\n2 0 0 0\n3 0 0 0\n\n",
       " ERROR: eps2 and SE.dat hold           3 energy points; at least 4 are needed.", ""},
      {"nothing after the comments", "# only a comment\n", "# none\n",
       " ERROR: eps2 and SE.dat hold           0 energy points; at least 4 are needed.", ""},
      {"energies not increasing", "1 1\n2 1\n2 1\n3 1\n4 1\n\n", "1 0 0 0\n2 0 0 0\n2 0 0 0\n3 0 0 0\n4 0 0 -1\n\n",
       " ERROR: Energies are not strictly increasing at point           3 of eps2 and SE.dat.",
       "Point 3 is on line 3 of eps2 and line 3 of SE.dat; its energy, 2, is not above that of point 2, 2: both "
       "files must be sorted by increasing energy, each energy once.\n"},
  };
  // No file is removed between cases, since every case rewrites both inputs and old_results
  // rewrites all six results.
  for (const auto& c : cases) {
    write_file("eps2", c.eps2);
    write_file("SE.dat", c.se);
    old_results();
    // Every detected error ends with status 1, and the output is the ERROR line alone. The old
    // results stay, and no file is added.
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
  // Four points with no blank line after them; every case appends "\n" to this text, so all four
  // are read.
  const std::string four = "1 0 0 0.5\n2 0 0 0.5\n3 0 0 0.5\n4 0 0 0.5\n";
  // Four points with a blank line at the end, so the last point is read; used where eps2 is the
  // file at fault.
  const std::string se = "1 0 0 1\n2 0 0 1\n3 0 0 1\n4 0 0 1\n\n";
  struct Case {
    const char* what;
    std::string eps2, se, err;
    // Defaults to 0: most traps only add a note to standard error. Status 2 marks a read that went
    // past the end of a file or met a bad number.
    int status = 0;
  } cases[] = {
      // kEps2 is 10 E: 0 to 9.9 on the steps of 0.01 eV below 1 eV.
      {"both last lines hold numbers", kEps2, kSe, kLastLineOfEps2 + last_line_of_se(6) + extrapolated("1", "0", "9.9")},
      {"a last line without a line end", "1 1\n2 1\n3 1\n4 1\n5 1", four + "\n",
       "eps2, line 5 holds numbers but is the last line, which is not read as a point; to keep it, end the file with "
       "a blank line.\n" + kFromOne},
      {"a blank line among the data: the last line is read", "#\n1 1\n2 1\n\n3 1\n4 1\n", four + "\n", kFromOne},
      {"a last line of words", "1 1\n2 1\n3 1\n4 1\nend of data\n", four + "end\n", kFromOne},
      {"widths raised, some of them negative", "1 1\n2 1\n3 1\n4 1\n\n",
       "1 0 0 -0.3\n2 0 0 0\n3 0 0 0.005\n4 0 0 -0.01\n\n",
       widths_raised(4, 2,
                     "at every energy (1 to 4 eV). Every width is below 0.01 eV; column 4 is read as the half width "
                     "at half maximum, in eV.") + kFromOne},
      {"a width of 0.01 written out is not raised", "1 1\n2 1\n3 1\n4 1\n\n",
       "1 0 0 0.01\n2 0 0 0.5\n3 0 0 0.5\n4 0 0 0.5\n\n", kFromOne},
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
  // Here no old results are written, and none are compared: only the status and both streams are
  // checked. Standard output must be empty in every case.
  for (const auto& c : cases) {
    write_file("eps2", c.eps2);
    write_file("SE.dat", c.se);
    EXPECT_EQ(run(), c.status) << c.what;
    EXPECT_EQ(out_, "") << c.what;
    EXPECT_EQ(err_, c.err) << c.what;
  }
}

// Where the widths were raised, as ranges of energies, and one hint that
// fits the pattern, phrased as a possibility: the note cannot know why.
TEST_F(Tarvik, TheWidthNoteSaysWhereAndHintsAtThePattern) {
  // Worked: in "a model crossing zero in one range" the widths are 0.5, 0.2, -0.001, 0.002, 0.3
  // and 0.6. Points 3 and 4, at 3 and 4 eV, fall below the floor, one of them negative. That gives
  // raised 2, negative 1 and the range "3 to 4 eV".
  struct Case {
    const char* what;
    std::vector<const char*> columns_3_and_4;  // one per point, at 1, 2, ... eV
    int raised, negative;
    std::string where_and_hint;
  } cases[] = {
      {"every width negative",
       {"-0.1 -0.2", "-0.1 -0.2", "-0.1 -0.3", "-0.1 -0.3"},
       4, 4,
       "at every energy (1 to 4 eV). Every width is negative: if column 4 holds the imaginary part with the sign of a "
       "state above the Fermi level, the width is its magnitude: negate column 4."},
      {"every width negative, column 3 positive",
       {"0.5 -0.2", "0.5 -0.2", "0.6 -0.3", "0.6 -0.3"},
       4, 4,
       "at every energy (1 to 4 eV). Every width is negative while column 3 is at least 0.01 eV everywhere: if "
       "column 4 holds the imaginary part with the sign of a state above the Fermi level, negate it; if columns 3 and "
       "4 are swapped, swap them back."},
      {"columns 3 and 4 swapped",
       {"0.2 0.005", "0.2 -0.01", "0.3 0", "0.3 0.001"},
       4, 1,
       "at every energy (1 to 4 eV). Every width is below 0.01 eV while column 3 is at least 0.01 eV everywhere, as "
       "widths are: check whether columns 3 and 4 are swapped."},
      {"a model crossing zero in one range",
       {"0 0.5", "0 0.2", "0 -0.001", "0 0.002", "0 0.3", "0 0.6"},
       2, 1, std::string("at 3 to 4 eV. ") + kFewRanges},
      {"two ranges", {"0 0", "0 0.5", "0 0.5", "0 0.001", "0 0.001", "0 0.5"}, 3, 0,
       std::string("at 1 eV and 4 to 5 eV. ") + kFewRanges},
      {"many ranges: the first three and the count",
       {"0 0", "0 1", "0 0", "0 1", "0 0", "0 1", "0 0", "0 1", "0 -1e-3", "0 1"},
       5, 1,
       "in 5 ranges, the first at 1 eV, 3 eV and 5 eV. Column 4 is read as the half width at half maximum, in eV, "
       "positive."},
  };
  // Point k+1 sits at k+1 eV with eps2 1, and both files end with a blank line, so every point is
  // read. The spectrum starts at 1 eV, so kFromOne follows every width note.
  for (const auto& c : cases) {
    std::string eps2, se;
    for (std::size_t k = 0; k < c.columns_3_and_4.size(); ++k) {
      eps2 += std::to_string(k + 1) + " 1\n";
      se += std::to_string(k + 1) + " 0 " + c.columns_3_and_4[k] + "\n";
    }
    write_file("eps2", eps2 + "\n");
    write_file("SE.dat", se + "\n");
    EXPECT_EQ(run(), 0) << c.what;
    EXPECT_EQ(out_, "") << c.what;
    EXPECT_EQ(err_, widths_raised(c.raised, c.negative, c.where_and_hint) + kFromOne) << c.what;
  }
}

// Refusals that the reading makes, each followed by what is wrong and what
// to do; standard output and the status are what they always were.
TEST_F(Tarvik, RefusalsSayWhatIsWrongAndWhatToDo) {
  // Four points at 1 to 4 eV with widths of 1, for cases where eps2 is the file at fault.
  const std::string se4 = "1 0 0 1\n2 0 0 1\n3 0 0 1\n4 0 0 1\n\n";
  // The blank-line note follows "eps2: lines X and Y are blank" in the same sentence. Three blank
  // lines or more are given as the first three and a count, as the SE.dat case shows.
  const std::string blanks =
      "; every line after the comment block counts as a point except the last, and a read skips blank lines, so the "
      "reads ran out of lines: delete the blank lines but one at the end of the file.\n";
  const std::string cr =
      " has no line ends other than CR (carriage return), so all of it is one line: save it with LF or CR LF line "
      "ends.\n";
  const std::string header =
      " is read as a point, as it does not start with a comment character: a comment line starts with #, !, c or C.\n";
  const std::string sorted = ": both files must be sorted by increasing energy, each energy once.\n";
  // The point number follows in a fixed-width, right-aligned field, as the case strings write it
  // out.
  const std::string order = " ERROR: Energies are not strictly increasing at point ";
  // Worked for the CR cases: a file with CR alone has a single line. With no comment it is one
  // data line, the last, so it gives 0 points. Starting with "# spectrum" it is all one comment
  // line, so no line follows the block and the count is -1.
  const RunCase cases[] = {
      {"two blank lines at the end of eps2", "1 1\n2 1\n3 1\n4 1\n\n\n", se4, 2, "",
       "eps2: lines 5 and 6 are blank" + blanks + "File \"eps2\", line 6: read past the end of the file\n"},
      {"a blank line among the data and one at the end, in both files", "# c\n1 1\n\n2 1\n3 1\n4 1\n\n",
       "1 0 0 1\n2 0 0 1\n\n3 0 0 1\n4 0 0 1\n\n", 2, "",
       "eps2: lines 3 and 7 are blank" + blanks + "SE.dat has the same fault: lines 3 and 6 are blank.\n" +
           "File \"eps2\", line 7: read past the end of the file\n"},
      {"many blank lines in SE.dat: the first three and the count", "1 1\n2 1\n3 1\n4 1\n5 1\n6 1\n7 1\n\n",
       "1 0 0 1\n\n\n\n\n\n2 0 0 1\n\n", 2, "",
       "SE.dat: lines 2, 3, 4 and 3 more are blank" + blanks + "File \"SE.dat\", line 8: read past the end of the file\n"},
      {"a header line without a comment character", "# spectrum\nEnergy eps2\n1 1\n2 1\n3 1\n4 1\n\n", se4, 2, "",
       "eps2, line 2" + header + "File \"eps2\", line 2: cannot read a real number from \"Energy\"\n"},
      {"a header of SE.dat that starts with a blank", "1 1\n2 1\n3 1\n4 1\n\n",
       " # E Re Im\n1 0 0 1\n2 0 0 1\n3 0 0 1\n4 0 0 1\n", 2, "",
       "SE.dat, line 1" + header + "File \"SE.dat\", line 1: cannot read a real number from \"#\"\n"},
      {"line ends of CR alone", "1 1\r2 1\r3 1\r4 1\r5 1\r", "1 0 0 1\r2 0 0 1\r3 0 0 1\r4 0 0 1\r5 0 0 1\r", 1,
       " ERROR: eps2 and SE.dat hold           0 energy points; at least 4 are needed.\n",
       "eps2" + cr + "SE.dat" + cr},
      {"line ends of CR alone after a comment", "# spectrum\r1 1\r2 1\r3 1\r4 1\r5 1\r", se4, 1,
       " ERROR: Number of energy points in SE.dat do not match those in eps2.          -1           4\n",
       "eps2" + cr + kWhichCount + "eps2 has no data line: no line follows its comment block.\n"},
      {"decimal commas", "# E eps2\n0,1 1,5\n0,2 1,6\n0,3 1,7\n0,4 1,8\n\n",
       "0,1 0 -0,1 0,05\n0,2 0 -0,1 0,05\n0,3 0 -0,1 0,05\n0,4 0 -0,1 0,05\n\n", 1, order + "          2 of eps2 and SE.dat.\n",
       "Point 2 is on line 3 of eps2 and line 2 of SE.dat; its energy, 0, is not above that of point 1, 0" + sorted +
           "eps2, line 2 holds \"0,1\": a comma separates numbers, so 0,1 is read as two numbers; write decimals with "
           "a point (0.1).\n"
           "SE.dat, line 1 holds \"0,1\": a comma separates numbers, so 0,1 is read as two numbers; write decimals "
           "with a point (0.1).\n"},
      {"energies out of order, on other lines in each file", "# c\n1 1\n\n2 1\n1.5 1\n3 1\n4 1\n",
       "1 0 0 1\n2 0 0 1\n1.5 0 0 1\n3 0 0 1\n4 0 0 1\n\n", 1, order + "          3 of eps2 and SE.dat.\n",
       "Point 3 is on line 5 of eps2 and line 3 of SE.dat; its energy, 1.5, is not above that of point 2, 2" +
           sorted},
      {"an energy twice, left out in SE.dat", "1 1\n1 1\n2 1\n3 1\n\n", "1 0 0 1\n,0 0 1\n2 0 0 1\n3 0 0 1\n\n", 1,
       order + "          2 of eps2 and SE.dat.\n",
       "Point 2 is on line 2 of eps2 and line 2 of SE.dat; its energy, 1, is not above that of point 1, 1" + sorted},
  };
  // Each case runs through check, which also confirms the old results when the status is not 0.
  for (const RunCase& c : cases) check(c);
}

// UTF-16 text as a text editor may save it: little-endian, with or
// without its byte-order mark.
std::string utf16(const std::string& text, bool mark) {
  // Each byte is followed by a zero byte, so only ASCII text turns into the UTF-16 an editor would
  // write.
  std::string s = mark ? "\xff\xfe" : "";
  for (char c : text) s += std::string{c, '\0'};
  return s;
}

// The layouts and slips that a run would take or refuse without naming
// their cause: each is said on standard error, in one line, while
// standard output and the status stay what they always were; the inputs
// beside them that are right get no new line.
TEST_F(Tarvik, CommonSlipsAreNamedOnStandardError) {
  // Six points from 0 eV: no note on extrapolation.
  const std::string spectrum = "0 0\n1 1\n2 3\n3 2\n4 1\n5 0.5\n\n";
  // Six points from 0 eV with widths of 0.5: no width note and no extrapolation note, so a case's
  // standard error holds only its own slip.
  const std::string se = "0 0 0 0.5\n1 0 0 0.5\n2 0 0 0.5\n3 0 0 0.5\n4 0 0 0.5\n5 0 0 0.5\n\n";
  const std::string lib_header =
      "# E: energy from the Fermi level; dS = Z(E) (Sigma(E) - Sigma(Eref)), Sigma the self-energy,\n"
      "# Eref = 0.001 Hartree (0.0272 eV) above the Fermi level; Z the renormalisation factor\n"
      "# E (eV)    Re dS (eV)      Im dS (eV)      Re Z            Im Z\n";
  // Six rows at the same energies as `spectrum`, so a run on them matches the grid. Read as
  // SE.dat, column 3 holds Im dS and column 4 holds Re Z.
  const std::string lib_rows =
      "0.0000  -0.018  -0.0013  0.709  -0.002\n1.0000   0.012   0.031   0.711  -0.004\n"
      "2.0000   0.040   0.049   0.714  -0.007\n3.0000   0.060   0.060   0.718  -0.010\n"
      "4.0000   0.074   0.072   0.722  -0.013\n5.0000   0.078   0.080   0.726  -0.016\n\n";
  // Follows a quote of the line, for each file that starts with a line looking like a count.
  const std::string count_header =
      ", which looks like a count of points and is read as data: a header line needs a comment character (#, !, c or "
      "C) as its first character.\n";
  // Worked: the largest |Sigma| of the Hartree case is at 5 eV, sqrt(0.01^2 + 0.04^2) = 0.0412.
  // That is below 1% of 5 eV, which is 0.05.
  const std::string hartree =
      " Every |Sigma| is below 1% of the last energy (at most 0.0412 beside 5 eV), as a self-energy in Hartree is "
      "beside energies in eV: if columns 3 and 4 are in Hartree, multiply them by 27.211396 to have them in eV.\n";
  const std::string mev =
      " The energies fit meV better than eV (the first is 100, the steps at least 10): if they are in meV, divide "
      "them by 1000 in both files (and Sigma too, if it is in meV).\n";
  // Shared ERROR line for the cases whose energy grids differ; such a run ends with status 1.
  const std::string differ = " ERROR: Energy grid in SE.dat does not match that in eps2\n";
  const RunCase cases[] = {
      {"eps2 of energy, Re eps, Im eps", "0 5 0\n1 6 0.5\n2 -3 4\n3 -2 1\n4 -1 0.5\n5 0.5 0.2\n\n", se, 0, "",
       "eps2: column 2, read as eps2, is negative at 3 of 6 points (down to -3) while column 3 is nowhere negative, "
       "as in a file of energy, Re eps, Im eps: if that is what it holds, keep columns 1 and 3 only, so that eps2 is "
       "the imaginary part.\n"},
      {"right: eps2 of two directions, with small negative noise",
       "0 0 0\n1 -0.001 0.002\n2 3 2.9\n3 2 -0.002\n4 -0.003 1\n5 -0.001 0.5\n\n", se, 0, "", ""},
      {"right: eps2 with gain, and no third column", "0 5\n1 6\n2 -3\n3 -2\n4 -1\n5 0.5\n\n", se, 0, "", ""},
      {"the self-energy library's table as SE.dat", spectrum, lib_header + lib_rows, 0, "",
       "SE.dat has the header of the self-energy library's table selfenergy.dat, whose columns are E, Re dS, Im dS, "
       "Re Z and Im Z: read as SE.dat, Im dS is taken for Re Sigma and Re Z for the width. Write SE.dat on the "
       "energies of eps2 with the program of docs/selfenergy.md: the energy, an unused number, Re dS and -Im dS.\n"},
      {"a self-energy in Hartree", spectrum,
       "0 0 0.01 0\n1 0 0.01 0.002\n2 0 0.01 0.004\n3 0 0.01 0.02\n4 0 0.01 0.03\n5 0 0.01 0.04\n\n", 0, "",
       widths_raised(3, 0, "at 0 to 2 eV.") .substr(0, widths_raised(3, 0, "at 0 to 2 eV.").size() - 1) + hartree},
      {"right: a constant width below the floor is no unit", spectrum,
       "0 0 0 0.005\n1 0 0 0.005\n2 0 0 0.005\n3 0 0 0.005\n4 0 0 0.005\n5 0 0 0.005\n\n", 0, "",
       widths_raised(6, 0,
                     "at every energy (0 to 5 eV). Every width is below 0.01 eV; column 4 is read as the half width "
                     "at half maximum, in eV.")},
      {"energies in meV", "100 1\n110 1\n120 1\n130 1\n140 1\n\n",
       "100 0 0 0.5\n110 0 0 0.5\n120 0 0 0.5\n130 0 0 0.5\n140 0 0 0.5\n\n", 0, "",
       extrapolated("100", "1", "1").substr(0, extrapolated("100", "1", "1").size() - 1) + mev},
      {"right: a spectrum from 100 eV in steps of 0.5 eV", "100 1\n100.5 1\n101 1\n101.5 1\n\n",
       "100 0 0 0.5\n100.5 0 0 0.5\n101 0 0 0.5\n101.5 0 0 0.5\n\n", 0, "", extrapolated("100", "1", "1")},
      {"widths of 0 below the first absorption", "0 0\n1 0.01\n2 0.5\n3 2\n4 1\n5 0.5\n\n",
       "0 0 0.3 0\n1 0 0.3 0\n2 0 0.3 0.1\n3 0 0.3 0.2\n4 0 0.3 0.3\n5 0 0.3 0.4\n\n", 0, "",
       widths_raised(2, 0,
                     "at 0 to 1 eV. Only there, below the first absorption (eps2 is below 5% of its greatest value "
                     "there): a self-energy has no width below the gap, as a GW one, so widths of 0 are expected "
                     "there, and 0.01 eV is used in their place; that needs no mending.")},
      {"right: widths of 0 where eps2 absorbs are no gap", spectrum,
       "0 0 0.3 0\n1 0 0.3 0\n2 0 0.3 0.1\n3 0 0.3 0.2\n4 0 0.3 0.3\n5 0 0.3 0.4\n\n", 0, "",
       widths_raised(2, 0, std::string("at 0 to 1 eV. ") + kFewRanges)},
      {"a count line heading both files", "7 2\n0 0\n1 1\n2 3\n3 2\n4 1\n5 0.5\n\n", "7 4\n" + se, 1, differ,
       "The energies differ at point 2: 1 on line 3 of SE.dat, 0 on line 2 of eps2.\neps2, line 1 holds \"7 2\"" +
           count_header + "SE.dat, line 1 holds \"7 4\"" + count_header},
      {"a count line heading eps2 alone", "# spectrum\n6 2\n0 0\n1 1\n2 3\n3 2\n4 1\n5 0.5\n\n", se, 1,
       " ERROR: Number of energy points in SE.dat do not match those in eps2.           7           6\n",
       kWhichCount + std::string("eps2, line 2 holds \"6 2\"") + count_header},
      // Not blamed on the line that the read went on to.
      {"a count alone on the first line", "# spectrum\n6\n0 0\n1 1\n2 3\n3 2\n4 1\n5 0.5\n\n", se, 2, "",
       "eps2, line 2 holds \"6\"" + count_header + "File \"eps2\", line 9: read past the end of the file\n"},
      {"eps2 in UTF-16 with its byte-order mark", utf16("# E eps2\n" + spectrum, true), se, 2, "",
       "eps2 is UTF-16 text (it starts with the byte-order mark of UTF-16), which is not read: save it as UTF-8 or "
       "ASCII.\nFile \"eps2\", line 1: cannot read a real number from \"\\xff\\xfe#\\x00\"\n"},
      {"SE.dat in UTF-16 without a byte-order mark", spectrum, utf16("# E 0 Re Im\n" + se, false), 1,
       " ERROR: Number of energy points in SE.dat do not match those in eps2.           6           7\n",
       kWhichCount + std::string("SE.dat is UTF-16 text (it holds NUL bytes, as UTF-16 text does), which is not "
                                 "read: save it as UTF-8 or ASCII.\n")},
      {"energies of SE.dat computed anew", "0.1 0\n0.2 1\n0.3 3\n0.4 2\n\n",
       "0.1 0 0 0.5\n0.2 0 0 0.5\n0.30000000000000004 0 0 0.5\n0.4 0 0 0.5\n\n", 1, differ,
       "The energies differ at point 3: 0.30000000000000004 on line 3 of SE.dat, 0.3 on line 3 of eps2.\nThey "
       "differ in their last digits only, as an energy computed anew does (converted to Hartree and back, say): copy "
       "the text of the energies of eps2 into SE.dat.\n"},
  };
  // A case marked "right" must give no note at all, so a slip detector that fires on good inputs
  // fails here.
  for (const RunCase& c : cases) check(c);
}

// A spectrum that starts above 0 eV by more than a step of the fine grid
// is extrapolated below its first energy, as always, and standard error
// says the least and greatest eps2 that puts on the grid's points there.
// The figures are worked out apart from tarvik, in
// fixtures/extrapolation/expected.py.
TEST_F(Tarvik, ASpectrumThatStartsAboveZeroIsSaid) {
  // `width` is written as column 4 of every SE.dat line; column 2 and the real part are 0.
  struct Case {
    const char* what;
    std::string eps2;
    const char* width;
    std::string err;
  } cases[] = {
      {"a Lorentz oscillator from 2.5 eV",
       "2.5 1.280000\n2.6 1.966717\n2.7 3.358522\n2.8 6.750241\n2.9 16.946676\n3.0 33.333333\n", "0.1",
       extrapolated("2.5", "-3574.1", "1.2409")},
      {"a spectrum from 1 eV", "1 1\n1.5 2\n2 4\n2.5 3\n3 1\n", "0.2", extrapolated("1", "1.0177", "18")},
      // Steps of 0.005 eV: points at 0 and 0.005 eV, where the cubic of a
      // constant spectrum is that constant.
      {"a constant spectrum from just over a step", "0.006 1\n1 1\n2 1\n3 1\n", "0.1", extrapolated("0.006", "1", "1")},
      {"a first energy within a step of 0 eV", "0.004 1\n1 1\n2 1\n3 1\n", "0.1", ""},
      {"a first energy of 0 eV", "0 0\n1 1\n2 1\n3 1\n", "0.1", ""},
  };
  // SE.dat is built from each case's eps2 text, so the two files always hold the same points.
  for (const auto& c : cases) {
    std::string se;
    // Copies each line's energy text verbatim, up to the first blank, so the two grids match to
    // the last digit. Every eps2 text here ends with a line end, so the position after the last
    // one equals the size and ends the loop.
    for (std::size_t at = 0; at < c.eps2.size(); at = c.eps2.find('\n', at) + 1)
      se += c.eps2.substr(at, c.eps2.find(' ', at) - at) + " 0 0 " + c.width + "\n";
    // The added blank line makes the last point count, so every listed point reaches the
    // transform.
    write_file("eps2", c.eps2 + "\n");
    write_file("SE.dat", se + "\n");
    EXPECT_EQ(run(), 0) << c.what;
    EXPECT_EQ(out_, "") << c.what;
    EXPECT_EQ(err_, c.err) << c.what;
  }
}

// The usage names the two traps, one line each.
TEST_F(Tarvik, HelpNamesTheTwoTraps) {
  // `args` is appended straight after the program's path, hence the leading blank.
  EXPECT_EQ(run("", " --help"), 0);
  EXPECT_NE(out_.find("\nThe last line of each file is never read: end each file with a blank line.\n"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("\nWidths (column 4 of SE.dat) below 0.01 eV, negative ones too, become 0.01 eV.\n"),
            std::string::npos)
      << out_;
}

TEST_F(Tarvik, FileFailuresNameTheFileAndStopWithStatus2) {
  struct Case {
    const char* what;
    // A null eps2 or se means that file is left absent.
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
    // Both inputs are removed first, so a case that leaves a file absent does not find the
    // previous case's copy.
    fs::remove("eps2");
    fs::remove("SE.dat");
    if (c.eps2) write_file("eps2", c.eps2);
    if (c.se) write_file("SE.dat", c.se);
    old_results();
    EXPECT_EQ(run(), 2) << c.what;
    EXPECT_NE(err_.find(c.names), std::string::npos) << c.what << ": " << err_;
    EXPECT_EQ(out_, "") << c.what;
    // A file failure changes no result file, even though the run got as far as reading.
    for (std::string_view name : tarvik::kResultFiles) EXPECT_EQ(read_file(std::string(name)), "old\n");
  }
}

// Reading a 50 MB bad number needs little more than the file itself: the
// token is neither copied nor quoted whole.
TEST_F(Tarvik, ABadNumberOf50MBIsReadInLittleMoreThanItsOwnMemory) {
  if (testing_support::kAddressSanitized) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
  if (testing_support::kEmulated) GTEST_SKIP() << testing_support::kNoAddressLimitUnderEmulator;
  // 50 << 20 sevens and one "x" make a token of 52,428,801 bytes, the count the message must give.
  write_file("eps2", "1 1\n2 " + std::string(50 << 20, '7') + "x\n3 1\n4 1\n\n");
  write_file("SE.dat", "1 0 0 1\n2 0 0 1\n3 0 0 1\n4 0 0 1\n\n");
  // The -v limit is in KiB: 160,000 KiB, about 156 MiB, a little more than 100 MB above the 50 MB
  // file.
  EXPECT_EQ(run("-v 160000"), 2);  // KiB: the file and about 100 MB more
  // The quote keeps the first 80 characters and the byte count, however long the token is.
  EXPECT_EQ(err_, "File \"eps2\", line 2: cannot read a real number from \"" + std::string(80, '7') +
                      "... (52428801 bytes in all)\"\n");
}

// The file loader keeps no large buffer on the stack: a run under a 64 KiB
// stack limit reads its inputs and ends as any other.
TEST_F(Tarvik, ASmallStackLimitReadsTheInputs) {
  if (testing_support::kAddressSanitized) GTEST_SKIP() << "the sanitizer's frames need a larger stack";
  // The fixture inputs have expected results beside them, so a run under the stack limit is
  // checked file by file.
  const std::string dir = testing_support::fixtures_dir() + "/small/";
  write_file("eps2", read_file(dir + "eps2"));
  write_file("SE.dat", read_file(dir + "SE.dat"));
  // The -s limit is in KiB: a 64 KiB stack.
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
  // Opening a FIFO for writing blocks until a reader opens it, so the writer has to be a child
  // process that runs while the program reads.
  ASSERT_EQ(::mkfifo("eps2", 0600), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // a reader that stops early ends the writer
    // The child writes the whole fixture, then closes the FIFO, which gives the reader its end of
    // file.
    FILE* f = std::fopen("eps2", "w");
    const bool all = f && std::fwrite(eps2.data(), 1, eps2.size(), f) == eps2.size() && std::fclose(f) == 0;
    ::_exit(all ? 0 : 1);
  }
  // The program's read of the FIFO is what lets the child's open and write go ahead.
  EXPECT_EQ(run(), 0) << err_;
  int st = 0;
  ASSERT_EQ(::waitpid(writer, &st, 0), writer);
  // A writer stopped early by SIGPIPE or a short write fails here: the program must read the pipe
  // to its end.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the writer did not write it all";
  for (std::string_view name : tarvik::kResultFiles)
    EXPECT_EQ(read_file(std::string(name)), read_file(dir + "expected/" + std::string(name))) << name;

  // /dev/null would read as empty and /dev/urandom would never end; both must be refused before
  // any read.
  for (const char* device : {"/dev/urandom", "/dev/null"}) {
    fs::remove("eps2");
    // A symlink to the device under the input's name, so the program meets the device through the
    // usual path.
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
  // Each input is piped in turn while the other is copied from the fixture.
  for (const std::string piped : {"eps2", "SE.dat"}) {
    SCOPED_TRACE(piped);
    // Both names are cleared first; only the name that is not piped is written, leaving the piped
    // name for the feed.
    for (const std::string name : {"eps2", "SE.dat"}) {
      fs::remove(name);
      if (name != piped) write_file(name, read_file(dir + name));
    }
    old_results();
    // 200 << 20 bytes are offered through the pipe, 200 MiB, more than the 128 MiB address space
    // allowed below.
    testing_support::PipeFeed feed(piped, 200 << 20, "1 0 0 0.1\n");
    ASSERT_TRUE(feed.started());
    // 131,072 KiB is 128 MiB. The refusal has to come while the data are still coming in, with
    // status 1 and nothing on standard error.
    EXPECT_EQ(run("-v 131072"), 1) << err_;
    const std::string line = " ERROR: The file " + piped +
                             " of more than [0-9]+ bytes needs [0-9]+ MiB of memory; [0-9]+ MiB are available\\.";
    EXPECT_TRUE(faults::first_line_matches(out_, line.c_str())) << out_;
    EXPECT_EQ(err_, "");
    // The program stopped reading before the feed had written everything, so the input was never
    // held whole.
    EXPECT_FALSE(feed.all_written());
    expect_old_results_and_nothing_else();
  }
}

TEST_F(Tarvik, ResultFileInTheWayLeavesEveryOldFileAndNoTemporary) {
  write_file("eps2", kEps2);
  write_file("SE.dat", kSe);
  old_results();
  // A directory under a result's name makes that one write fail, while the other five could still
  // be written.
  fs::remove("loss_SE");
  fs::create_directory("loss_SE");
  EXPECT_EQ(run(), 2);
  EXPECT_NE(err_.find("loss_SE"), std::string::npos) << err_;
  // loss_SE is exempt from the content check because it is now a directory; the listing must still
  // match.
  expect_old_results_and_nothing_else({"loss_SE"});
}

TEST_F(Tarvik, FailedWriteLeavesEveryOldFileAndNoTemporary) {
  // Enough points that the results outgrow a 4 kB file size limit.
  std::string eps2, se;
  // Sixty points with widths of 0.5 and a blank last line absent: the last line is not read, so 59
  // points are used.
  for (int i = 1; i <= 60; ++i) {
    // edit_i(i, 3) writes the energy as a right-aligned integer in three columns; the two files
    // get the same text, so their grids match.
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
    // Soft and hard limit of 4096 bytes, set in the child only, so the test's own files are not
    // limited.
    struct rlimit lim = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // Standard error goes to a file for the check below, and standard output is discarded.
    if (!std::freopen("stderr.txt", "w", stderr) || !std::freopen("/dev/null", "w", stdout)) ::_exit(99);
    testing_support::exec_program(TARVIK_EXE);
    ::_exit(98);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  // A run killed by SIGXFSZ would fail here: the program has to end with an exit status.
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 2);
  // The message names a result file, each of whose names ends in "_SE" here.
  EXPECT_NE(read_file("stderr.txt").find("_SE"), std::string::npos) << read_file("stderr.txt");
  // Removed before the listing, which must hold only the inputs and the old results.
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
  // The fixture has one width below the floor, at 1 eV, and a spectrum starting at 0.5 eV, so both
  // notes appear, in that order.
  EXPECT_EQ(err_, widths_raised(1, 0, std::string("at 1 eV. ") + kFewRanges) +
                      extrapolated("0.5", "0.2", "2.1"));  // fixtures/extrapolation/expected.py
  for (std::string_view name : tarvik::kResultFiles) {
    const std::string want = read_file(dir + "expected/" + std::string(name));
    // An empty expected file would make the comparison below pass trivially, so it stops the test.
    ASSERT_FALSE(want.empty()) << name;
    EXPECT_EQ(read_file(std::string(name)), want) << name;
  }
  std::set<std::string> have;
  for (const auto& e : fs::directory_iterator(".")) have.insert(e.path().filename().string());
  // Two inputs and six results make 8 names, so any temporary left behind changes the count.
  EXPECT_EQ(have.size(), 8u);  // the inputs and the six results, no temporaries
}

}  // namespace
