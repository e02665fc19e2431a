// One section of a data file written line by line, then read back.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "datafile/m_iomod.h"
#include "ftext/format.h"

int main() {
  const std::vector<std::string> h = {"A header"};
  const std::vector<std::string> l = {"i", "x"};
  // A new file: NewSection writes the section block before the first line.
  m_iomod::WriteData("example.dat", {{1, 5}, {2, 2.5}}, {.headers = h, .columnlabels = l, .NewSection = true});
  // The same types: one more line of the same section.
  m_iomod::WriteData("example.dat", {{1, 6}, {2, 3.25}});
  m_iomod::CloseFl("example.dat");

  std::int32_t i = 0;
  double x = 0;
  m_iomod::ReadData("example.dat", {{1, &i}, {2, &x}}, {.Section = 1});
  const ftext::EditFormat shown("(A,I3,F6.2)");
  std::cout << shown.line({"first line:", std::int64_t{i}, x}) << "\n";
  m_iomod::ReadData("example.dat", {{1, &i}, {2, &x}});
  std::cout << shown.line({"next line: ", std::int64_t{i}, x}) << "\n";
  m_iomod::CloseFl("example.dat");
}
