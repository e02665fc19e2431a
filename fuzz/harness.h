// What every fuzz target shares: a private working folder, the input
// written to files there, the reader called with the throwing stop, and a
// clean state after every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/stop.h"

namespace fuzz {

// Once per process, from LLVMFuzzerInitialize: makes a private temporary
// folder, and puts standard input at its end (an interpolation pause then
// ends at once with status 1).
void start();

// Each input is worked on inside the private folder: the fuzzer's own
// paths (corpus folders, artifacts) stay relative to where it was started.
class InFolder {
 public:
  InFolder();
  ~InFolder();
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
};

// Writes `bytes` to `name` in the private folder, replacing it.
void write_file(const char* name, std::string_view bytes);
// Removes `name` from the private folder if it is there.
void remove_file(const char* name);

// A finding the sanitizers would not see: says what and aborts.
[[noreturn]] void finding(std::string_view what, long value = 0);

// After every input, a stop included: closes every registered data file
// and any unit left open, and resets the error module and the registry,
// so that unit numbers and file positions never leak into the next input.
void clean();

// Calls body() in the private folder with the throwing stop installed. A stop with status 1 or 2
// (a failure the system reports, or one of the file layer) ends the input;
// any other status is a finding. Then clean().
template <class Body>
void run(Body&& body) {
  InFolder here;
  {
    core::ScopedStopHandler guard(core::throw_stop);
    try {
      body();
    } catch (const core::Stopped& s) {
      if (s.status != core::kExitDetected && s.status != core::kExitFileLayer) finding("stop with status", s.status);
    }
  }
  clean();
}

// The input split at the first line that holds `mark` alone: the text
// before (its line end kept) and after it; `found` tells whether there was
// such a line.
struct Parts {
  std::string_view first, second;
  bool found = false;
};
Parts split(std::string_view input, std::string_view mark);

// The input as two files of the private folder: the text before its first
// line "%%" goes to `first`, the text after it to `second`; with no such
// line there is no `second`.
void write_two_files(const std::uint8_t* data, std::size_t size, const char* first, const char* second);

// Whether a file name read from an input (trailing blanks aside) stays
// inside the working folder, so that only the input itself is ever read.
bool inside_folder(std::string_view name);

// Reads control bytes from the front of the input; 0 once it runs out.
class Control {
 public:
  Control(const std::uint8_t* data, std::size_t size, std::size_t n)
      : data_(data), n_(size < n ? size : n), rest_(reinterpret_cast<const char*>(data) + n_, size - n_) {}
  std::uint8_t byte() { return k_ < n_ ? data_[k_++] : 0; }
  std::string_view rest() const { return rest_; }

 private:
  const std::uint8_t* data_;
  std::size_t n_;
  std::size_t k_ = 0;
  std::string_view rest_;
};

}  // namespace fuzz
