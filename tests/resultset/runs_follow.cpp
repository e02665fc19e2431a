// The restore commands of the result-set tests followed, alone in a file:
// std::regex costs as much to compile as all the rest of the support.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/resultset/runs_support.h"

namespace resultset_test {

namespace fs = std::filesystem;

void follow(const std::vector<std::string>& lines) {
  const std::regex mv(R"re(.*: mv -f "([^"]+)" "([^"]+)")re"), rm(R"re(.*: rm "([^"]+)")re");
  for (const std::string& l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, mv)) {
      fs::rename(m[1].str(), m[2].str());
    } else if (std::regex_match(l, m, rm)) {
      fs::remove(m[1].str());
    }
  }
}

}  // namespace resultset_test
