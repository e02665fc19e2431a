// tarvik: reads the spectrum "eps2" and the self-energy "SE.dat" from the
// working directory, transforms them into the dielectric function and
// writes the six files of optical constants.

#include <new>
#include <string>
#include <string_view>

#include "core/stop.h"
#include "driver/inputs.h"
#include "driver/kkconv.h"
#include "driver/results.h"
#include "ftext/iofail.h"
#include "ftext/replace.h"

namespace {

constexpr std::string_view kUsage[] = {
    "Usage: tarvik",
    "Run in a folder holding \"eps2\" (energy in eV, imaginary part of the dielectric",
    "function) and \"SE.dat\" (energy, an unused number, real and imaginary part of",
    "the self-energy in eV). Writes eps1_SE, eps2_SE, loss_SE, refl_SE, inds_SE and",
    "opcons_SE.dat there, replacing all six or none. Takes no arguments; --help or",
    "-h prints this text.",
};

// Arguments are refused before anything is read or written.
void check_arguments(int argc, char** argv) {
  if (argc <= 1) return;
  const std::string_view first = argv[1];
  if (argc == 2 && (first == "--help" || first == "-h")) {
    for (std::string_view line : kUsage) core::out_line(line);
    core::stop(core::kExitOk);
  }
  core::err_line("tarvik: takes no arguments, got \"" + ftext::printable(first) + "\"" +
                 (argc > 2 ? " and more" : ""));
  for (std::string_view line : kUsage) core::err_line(line);
  core::stop(core::kExitDetected);
}

}  // namespace

int main(int argc, char** argv) {
  core::refuse_uncaught_out_of_memory(1, " ERROR: The memory ran out.");
  check_arguments(argc, argv);
  ftext::fail_writes_instead_of_signals();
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
