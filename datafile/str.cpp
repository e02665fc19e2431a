#include "datafile/str.h"

namespace str {

int istrln(std::string_view) { return 0; }
void triml(std::string&) {}
void upper(std::string&) {}
void lower(std::string&) {}
void bwords(std::string_view, int& nwords, ftext::Span1<std::string>, std::optional<int>) { nwords = 0; }
void bwords2(std::string_view, int& nwords, ftext::Span1<std::string>, std::optional<int>) { nwords = 0; }
void untab(std::string&) {}
bool iscomm(std::string_view) { return false; }

}  // namespace str
