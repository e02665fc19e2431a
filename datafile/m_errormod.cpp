#include "datafile/m_errormod.h"

#include "datafile/libout.h"

namespace m_errormod {

void errorsm(std::optional<std::string_view>, std::optional<int>) {}
void fatal(std::optional<std::string_view> message) {
  errorsm(message);
  libout::stop_run();
}
void errormm(ftext::Span1<const std::string>, std::optional<int>) {}
void checkallocation(int, std::string_view) {}
bool checkerror(const ErrorType&) { return false; }
void checkerrors(ftext::Span1<const ErrorType>) {}
void seterrormessage(std::string_view) {}
bool errormessageisset() { return false; }
void reset_module_state() {}

}  // namespace m_errormod
