/*
 * Tests the two self-energy readers. readseinp reads a run mode, three file names and a real from
 * selfenergy.inp, and keeps that file open so the next call goes on to the next set. readsedata
 * opens the pole file named in the SEInp record, fills SEData with rs, the gap and the per-pole
 * arrays in Hartree, then closes the file. Each test writes its files with write_file, reads them,
 * and checks the library's output through the fixture's capture. A refused read is caught as
 * core::Stopped for its status. After each refusal the loop closes all files and resets the error
 * module so the next case starts clean.
 */
#include "selfenergy/m_selfenergy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/stop.h"
#include "datafile/libout.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "datafile/m_iomod.h"
#include "tests/common/address_space.h"
#include "tests/common/program.h"
#include "tests/common/scratch.h"
#include "tests/selfenergy/support.h"

namespace {

using selfenergy::readsedata;
using selfenergy::readseinp;
using selfenergy::SEData;
using selfenergy::SEInp;
using testing_support::write_file;

// Line of the frame: two such lines sit above and two below the message.
const std::string kStars(84, '*');

// The whole output of a run whose first message is the fatal `message`.
std::string framed(const std::string& message) {
  // For message "m" the text is a newline, two star lines, " m" indented by one blank, two star
  // lines and a blank line.
  return "\n" + kStars + "\n" + kStars + "\n " + message + "\n" + kStars + "\n" + kStars + "\n\n";
}

// Pads a name with blanks to the readers' 30-character field, e.g. "loss.dat" (8) gains 22 blanks;
// callers pass names of at most 30 characters.
std::string field30(const std::string& s) { return s + std::string(30 - s.size(), ' '); }

// The status a stopped call ended with; -1 when it returned.
int stop_status(const std::function<void()>& f) {
  // Only core::Stopped is caught; any other exception passes through to the test.
  try {
    f();
  } catch (const core::Stopped& s) {
    return s.status;
  }
  return -1;
}

// indexiofile gives 0 for a name not in the open-file table, so this shows whether a reader left
// its file open.
bool registered(const std::string& name) { return m_iofiles::indexiofile(name) != 0; }

// Values of the pole file below, as the file holds them in eV.
const std::string kInp = "# model choice, names, a real\n1\nloss.dat poles.dat grid.dat\n0.5\n";
// rs 2.0, gap 1.5 eV, a count of 2, then one line per pole: energy, width, amplitude.
const std::string kPoles = "! rs and gap, count, poles\n2.0 1.5\n2\n15.0 1.0 0.6\n20.0 2.0 0.4\n";

// Every test ends by checking `out`, which holds all text the library wrote during the test.
class SelfEnergyReadTest : public selfenergy_test::FileTest {
 protected:
  libout::Capture out;
};

TEST_F(SelfEnergyReadTest, ExampleFilesInHartree) {
  write_file("selfenergy.inp", kInp);
  write_file("poles.dat", kPoles);
  SEInp inp;
  readseinp(inp);
  EXPECT_EQ(inp.RunMode, 1);
  EXPECT_EQ(inp.LossFile, field30("loss.dat"));
  EXPECT_EQ(inp.PoleFile, field30("poles.dat"));
  EXPECT_EQ(inp.EgridFile, field30("grid.dat"));
  EXPECT_EQ(inp.InpReal, 0.5);
  EXPECT_TRUE(registered("selfenergy.inp"));

  SEData se;
  readsedata(inp, se);
  // Energies and widths over 27.211396 eV; rs and amplitudes as read.
  EXPECT_EQ(se.rs, 2.0);
  // 1.5 / 27.211396 = 0.0551239635...; the pole energy 15.0 gives 0.55123963..., and the width 1.0
  // gives 0.0367493...
  EXPECT_DOUBLE_EQ(se.egap, 0.05512396350411423);
  EXPECT_EQ(se.npoles, 2);
  ASSERT_TRUE(se.wpscl && se.gamma && se.ampfac);
  ASSERT_EQ(se.wpscl->size(), 2);
  EXPECT_DOUBLE_EQ((*se.wpscl)(1), 0.5512396350411423);
  EXPECT_DOUBLE_EQ((*se.wpscl)(2), 0.7349861800548564);
  EXPECT_DOUBLE_EQ((*se.gamma)(1), 0.03674930900274282);
  EXPECT_DOUBLE_EQ((*se.gamma)(2), 0.07349861800548564);
  EXPECT_EQ((*se.ampfac)(1), 0.6);
  EXPECT_EQ((*se.ampfac)(2), 0.4);
  // Reading the pole file allocates no grid and no results.
  EXPECT_FALSE(se.egrid || se.sigdat || se.zfac);
  // The pole file is closed after the read, while selfenergy.inp stays open for later sets.
  EXPECT_FALSE(registered("poles.dat"));
  EXPECT_TRUE(registered("selfenergy.inp"));
  EXPECT_EQ(out.text(), "");
}

// Pole files that read without a message; the pole arrays they give, in eV.
TEST_F(SelfEnergyReadTest, PoleFileLayouts) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<double> wp, ampfac;
    // 0 selects the many-pole model; only the last case uses 1, the broadened-pole model.
    int run_mode = 0;
  };
  const std::vector<Case> cases = {
      {"pole lines in a typed second section",
       "2.0 1.5\n2\n#SN#\n#DT# Double Double Double\n15.0 1.0 0.6\n20.0 2.0 0.4\n",
       {15.0, 20.0},
       {0.6, 0.4}},
      {"lines beyond npoles ignored, a further section ignored too",
       "2.0 1.5\n1\n15.0 1.0 0.6\n20.0 2.0 0.4\n#SN#\nnot numbers\n",
       {15.0},
       {0.6}},
      {"no poles", "2.0 1.5\n0\n15.0 1.0 0.6\n", {}, {}},
      {"negative count: no poles", "2.0 1.5\n-3\n", {}, {}},
      {"a '*' line above rs is a comment, a 'c' line among the poles too",
       "* comment\n2.0 1.5\nC\n1\nc comment\n15.0 1.0 0.6\n",
       {15.0},
       {0.6}},
      {"widths 0, nan and 1e400: the many-pole model reads no widths",
       "2.0 1.5\n3\n15.0 0 0.6\n20.0 nan 0.4\n25.0 1e400 0.1\n", {15.0, 20.0, 25.0}, {0.6, 0.4, 0.1}},
      {"a negative gap and width in the broadened-pole model", "2.0 -1.5\n1\n15.0 -1.0 0.6\n", {15.0}, {0.6}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("poles.dat", c.text);
    SEInp inp;
    inp.RunMode = c.run_mode;
    inp.PoleFile = field30("poles.dat");
    SEData se;
    readsedata(inp, se);
    ASSERT_TRUE(se.wpscl && se.gamma && se.ampfac);
    // The cases hold pole energies in eV and amplitudes; the widths are compared only by count.
    ASSERT_EQ(se.wpscl->size(), static_cast<int>(c.wp.size()));
    ASSERT_EQ(se.gamma->size(), se.wpscl->size());
    ASSERT_EQ(se.ampfac->size(), se.wpscl->size());
    for (int j = 1; j <= se.wpscl->size(); ++j) {
      // Multiplying back by the factor recovers the eV value up to rounding, which
      // EXPECT_DOUBLE_EQ tolerates.
      EXPECT_DOUBLE_EQ((*se.wpscl)(j)*27.211396, c.wp[j - 1]);
      EXPECT_EQ((*se.ampfac)(j), c.ampfac[j - 1]);
    }
    EXPECT_FALSE(registered("poles.dat"));
  }
  EXPECT_EQ(out.text(), "");
}

// Unlike the lines above it, a pole line beginning with "*" is data: its
// first word is then no number, and the read stops naming file and line.
TEST_F(SelfEnergyReadTest, StarPoleLineIsData) {
  write_file("poles.dat", "2.0 1.5\n2\n*15.0 1.0 0.6\n20.0 2.0 0.4\n");
  SEInp inp;
  // An unpadded name is accepted as well.
  inp.PoleFile = "poles.dat";
  SEData se;
  testing::internal::CaptureStderr();
  const int status = stop_status([&] { readsedata(inp, se); });
  const std::string err = testing::internal::GetCapturedStderr();
  // This status differs from kExitDetected, the status of the framed refusals below.
  EXPECT_EQ(status, core::kExitFileLayer);
  EXPECT_NE(err.find("\"poles.dat\", line 3: cannot read \"*15.0\""), std::string::npos) << err;
}

TEST_F(SelfEnergyReadTest, NamesQuotedCutAndEndOfFile) {
  // A subdirectory gives a name with a slash, which must be quoted to survive the free-form
  // reader.
  std::filesystem::create_directory("sub");
  write_file("sub/poles.dat", kPoles);
  // Three sets follow one another; the first is preceded by a type line.
  write_file("selfenergy.inp",
             "#DT# Int\n0\nloss.dat 'sub/poles.dat' grid.dat\n1.0\n"
             "2\nloss.dat sub/poles.dat \"sub/g.dat\"\n2.0\n"
             "3\nabcdefghijklmnopqrstuvwxyz0123456789 p.dat ABCDEFGHIJKLMNOPQRSTUVWXYZ9876543210\n3.0\n");
  SEInp inp;
  readseinp(inp);  // the type line above the first data line sets nothing
  EXPECT_EQ(inp.PoleFile, field30("sub/poles.dat"));
  SEData se;
  readsedata(inp, se);
  EXPECT_EQ(se.npoles, 2);

  // The second call goes on in the open file; unquoted, a name ends at the slash.
  readseinp(inp);
  EXPECT_EQ(inp.RunMode, 2);
  EXPECT_EQ(inp.PoleFile, field30("sub"));
  EXPECT_EQ(inp.EgridFile, field30("sub/g.dat"));
  EXPECT_EQ(inp.InpReal, 2.0);

  // The names that are only stored are cut to 30 characters.
  readseinp(inp);
  EXPECT_EQ(inp.RunMode, 3);
  EXPECT_EQ(inp.LossFile, "abcdefghijklmnopqrstuvwxyz0123");
  EXPECT_EQ(inp.PoleFile, field30("p.dat"));
  EXPECT_EQ(inp.EgridFile, "ABCDEFGHIJKLMNOPQRSTUVWXYZ9876");

  // Past the last set nothing is read and nothing changes.
  const SEInp before = inp;
  readseinp(inp);
  EXPECT_EQ(inp.RunMode, before.RunMode);
  EXPECT_EQ(inp.LossFile, before.LossFile);
  EXPECT_EQ(inp.PoleFile, before.PoleFile);
  EXPECT_EQ(inp.EgridFile, before.EgridFile);
  EXPECT_EQ(inp.InpReal, before.InpReal);
  EXPECT_EQ(out.text(), "");
}

TEST_F(SelfEnergyReadTest, SecondReadStartsAfreshAndReleasesGridAndResults) {
  write_file("poles.dat", kPoles);
  SEInp inp;
  inp.PoleFile = field30("poles.dat");
  SEData se;
  readsedata(inp, se);
  // Grid and results allocated by hand, to show the next read frees them and zeroes ne.
  se.ne = 4;
  se.egrid.emplace(4);
  se.sigdat.emplace(4);
  se.zfac.emplace(4);

  // The file was closed: a changed file is read again from its first line.
  write_file("poles.dat", "3.0 0.0\n1\n27.211396 27.211396 1.0\n");
  readsedata(inp, se);
  EXPECT_EQ(se.rs, 3.0);
  EXPECT_EQ(se.egap, 0.0);
  EXPECT_EQ(se.npoles, 1);
  ASSERT_EQ(se.wpscl->size(), 1);
  EXPECT_EQ((*se.wpscl)(1), 1.0);
  EXPECT_EQ((*se.gamma)(1), 1.0);
  EXPECT_FALSE(se.egrid || se.sigdat || se.zfac);
  EXPECT_EQ(se.ne, 0);
}

TEST_F(SelfEnergyReadTest, CopyIsDeepAndKeepsUnallocated) {
  SEData a;
  a.npoles = 1;
  // One element holding 0.5.
  a.wpscl.emplace(1, 0.5);
  a.gamma.emplace(0);  // allocated, no elements
  a.egrid.emplace(2, selfenergy::cplx(0.1, 0.2));
  // Changing b below must leave a's arrays as they were.
  SEData b = a;
  (*b.wpscl)(1) = 9.0;
  (*b.egrid)(2) = 7.0;
  EXPECT_EQ((*a.wpscl)(1), 0.5);
  EXPECT_EQ((*a.egrid)(2), selfenergy::cplx(0.1, 0.2));
  ASSERT_TRUE(b.gamma.has_value());
  EXPECT_EQ(b.gamma->size(), 0);
  EXPECT_FALSE(b.ampfac || b.sigdat || b.zfac);
  // Assigning an empty record drops b's arrays without touching a's.
  b = SEData{};
  EXPECT_TRUE(a.gamma && a.wpscl && a.egrid);
  EXPECT_FALSE(b.gamma || b.wpscl || b.egrid);
}

// Files the readers refuse: the framed message (the whole output) and status 1.
TEST_F(SelfEnergyReadTest, Refusals) {
  struct Case {
    const char* name;
    std::string inp;    // "selfenergy.inp"; empty: poles.dat is read directly
    std::string poles;  // "poles.dat"
    std::string message;
    // Only the out-of-memory case sets this.
    bool squeezed = false;  // read with little address space left
  };
  const std::string inp_ok = "0\nloss.dat poles.dat grid.dat\n0.5\n";
  const std::string inp_broad = "1\nloss.dat poles.dat grid.dat\n0.5\n";
  const std::string width = "; the broadened-pole model (RunMode 1) needs a width that is finite and not 0.";
  // 96 MB of arrays, in a file with room for their lines.
  const std::string many_poles = "2.0 1.5\n4000000\n" + std::string(8000000, '\n');
  const std::string no_rs = "Error: the pole file poles.dat does not supply rs and egap: the file ends, "
                            "or a new section begins, before their line.";
  const std::string no_npoles = "Error: the pole file poles.dat does not supply npoles: the file ends, "
                                "or a new section begins, before its line.";
  // A pole file's name that is missing or empty: the input named, and how
  // to write a name that the free-form reader would cut.
  const std::string quote = "\n Quote a name that holds / or , as in 'my/poles.dat': unquoted, the name ends there.";
  const std::string no_name = "Error: selfenergy.inp does not supply the pole file's name: the file ends, or a new "
                              "section begins, before the line of its three file names (LossFile PoleFile EgridFile)." +
                              quote;
  const std::string empty_name = "Error: the pole file's name in selfenergy.inp is empty (the second of its three file "
                                 "names, LossFile PoleFile EgridFile)." + quote;
  // Cases with an empty `inp` read inp_ok, so only the pole file differs.
  const std::vector<Case> cases = {
      {"selfenergy.inp ends after RunMode", "0\n", kPoles, no_name},
      {"selfenergy.inp holds comments only", "# RunMode\n! names\n", kPoles, no_name},
      {"a new section before the names", "0\n#SN#\nloss.dat poles.dat grid.dat\n0.5\n", kPoles, no_name},
      {"unquoted name cut at its leading slash", "0\nloss.dat /data/poles.dat grid.dat\n0.5\n", kPoles, empty_name},
      {"unquoted name cut at its leading comma", "0\nloss.dat ,poles.dat grid.dat\n0.5\n", kPoles, empty_name},
      {"quoted name of blanks", "0\nloss.dat '  ' grid.dat\n0.5\n", kPoles, empty_name},
      {"no data line", "", "! nothing but a comment\n", no_rs},
      {"rs in a later section", "", "#SN#\n#SN#\n2.0 1.5\n2\n", no_rs},
      {"file ends before npoles", "", "2.0 1.5\n", no_npoles},
      {"one section per data line", "", "#SN#\n2.0 1.5\n#SN#\n2\n#SN#\n15.0 1.0 0.6\n#SN#\n20.0 2.0 0.4\n",
       no_npoles},
      {"fewer pole lines than npoles", "", "2.0 1.5\n3\n15.0 1.0 0.6\n20.0 2.0 0.4\n",
       "Error: the pole file poles.dat supplies 2 of its 3 pole lines: the file ends, "
       "or a new section begins, before the rest."},
      {"pole lines cut by a new section", "", "2.0 1.5\n2\n15.0 1.0 0.6\n#SN#\n20.0 2.0 0.4\n",
       "Error: the pole file poles.dat supplies 1 of its 2 pole lines: the file ends, "
       "or a new section begins, before the rest."},
      {"pole file name longer than its field", "0\nloss.dat abcdefghijklmnopqrstuvwxyz01234.dat grid.dat\n0.5\n", "",
       "Error: the pole file name abcdefghijklmnopqrstuvwxyz01234.dat in selfenergy.inp is longer than 30 "
       "characters."},
      {"a loss file name beginning with c makes its line a comment",
       "0\ncloss.dat poles.dat grid.dat\n0.5\n", "",
       "Too many arguments passed to ReadData when compared number of fields in file selfenergy.inp"},
      {"pole lines typed Real", "", "2.0 1.5\n1\n#SN#\n#DT# Real Real Real\n15.0 1.0 0.6\n",
       "Error: Arguments passed to ReadData are of different type than those defined in the file poles.dat."},
      {"a type line between the first two lines of selfenergy.inp",
       "0\n#DT# Int\nloss.dat poles.dat grid.dat\n0.5\n", "",
       "Error: Arguments passed to ReadData are of different type than those defined in the file selfenergy.inp."},
      // Judged before the arrays are made (a pole line takes two bytes at
      // least) and before the memory they need, so alike on every machine.
      {"more poles than the file has room for", inp_ok, "2.0 1.5\n999999999\n1 2 3\n",
       "Error: the pole file poles.dat declares 999999999 poles, more pole lines than its 24 bytes can hold."},
      {"one pole more than 16 bytes hold", inp_ok, "2.0 1.5\n9\n1 2 3\n",
       "Error: the pole file poles.dat declares 9 poles, more pole lines than its 16 bytes can hold."},
      {"as many poles as 17 bytes hold", inp_ok, "2.0 1.5\n9\n1 2 3 \n",
       "Error: the pole file poles.dat supplies 1 of its 9 pole lines: the file ends, "
       "or a new section begins, before the rest."},
      {"too many poles for memory", inp_ok, many_poles,
       "Allocation error occured during allocation of pole data arrays.", true},
      // Models that cannot be evaluated: file, line and the value as written.
      {"negative rs", "", "! rs, gap\n-2.07 0.0\n1\n15.8 1.0 1.0\n",
       "Error: the pole file poles.dat, line 2: rs is -2.07; it must be finite and above 0."},
      {"rs of 0, refused before a missing npoles", "", "0.0 1.5\n",
       "Error: the pole file poles.dat, line 1: rs is 0.0; it must be finite and above 0."},
      {"rs too large for a double", "", "1d400 1.5\n1\n15.0 1.0 0.6\n",
       "Error: the pole file poles.dat, line 1: rs is 1d400; it must be finite and above 0."},
      {"gap nan, line ends CR LF", "", "! rs, gap\r\n2.0 nan\r\n1\r\n15.0 1.0 0.6\r\n",
       "Error: the pole file poles.dat, line 2: the gap is nan; it must be finite."},
      {"pole energy 1e400 after a comment line", "", "2.0 1.5\n2\n15.0 1.0 0.6\n! second pole\n1e400 2.0 0.4\n",
       "Error: the pole file poles.dat, line 5: the energy of pole 2 is 1e400; it must be finite."},
      {"amplitude NaN in a typed second section", "", "2.0 1.5\n1\n#SN#\n#DT# Double Double Double\n15.0 1.0 NaN\n",
       "Error: the pole file poles.dat, line 5: the amplitude of pole 1 is NaN; it must be finite."},
      {"width 0 in the broadened-pole model", inp_broad, "2.0 1.5\n2\n15.0 1.0 0.6\n20.0 0.0 0.4\n",
       "Error: the pole file poles.dat, line 4: the width of pole 2 is 0.0" + width},
      {"width -Infinity in the broadened-pole model, a #HD# line", inp_broad, "2.0 1.5\n1\n#HD# 15.0 -Infinity 0.6\n",
       "Error: the pole file poles.dat, line 3: the width of pole 1 is -Infinity" + width},
      {"width 0 ended by a comma", inp_broad, "2.0 1.5\n1\n15.0 0, 0.6\n",
       "Error: the pole file poles.dat, line 3: the width of pole 1 is 0" + width},
      {"width that is 0 in Hartree", inp_broad, "2.0 1.5\n1\n15.0 1e-323 0.6\n",
       "Error: the pole file poles.dat, line 3: the width of pole 1 is 1e-323" + width},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The address-space limit cannot be set under an emulator, so that case is skipped there.
    if (c.squeezed && testing_support::kEmulated) {
      std::printf("[ skipped  ] %s: %s\n", c.name, testing_support::kNoAddressLimitUnderEmulator);
      continue;
    }
    write_file("selfenergy.inp", c.inp.empty() ? inp_ok : c.inp);
    write_file("poles.dat", c.poles);
    SEInp inp;
    SEData se;
    // readseinp runs inside the same guard, so its refusals are caught too.
    const int status = stop_status([&] {
      readseinp(inp);
      std::optional<testing_support::AddressSpaceLeft> little;
      // Set after readseinp, so only readsedata's allocation meets the 64 MiB limit (64 << 20).
      // The limit lives in `little`, which ends with the lambda, also when it throws.
      if (c.squeezed) little.emplace(64 << 20);
      readsedata(inp, se);
    });
    EXPECT_EQ(status, core::kExitDetected);
    EXPECT_EQ(out.text(), framed(c.message));
    out.clear();
    // A stopped read can leave files open and the error module set. Both are cleared so the next
    // case opens its files afresh and frames its message the same way.
    m_iomod::CloseFl("ALL");
    m_errormod::reset_module_state();
  }
}

// A record filled by hand must not open a cut name either.
TEST_F(SelfEnergyReadTest, LongPoleFileNameGivenDirectly) {
  SEInp inp;
  // 31 characters, one over the field.
  inp.PoleFile = std::string(31, 'p');
  SEData se;
  EXPECT_EQ(stop_status([&] { readsedata(inp, se); }), core::kExitDetected);
  EXPECT_EQ(out.text(), framed("Error: the pole file name " + std::string(31, 'p') +
                               " given to readsedata is longer than 30 characters."));
}

// Nor a blank one, which would name nothing.
TEST_F(SelfEnergyReadTest, EmptyPoleFileNameGivenDirectly) {
  // The record's default pole file name is blank.
  SEInp inp;
  SEData se;
  EXPECT_EQ(stop_status([&] { readsedata(inp, se); }), core::kExitDetected);
  EXPECT_EQ(out.text(), framed("Error: the pole file name given to readsedata is empty."));
}

// No selfenergy.inp is written, so opening it fails and the reader prints its help lines.
TEST_F(SelfEnergyReadTest, MissingInputShowsHelpLines) {
  SEInp inp;
  EXPECT_EQ(stop_status([&] { readseinp(inp); }), core::kExitDetected);
  const std::string& t = out.text();
  // The help text begins right after the leading newline and two star lines: 1 + 84 + 1 + 84 = 170
  // = 2 * 84 + 2.
  EXPECT_EQ(t.find("\n Error opening file: selfenergy.inp\n File: selfenergy.inp\n Comment lines begin with #*!cC.\n"
                   " Data lines are ordered as follows:\n"
                   " Integer RunMode: 0 (Many Pole) or 1 (Broadened Pole).\n"
                   " Strings: LossFile PoleFile EgridFile\n"),
            kStars.size() * 2 + 2)
      << t;
}

}  // namespace
