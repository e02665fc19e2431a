// Stops of the numerics kernels (internal to the folder).
#pragma once

#include <initializer_list>

#include "ftext/format.h"

namespace numerics {

// A call outside a routine's preconditions: the items as one free-form line
// on standard error, then the run stops with status 1.
[[noreturn]] void bad_call(std::initializer_list<ftext::ListItem> items);

}  // namespace numerics
