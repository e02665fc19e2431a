#include "datafile/str.h"

#include <algorithm>

namespace str {

namespace {

bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }

// Characters first..last (1-based, inclusive) of s, cut or padded to width.
std::string word_of(std::string_view s, int first, int last, std::optional<int> width) {
  std::string w(s.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1)));
  if (width) w.resize(static_cast<std::size_t>(std::max(0, *width)), ' ');
  return w;
}

// The word splitter of bwords (commas separate and may enclose empty words)
// and of bwords2 (commas are ordinary characters).
void split(std::string_view s, int& nwords, core::Span1<std::string> words, std::optional<int> width,
           bool commas) {
  // Never more words than the output can hold.
  const int capacity = std::max(0, std::min(nwords, words.size()));
  nwords = 0;
  const int n = istrln(s);
  if (n == 0) return;
  auto store = [&](int first, int last) {
    if (nwords >= capacity) return;
    ++nwords;
    words(nwords) = word_of(s, first, last, width);
  };
  bool between = true;
  bool comma_seen = true;
  int start = 1;
  for (int i = 1; i <= n; ++i) {
    const char c = s[static_cast<std::size_t>(i - 1)];
    if (is_blank_or_tab(c)) {
      if (!between) {
        store(start, i - 1);
        between = true;
        comma_seen = false;
      }
    } else if (commas && c == ',') {
      if (!between) {
        store(start, i - 1);
        between = true;
      } else if (comma_seen) {
        store(1, 0);  // an empty word
      }
      comma_seen = true;
    } else if (between) {
      start = i;
      between = false;
    }
    if (nwords >= capacity) return;
  }
  if (!between) store(start, n);
}

}  // namespace

int istrln(std::string_view string) {
  if (string.empty() || string[0] == '\0') return 0;
  for (std::size_t i = string.size(); i > 0; --i) {
    if (!is_blank_or_tab(string[i - 1])) return static_cast<int>(i);
  }
  return 0;
}

void triml(std::string& string) {
  if (istrln(string) == 0) return;
  std::size_t i = 0;
  while (is_blank_or_tab(string[i])) ++i;
  // The text passes through a buffer of 200 characters.
  std::string text = string.substr(i, 200);
  text.resize(string.size(), ' ');
  string = std::move(text);
}

void upper(std::string& string) {
  const int n = istrln(string);
  for (int i = 0; i < n; ++i) {
    char& c = string[static_cast<std::size_t>(i)];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

void lower(std::string& string) {
  const int n = istrln(string);
  for (int i = 0; i < n; ++i) {
    char& c = string[static_cast<std::size_t>(i)];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

void bwords(std::string_view s, int& nwords, core::Span1<std::string> words, std::optional<int> width) {
  split(s, nwords, words, width, true);
}

void bwords2(std::string_view s, int& nwords, core::Span1<std::string> words, std::optional<int> width) {
  split(s, nwords, words, width, false);
}

void untab(std::string& string) {
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(1, istrln(string))), string.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (string[i] == '\t') string[i] = ' ';
  }
}

bool iscomm(std::string_view line) {
  if (line.find_first_not_of(' ') == std::string_view::npos) return true;
  return std::string_view(";*%#").find(line[0]) != std::string_view::npos;
}

}  // namespace str
