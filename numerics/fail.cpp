/*
 * Formats the items as one list line and passes it to stop_err.
 */
#include "numerics/fail.h"

#include "core/stop.h"

namespace numerics {

void bad_call(std::initializer_list<ftext::ListItem> items) {
  core::stop_err(ftext::list_line(items));
}

}  // namespace numerics
