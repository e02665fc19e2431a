// The fixture of the unit-layer tests, shared by the files they are split
// into: one fixture type for the one test suite.
#pragma once

#include "ftext/units.h"
#include "tests/common/scratch.h"

namespace ftext_test {

// A scratch directory; every unit a test may have opened is closed after it.
class Units : public testing_support::ScratchDir {
 protected:
  void TearDown() override {
    for (int u = 7; u <= 20; ++u) ftext::close_unit_status(u);
    ScratchDir::TearDown();
  }
};

}  // namespace ftext_test
