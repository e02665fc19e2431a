#include "numerics/fail.h"

#include "ftext/stop.h"

namespace numerics {

void bad_call(std::initializer_list<ftext::ListItem> items) {
  ftext::err_line(ftext::list_line(items));
  ftext::stop_run(ftext::kExitDetected);
}

}  // namespace numerics
