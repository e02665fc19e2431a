// tarvik: reads the spectrum "eps2" and the self-energy "SE.dat" from the
// working directory, transforms them into the dielectric function and
// writes the six files of optical constants.

#include <new>
#include <string_view>

#include "core/stop.h"
#include "driver/inputs.h"
#include "driver/kkconv.h"
#include "driver/results.h"
#include "resultset/start.h"

namespace {

constexpr std::string_view kUsage[] = {
    "Usage: tarvik",
    "Run in a folder holding \"eps2\" (energy in eV, imaginary part of the dielectric",
    "function) and \"SE.dat\" (energy, an unused number, real and imaginary part of",
    "the self-energy in eV). Writes eps1_SE, eps2_SE, loss_SE, refl_SE, inds_SE and",
    "opcons_SE.dat there, replacing all six or none. Takes no arguments; --help or",
    "-h prints this text, --version the version.",
    "The last line of each file is never read: end each file with a blank line.",
    "Widths (column 4 of SE.dat) below 0.01 eV, negative ones too, become 0.01 eV.",
};

}  // namespace

int main(int argc, char** argv) {
  // Arguments are refused before anything is read or written, and a
  // folder the results cannot be written to before the inputs are read.
  resultset::start(argc, argv, {"tarvik", kUsage, 1, " ERROR: The memory ran out.", tarvik::kResultFiles});
  // Memory that runs out, on any thread, reaches here as std::bad_alloc and
  // ends the run as a refusal; the line is a fixed text (with the leading
  // blank of a free-form line), so that saying so needs no memory.
  tarvik::Inputs in;
  try {
    in = tarvik::read_inputs();
    tarvik::check_inputs(in);
  } catch (const std::bad_alloc&) {
    core::stop_out(" ERROR: The memory ran out while reading eps2 and SE.dat.");
  }
  try {
    tarvik::kkconv(in.spect, in.omega, in.sigma, in.n, in.cspect);
  } catch (const std::bad_alloc&) {
    core::stop_out(" ERROR: The memory ran out during the transform.");
  }
  // Lost progress lines are a failure: found before the results are replaced.
  core::check_stdout();
  try {
    tarvik::write_results(in.omega, in.cspect, in.n);
  } catch (const std::bad_alloc&) {
    // The temporaries are gone with the unwinding; the old results stand.
    core::stop_out(" ERROR: The memory ran out while writing the results.");
  }
  core::stop(core::kExitOk);
}
