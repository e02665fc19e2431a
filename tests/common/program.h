// Starting one of the built programs from a test. In a cross build the
// programs run under the emulator that ctest uses (TARVIK_EMULATOR, its
// words each quoted and followed by a comma); natively they run as they are.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace testing_support {

#ifndef TARVIK_EMULATOR
#define TARVIK_EMULATOR
#endif
inline constexpr const char* kEmulator[] = {TARVIK_EMULATOR nullptr};
// Whether this build's programs, and these tests, run under an emulator.
inline constexpr bool kEmulated = kEmulator[0] != nullptr;

// Why a test of memory running out cannot run under the emulator: qemu-user
// accepts an address-space limit (RLIMIT_AS) without applying it, to the
// emulated program as to the emulator.
inline constexpr const char* kNoAddressLimitUnderEmulator =
    "under the emulator an address-space limit does not hold, so memory never runs out";

// Replaces the calling process (a child) by `exe` with `args`; returns only
// if that fails.
inline void exec_program(const char* exe, const std::vector<std::string>& args = {}) {
  std::vector<char*> argv;
  for (const char* word : kEmulator)
    if (word) argv.push_back(const_cast<char*>(word));
  argv.push_back(const_cast<char*>(exe));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
}

// Standard error of a program that ran under the emulator, without the line
// the emulator adds when the program ends by a signal that dumps core
// ("qemu: uncaught target signal 3 (Quit) - core dumped").
inline std::string without_emulator_lines(const std::string& err) {
  if (!kEmulated) return err;
  std::string kept;
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
    if (err.compare(at, 28, "qemu: uncaught target signal") != 0) kept.append(err, at, end - at);
    at = end;
  }
  return kept;
}

// The words that start `exe` in a shell command.
inline std::string command_line(const char* exe) {
  std::string line;
  for (const char* word : kEmulator)
    if (word) line += std::string(word) + " ";
  return line + exe;
}

}  // namespace testing_support
