// tarvik: reads the spectrum "eps2" and the self-energy "SE.dat" from the
// working directory, transforms them into the dielectric function and
// writes the six files of optical constants.

#include "core/stop.h"
#include "driver/inputs.h"
#include "driver/kkconv.h"
#include "driver/results.h"

int main() {
  tarvik::Inputs in = tarvik::read_inputs();
  tarvik::check_inputs(in);
  tarvik::kkconv(in.spect, in.omega, in.sigma, in.n, in.cspect);
  tarvik::write_results(in.omega, in.cspect, in.n);
  core::stop(core::kExitOk);
}
