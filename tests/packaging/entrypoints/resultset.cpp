// resultset/resultset.h, start.h.
#include <string_view>

#include "entrypoints.h"
#include "ftext/units.h"
#include "resultset/resultset.h"
#include "resultset/start.h"

namespace entrypoints {

namespace {

constexpr std::string_view kResults[] = {"result.txt"};
constexpr std::string_view kUsage[] = {"Usage: entrypoints"};

}  // namespace

void resultset_calls() {
  // Both signal settings are made before start runs.
  resultset::fail_writes_instead_of_signals();
  resultset::clean_up_on_signals();
  char name[] = "entrypoints";
  char* argv[] = {name, nullptr};
  // start takes argc and argv with a settings record holding the usage text, the memory message
  // and the result names.
  resultset::start(1, argv, {"entrypoints", kUsage, 2, "entrypoints: the memory ran out.", kResults});
  resultset::prepare(kResults);
  {
    // The line goes to the set's first unit; the file is checked only after commit has run and the
    // set's scope has ended.
    resultset::ResultSet set(kResults);
    check(resultset::ResultSet::kMaxResults >= 1, "ResultSet::kMaxResults");
    ftext::write_line(set.unit(0), "the result");
    set.commit();
  }
  check(ftext::file_exists("result.txt"), "ResultSet::commit");
}

}  // namespace entrypoints
