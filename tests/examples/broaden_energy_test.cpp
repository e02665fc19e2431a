// The energy column of the convolution example's "broadened.dat": F12.5
// while every energy of the table fits it, else a form that holds any
// energy the library accepts and tells neighbouring ones apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/program.h"
#include "tests/common/scratch.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

// Runs broaden in the working directory, its standard output discarded;
// the exit status, or -1.
int run_broaden() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) < 0) ::_exit(99);
    testing_support::exec_program(BROADEN_EXE);
    ::_exit(98);
  }
  int st = 0;
  return ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The data lines of "broadened.dat" (after its five header lines), each
// cut into its energy field and the rest.
struct Row {
  std::string energy, rest;
};
std::vector<Row> data_rows(std::size_t energy_width) {
  std::istringstream in(read_file("broadened.dat"));
  std::vector<Row> rows;
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (++n <= 5) continue;
    rows.push_back({line.substr(0, energy_width), line.size() > energy_width ? line.substr(energy_width) : ""});
  }
  return rows;
}

using BroadenEnergy = testing_support::ScratchDir;

TEST_F(BroadenEnergy, EveryEnergyOfTheTableIsWrittenInItsField) {
  struct Case {
    std::vector<const char*> energies;  // as the table writes them; spectra 1 and 2 on every row
    std::vector<const char*> fields;    // the energy fields of "broadened.dat"
  };
  const Case cases[] = {
      // The largest energies that F12.5 holds, positive and negative.
      {{"999980", "999990", "999999.99999"}, {"999980.00000", "999990.00000", "999999.99999"}},
      {{"-99999.99999", "-99990", "-99980"}, {"-99999.99999", "-99990.00000", "-99980.00000"}},
      // One energy beyond it puts the whole column in the E form.
      {{"999990", "999995", "1000000"},
       {" 0.99999000000000000E+006", " 0.99999500000000000E+006", " 0.10000000000000000E+007"}},
      {{"-100000", "-99995", "-99990"},
       {"-0.10000000000000000E+006", "-0.99995000000000000E+005", "-0.99990000000000000E+005"}},
      // Two neighbouring doubles 16384 apart: seven digits, or F12.5, would
      // show them alike.
      {{"1e20", "100000000000000016384"}, {" 0.10000000000000000E+021", " 0.10000000000000002E+021"}},
  };
  const std::string wolmen = read_file(std::string(EXAMPLES_DIR) + "/convolution/wolmen.inp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.energies.back());
    std::string table;
    for (const char* e : c.energies) table += std::string(e) + " 1 2\n";
    write_file("wolmen.inp", wolmen);
    write_file("table.dat", table);
    fs::remove("broadened.dat");
    ASSERT_EQ(run_broaden(), 0);
    const std::size_t width = std::string(c.fields[0]).size();
    const std::vector<Row> rows = data_rows(width);
    ASSERT_EQ(rows.size(), c.fields.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].energy, c.fields[i]) << "row " << i + 1;
      // The spectra as read follow in their own fields, unchanged.
      EXPECT_TRUE(rows[i].rest.starts_with("   0.1000000E+01   0.2000000E+01")) << rows[i].rest;
      EXPECT_EQ(rows[i].rest.size(), 4u * 16) << rows[i].rest;
    }
  }
}

// The shipped example (energies 0 to 20 eV in steps of 0.05) keeps F12.5.
TEST_F(BroadenEnergy, TheShippedExampleKeepsTheFixedForm) {
  for (const char* in : {"wolmen.inp", "table.dat"}) {
    fs::copy_file(fs::path(EXAMPLES_DIR) / "convolution" / in, in);
  }
  ASSERT_EQ(run_broaden(), 0);
  const std::vector<Row> rows = data_rows(12);
  ASSERT_EQ(rows.size(), 401u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    char want[32];
    std::snprintf(want, sizeof want, "%12.5f", 0.05 * static_cast<double>(i));
    ASSERT_EQ(rows[i].energy, want) << "row " << i + 1;
    ASSERT_EQ(rows[i].rest.size(), 4u * 16) << "row " << i + 1;
  }
}

}  // namespace
