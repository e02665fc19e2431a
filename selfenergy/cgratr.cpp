#include "selfenergy/cgratr.h"

#include "core/stop.h"
#include "ftext/format.h"

namespace selfenergy::cgratr_detail {

void too_many_regions() {
  core::out_line(ftext::list_line({"TOO MANY REGIONS"}));
  core::note_stop_line("TOO MANY REGIONS");
  core::stop(core::kExitRegions);
}

void bad_break_count(int nsing, int room) {
  // More break points than the path table holds would write past it.
  core::stop_out(ftext::list_line(
      {"cgratr: number of break points", nsing, "not in 0 to", room < kMaxBreaks ? room : kMaxBreaks}));
}

}  // namespace selfenergy::cgratr_detail
