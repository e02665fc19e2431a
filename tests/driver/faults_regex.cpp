// The regular expressions of the fault tests, alone in a file: std::regex
// costs as much to compile as all the rest of a test file.
#include <regex>
#include <string>

#include "faults_support.h"

namespace faults {

bool line_matches(const std::string& line, const char* re) { return std::regex_match(line, std::regex(re)); }

bool first_line_matches(const std::string& text, const char* re) {
  return *re == '\0' ? text.empty() : line_matches(text.substr(0, text.find('\n')), re);
}

}  // namespace faults
