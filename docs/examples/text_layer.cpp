// The text layer: a line in an edit format given as text, a free-form
// line, and free-form numbers read from a text.
#include <cstdint>
#include <iostream>

#include "ftext/format.h"
#include "ftext/listread.h"

int main() {
  const ftext::EditFormat row("(F10.4,2E16.7)");
  std::cout << row.line({2.5, -0.0123456789, 123456.789}) << "\n";
  // Too large for its field: asterisks.
  std::cout << ftext::EditFormat("(I3,1X,F6.2)").line({std::int64_t{12345}, 3.14159}) << "\n";
  std::cout << ftext::list_line({"Point ", 100, " of ", 250}) << "\n";

  double e = 0, eps2 = 0;
  ftext::read_list_text("1.5d0, 2.25E-1 surplus words are ignored", {&e, &eps2});
  std::cout << ftext::EditFormat("(2F8.3)").line({e, eps2}) << "\n";
}
