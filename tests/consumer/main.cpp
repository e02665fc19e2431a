// Writes a small data file with the installed data-file library, reads it
// back and checks one interpolation: exit status 0 when all agree.
#include <cstdio>
#include <vector>

#include "core/onebased.h"
#include "datafile/m_iomod.h"
#include "numerics/terp.h"

int main() {
  const char* name = "consumer.dat";
  std::remove(name);
  std::vector<double> x = {1, 2, 3}, y = {10, 20, 30};
  m_iomod::WriteArrayData(name, {{1, x}, {2, y}});
  m_iomod::CloseFl(name);
  std::vector<double> rx(3), ry(3);
  m_iomod::ReadArrayData(name, {{1, rx}, {2, ry}});
  m_iomod::CloseFl(name);
  std::remove(name);
  double y0 = 0;
  numerics::terp(core::Span1<const double>(rx), core::Span1<const double>(ry), 3, 1, 2.5, y0);
  std::printf("%g\n", y0);
  return rx == x && ry == y && y0 == 25 ? 0 : 1;
}
