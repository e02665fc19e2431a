#include "ftext/iofail.h"

#include <string>

#include "core/stop.h"

namespace ftext {

void io_fail(std::string_view file, long line, std::string_view what) {
  std::string msg = "File \"";
  msg.append(file);
  msg += '"';
  if (line > 0) {
    msg += ", line ";
    msg += std::to_string(line);
  }
  msg += ": ";
  msg.append(what);
  core::err_line(msg);
  core::stop(core::kExitFileLayer);
}

}  // namespace ftext
