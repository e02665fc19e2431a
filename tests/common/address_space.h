// A cap on the memory a test may still map, so that a case about a request
// too large for the memory left gives the same outcome on every machine.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace testing_support {

// While it lives, the process may map only `more` bytes beyond what it has
// mapped now: whatever the machine holds, a larger request does not fit.
class AddressSpaceLeft {
 public:
  explicit AddressSpaceLeft(std::uint64_t more) {
    ::getrlimit(RLIMIT_AS, &old_);
    std::ifstream status("/proc/self/status");
    std::uint64_t kb = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmSize:")) kb = std::stoull(line.substr(7));
    }
    rlimit lower = old_;
    lower.rlim_cur = std::min<rlim_t>(old_.rlim_cur, kb * 1024 + more);
    ::setrlimit(RLIMIT_AS, &lower);
  }
  ~AddressSpaceLeft() { ::setrlimit(RLIMIT_AS, &old_); }
  AddressSpaceLeft(const AddressSpaceLeft&) = delete;
  AddressSpaceLeft& operator=(const AddressSpaceLeft&) = delete;

 private:
  rlimit old_{};
};

}  // namespace testing_support
