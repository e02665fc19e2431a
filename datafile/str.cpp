#include "datafile/str.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// and of bwords2 (commas are ordinary characters): store(first, last) for
// each word, 1-based and inclusive, at most `capacity` times.
template <class Store>
int split(std::string_view s, int capacity, bool commas, Store&& store) {
  int nwords = 0;
  if (capacity <= 0) return 0;
  const int n = istrln(s);
  if (n == 0) return 0;
  auto put = [&](int first, int last) {
    if (nwords >= capacity) return;
    store(nwords, first, last);
    ++nwords;
  };
  bool between = true;
  bool comma_seen = true;
  int start = 1;
  for (int i = 1; i <= n; ++i) {
    const char c = s[static_cast<std::size_t>(i - 1)];
    if (is_blank_or_tab(c)) {
      if (!between) {
        put(start, i - 1);
        between = true;
        comma_seen = false;
      }
    } else if (commas && c == ',') {
      if (!between) {
        put(start, i - 1);
        between = true;
      } else if (comma_seen) {
        put(1, 0);  // an empty word
      }
      comma_seen = true;
    } else if (between) {
      start = i;
      between = false;
    }
    if (nwords >= capacity) return nwords;
  }
  if (!between) put(start, n);
  return nwords;
}

void split_fields(std::string_view s, int& nwords, core::Span1<std::string> words, std::optional<int> width,
                  bool commas) {
  // Never more words than the output can hold.
  const int capacity = std::max(0, std::min(nwords, words.size()));
  nwords = split(s, capacity, commas, [&](int k, int first, int last) { words(k + 1) = word_of(s, first, last, width); });
}

// The words of bwords2 as views: runs of characters other than blank and
// tab, at most `capacity`, each cut to `width` (width >= 0). Sixteen
// characters at a time where the machine compares them at once.
int blank_separated_views(std::string_view s, std::string_view* words, int capacity, int width) {
  if (s.empty() || s[0] == '\0' || capacity <= 0) return 0;
  int n = 0;
  const std::size_t size = s.size();
  bool in_word = false;
  std::size_t first = 0;
  auto emit = [&](std::size_t last) {  // the word s[first, last)
    std::size_t len = last - first;
    if (width >= 0 && len > static_cast<std::size_t>(width)) len = static_cast<std::size_t>(width);
    words[n++] = s.substr(first, len);
    return n == capacity;
  };
  for (std::size_t base = 0; base < size; base += 16) {
    // Bit j: character base + j is a blank or a tab (or lies beyond the text).
    std::uint32_t sep = 0;
#if defined(__SSE2__)
    const auto separators = [](const char* p) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i m = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\t')));
      return static_cast<std::uint32_t>(_mm_movemask_epi8(m));
    };
    if (base + 16 <= size) {
      sep = separators(s.data() + base);
    } else if (size >= 16) {
      // The last sixteen characters, shifted to this chunk; beyond the text counts as a separator.
      const std::size_t rest = size - base;
      sep = (separators(s.data() + size - 16) >> (16 - rest)) | (0xFFFFu << rest);
    } else {
      for (std::size_t j = 0; j < 16; ++j) {
        if (base + j >= size || is_blank_or_tab(s[base + j])) sep |= 1u << j;
      }
    }
#else
    for (std::size_t j = 0; j < 16; ++j) {
      if (base + j >= size || is_blank_or_tab(s[base + j])) sep |= 1u << j;
    }
#endif
    std::uint32_t open = 0xFFFFu;  // bits not looked at yet
    for (;;) {
      const std::uint32_t want = (in_word ? sep : ~sep) & open;
      if (want == 0) break;
      const int j = std::countr_zero(want);
      if (in_word) {
        if (emit(base + static_cast<std::size_t>(j))) return n;
      } else {
        first = base + static_cast<std::size_t>(j);
      }
      in_word = !in_word;
      open &= ~((2u << j) - 1u);
    }
  }
  if (in_word) emit(size);
  return n;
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
  split_fields(s, nwords, words, width, true);
}

void bwords2(std::string_view s, int& nwords, core::Span1<std::string> words, std::optional<int> width) {
  split_fields(s, nwords, words, width, false);
}

int word_views(std::string_view s, std::span<std::string_view> words, int width, bool commas) {
  const int capacity = static_cast<int>(std::min<std::size_t>(words.size(), INT_MAX));
  // Without a comma in it, a text splits alike with or without commas as separators.
  if (!commas || s.find(',') == std::string_view::npos) return blank_separated_views(s, words.data(), capacity, width);
  return split(s, capacity, commas, [&](int k, int first, int last) {
    std::string_view w = s.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1));
    if (width >= 0 && w.size() > static_cast<std::size_t>(width)) w = w.substr(0, static_cast<std::size_t>(width));
    words[static_cast<std::size_t>(k)] = w;
  });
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
