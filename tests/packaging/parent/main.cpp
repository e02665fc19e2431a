// Uses the parent's core and tarvik's data-file library side by side:
// status 0 when both answer.
#include <cstdio>
#include <string>

#include "datafile/str.h"

int parent_core_answer();

int main() {
  std::string word = "TARVIK";
  str::lower(word);
  std::printf("%d %s\n", parent_core_answer(), word.c_str());
  return parent_core_answer() == 42 && word == "tarvik" ? 0 : 1;
}
