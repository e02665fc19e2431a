// Shared by the self-energy tests: single-precision constants as the library
// widens them, and a fixture that gives each test a scratch folder, a clean
// data-file registry and the throwing stop.
#pragma once

#include "core/stop.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iomod.h"
#include "selfenergy/integrand.h"
#include "tests/common/scratch.h"

namespace selfenergy_test {

using Integrand = selfenergy::cplx (*)(const selfenergy::cplx&, selfenergy::Par, selfenergy::IVar);

// Written out as widened, independently of the library's float literals.
inline constexpr double kFermiK = 1.9191583395004272;  // single-precision (9 pi/4)^(1/3)
inline constexpr double kPiSingle = 3.1415927410125732;
inline constexpr double kTwoPiSingle = 6.2831854820251465;
inline constexpr double kPi = 3.141592653589793;

class FileTest : public testing_support::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    m_iomod::CloseFl("ALL");
    m_errormod::reset_module_state();
  }
  void TearDown() override {
    m_iomod::CloseFl("ALL");
    m_errormod::reset_module_state();
    ScratchDir::TearDown();
  }
  core::ScopedStopHandler guard{core::throw_stop};
};

}  // namespace selfenergy_test
