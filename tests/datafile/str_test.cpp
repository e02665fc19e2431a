/*
 * Tests the string helpers of datafile/str.h against fixed cases. The helpers measure the length
 * of a text, shift or trim it within its field, fold ASCII case, split a line into words with or
 * without commas as separators, replace tabs, and tell comment lines apart. A local helper runs
 * either splitter into four outputs prefilled with "keep", so a test sees which of them were
 * written. A seeded random test checks that word_views finds the same words as both splitters.
 */
#include "datafile/str.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;

// Each case gives the length up to the last character that is neither blank nor tab, so "ab\tc  "
// gives 4. A NUL in first place gives 0, as for empty text, while "a\0 " gives 2, so a later NUL
// counts as a character.
TEST(StrTest, Istrln) {
  const struct {
    std::string s;
    int n;
  } cases[] = {
      {"", 0},          {"    ", 0},          {"\t\t", 0},       {"\0abc"s, 0},
      {"ab\tc  ", 4},   {"abc\t", 3},         {"a\0 "s, 2},      {"  x", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(str::istrln(c.s), c.n) << '"' << c.s << '"';
}

// The field keeps its length: " \t abc  " loses its leading blank, tab and blank and is padded
// back to 8 characters.
TEST(StrTest, TrimlShiftsWithinTheFieldAndKeeps200Characters) {
  std::string s = " \t abc  ";
  str::triml(s);
  EXPECT_EQ(s, "abc     ");
  std::string blank(6, ' ');
  str::triml(blank);
  EXPECT_EQ(blank, "      ");
  // A field of tabs only stays as it is, though the tab in " \t abc  " above was removed.
  std::string tabs = "\t\t";
  str::triml(tabs);
  EXPECT_EQ(tabs, "\t\t");
  // A 300-character field whose text is 250 long keeps only 200 of those characters, padded with
  // blanks back to 300.
  std::string wide = std::string(250, 'x') + std::string(50, ' ');
  str::triml(wide);
  EXPECT_EQ(wide, std::string(200, 'x') + std::string(100, ' '));
}

// These three remove blanks only, so "\t a \t" comes back whole from each of them. The
// 252-character case keeps all 250 x's, unlike triml's 200.
TEST(StrTest, BlankTrimmingKeepsTabsAndTheWholeText) {
  const struct {
    std::string s, left, right, both;
  } cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"  a b  ", "a b  ", "  a b", "a b"},
      {"\t a \t", "\t a \t", "\t a \t", "\t a \t"},
      {" " + std::string(250, 'x') + " ", std::string(250, 'x') + " ", " " + std::string(250, 'x'),
       std::string(250, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(str::adjust_left(c.s), c.left) << '"' << c.s << '"';
    EXPECT_EQ(str::trim_right(c.s), c.right) << '"' << c.s << '"';
    EXPECT_EQ(str::trimmed(c.s), c.both) << '"' << c.s << '"';
  }
}

// The bytes 0xE9 and 0xC9 pass through both calls unchanged.
TEST(StrTest, CaseFoldingTouchesOnlyAsciiLettersOfTheText) {
  std::string s = "aZ09_,;\xe9\xc9 mixed Case";
  str::upper(s);
  EXPECT_EQ(s, "AZ09_,;\xe9\xc9 MIXED CASE");
  str::lower(s);
  EXPECT_EQ(s, "az09_,;\xe9\xc9 mixed case");
  std::string nul = "\0abc"s;  // no text: nothing changes
  str::upper(nul);
  EXPECT_EQ(nul, "\0abc"s);
}

// capacity is the n passed in, the most words to store; words is the expected output, ending with
// the first element left untouched.
struct SplitCase {
  std::string line;
  int capacity;
  std::vector<std::string> words;
};

// Runs a splitter on an output of 4 elements prefilled with "keep", so that
// untouched elements show.
std::vector<std::string> split(void (*f)(std::string_view, int&, core::Span1<std::string>, std::optional<int>),
                               const SplitCase& c, std::optional<int> width = std::nullopt) {
  // The four elements are also the span's size, so a splitter never stores more than four words,
  // whatever n says.
  std::vector<std::string> out(4, "keep");
  int n = c.capacity;
  f(c.line, n, core::Span1<std::string>(out), width);
  EXPECT_LE(n, 4);
  // On return n is the count stored, and the result keeps those words plus the first untouched
  // "keep" while n is under 4. For n = 2 that is size 3; a negative n counts as 0 and leaves size
  // 1.
  out.resize(static_cast<std::size_t>(std::max(n, 0)) + (n < 4 ? 1 : 0));
  return out;
}

// Blanks around a comma merge into it, and a comma after only blanks gives an empty word. A
// trailing comma adds none. A capacity of 0 stores nothing. A capacity of 10 stops at the
// four-element output.
TEST(StrTest, BwordsCommaRules) {
  // Expected words, followed by the first untouched element.
  const SplitCase cases[] = {
      {"1.0 ,  2.0", 4, {"1.0", "2.0", "keep"}},
      {"1.0,,2.0", 4, {"1.0", "", "2.0", "keep"}},
      {"1.0 , , 2.0", 4, {"1.0", "", "2.0", "keep"}},
      {"  ,a", 4, {"", "a", "keep"}},
      {"a\tb,", 4, {"a", "b", "keep"}},
      {"Int Real Double", 2, {"Int", "Real", "keep"}},
      {"Int Real", 0, {"keep"}},
      {",Int", 0, {"keep"}},                        // nothing stored, even an empty word
      {"a b c d e f", 10, {"a", "b", "c", "d"}},  // the output holds only 4
      {"   ", 4, {"keep"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(str::bwords, c), c.words) << '"' << c.line << '"';
}

// Commas are ordinary characters here, so ",a ," splits into ",a" and ",".
TEST(StrTest, Bwords2SplitsAtBlanksAndTabsOnly) {
  const SplitCase cases[] = {
      {" 1.0,2.0 \t 3 ", 4, {"1.0,2.0", "3", "keep"}},
      {",a ,", 4, {",a", ",", "keep"}},
      {"x y z", 2, {"x", "y", "keep"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(str::bwords2, c), c.words) << '"' << c.line << '"';
}

// A width of 4 cuts "DComplex" to "DCom" and pads "Int" to "Int "; with bwords2 a width of 3 cuts
// "abcdef" to "abc".
TEST(StrTest, WordsAreCutOrPaddedToTheGivenWidth) {
  EXPECT_EQ(split(str::bwords, {"DComplex,Int", 4, {}}, 4), (std::vector<std::string>{"DCom", "Int ", "keep"}));
  EXPECT_EQ(split(str::bwords2, {"abcdef", 4, {}}, 3), (std::vector<std::string>{"abc", "keep"}));
}

// The views the readers split rows and type lines into are the words of
// bwords and bwords2: random texts of blanks, tabs, commas, NUL and letters,
// of every length around the sixteen characters the splitter takes at once.
TEST(StrTest, WordViewsAreTheWordsOfBwords) {
  // A fixed seed makes every run draw the same 20000 texts.
  std::mt19937 gen(11);
  // The blank appears three times so that blanks are drawn more often than the other characters.
  const char alphabet[] = {' ', ' ', ' ', '\t', ',', 'a', 'b', '#', '\0'};
  for (int k = 0; k < 20000; ++k) {
    const std::size_t len = static_cast<std::size_t>(gen() % 70);
    std::string s;
    for (std::size_t i = 0; i < len; ++i) s += alphabet[gen() % sizeof alphabet];
    const bool commas = gen() % 2 == 0;
    const int capacity = static_cast<int>(gen() % 25);
    // Width -1 means that no width is passed to the splitters, while word_views gets -1 as it is.
    const int width = std::array<int, 4>{-1, 0, 3, 80}[gen() % 4];
    // One element more than capacity, which the span leaves out, so a write past capacity would
    // not land in it.
    std::vector<std::string> fields(static_cast<std::size_t>(capacity) + 1, "unset");
    int n = capacity;
    const core::Span1<std::string> out(fields.data(), capacity);
    const std::optional<int> w = width < 0 ? std::nullopt : std::optional<int>(width);
    if (commas) {
      str::bwords(s, n, out, w);
    } else {
      str::bwords2(s, n, out, w);
    }
    std::vector<std::string_view> views(static_cast<std::size_t>(capacity));
    // word_views must return the same word count the splitter left in n.
    ASSERT_EQ(str::word_views(s, views, width, commas), n) << "[" << s << "] commas " << commas;
    for (int i = 0; i < n; ++i) {
      std::string v(views[static_cast<std::size_t>(i)]);
      // The views carry no padding, so resize pads a shorter view with blanks and cuts a longer
      // one before comparing.
      if (width >= 0) v.resize(static_cast<std::size_t>(width), ' ');
      ASSERT_EQ(v, fields[static_cast<std::size_t>(i)]) << "[" << s << "] word " << i + 1;
    }
  }
}

// Only the first tab of the text becomes a blank; the later tabs stay.
TEST(StrTest, Untab) {
  std::string tabs = "\t\t\t";
  str::untab(tabs);
  EXPECT_EQ(tabs, " \t\t");
  std::string s = "a\tb\t \t";
  str::untab(s);
  EXPECT_EQ(s, "a b\t \t");
}

// Empty and all-blank lines count as comments, and so do lines opening with ';', '*', '%' or
// "#SN#". A '#' after a blank, a lone tab, '!' and 'c' do not.
TEST(StrTest, Iscomm) {
  const struct {
    std::string line;
    bool comment;
  } cases[] = {
      {"", true},       {"   ", true},   {"; x", true}, {"*", true},    {"%", true},
      {"#SN#", true},   {" # x", false}, {"\t", false}, {"!x", false}, {"c x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(str::iscomm(c.line), c.comment) << '"' << c.line << '"';
}

}  // namespace
