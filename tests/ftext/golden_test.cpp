// The text layer against output recorded from a Fortran run time
// (fixtures/make_golden.py regenerates the golden files).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ftext/format.h"
#include "ftext/listread.h"
#include "tests/common/scratch.h"

namespace {

// Reads a file into its lines, without their line ends; a file that cannot be opened gives no
// lines, which the size assertions in the tests then catch.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> out;
  std::string l;
  while (std::getline(f, l)) out.push_back(l);
  return out;
}

// The golden file's first line is skipped; after it come blocks of a "FORMAT <format>" line, value
// lines of a kind letter and a value from the third character, expected records marked '>', and a
// closing "END".
TEST(GoldenFormats, EveryCaseMatches) {
  const auto lines = lines_of(testing_support::fixtures_dir() + "/formats.golden");
  ASSERT_GT(lines.size(), 100u);
  std::size_t i = 1, ncases = 0;
  while (i < lines.size()) {
    ASSERT_EQ(lines[i].rfind("FORMAT ", 0), 0u) << "line " << i + 1;
    const std::string fmt = lines[i++].substr(7);
    std::vector<std::string> texts;  // keep the texts alive for the views
    std::vector<std::pair<char, std::string>> raw;
    std::vector<std::string> expect;
    for (; lines[i] != "END"; ++i) {
      const std::string& l = lines[i];
      if (l[0] == '>') {
        expect.push_back(l.substr(2));
      } else {
        raw.emplace_back(l[0], l.substr(2));
      }
    }
    ++i;
    // Reserved once so that push_back never reallocates and leaves the string_views in values
    // pointing at moved strings.
    texts.reserve(raw.size());
    std::vector<ftext::FValue> values;
    for (auto& [k, v] : raw) {
      if (k == 'R') {
        // A real is given as the bit pattern of its double, written as a signed 64-bit integer, so
        // every value, NaNs and negative zero included, reaches the format exactly.
        values.emplace_back(std::bit_cast<double>(static_cast<std::int64_t>(std::stoll(v))));
      } else if (k == 'I') {
        values.emplace_back(static_cast<std::int64_t>(std::stoll(v)));
      } else {
        // A text value drops the first character after the two-character prefix, so the text
        // proper starts at the fourth character of the line.
        texts.push_back(v.substr(1));
        values.emplace_back(std::string_view(texts.back()));
      }
    }
    const auto got = ftext::EditFormat(fmt).records(values);
    std::ostringstream what;
    what << "format " << fmt << " with " << raw.size() << " values";
    if (!raw.empty()) what << ", first " << raw[0].second;
    EXPECT_EQ(got, expect) << what.str();
    ++ncases;
  }
  EXPECT_GT(ncases, 100u);
}

// Past the first line the golden file is triples: "targets " and a signature of kind letters,
// "text " and the input, then "result " with the status and the expected value of each target.
TEST(GoldenListRead, EveryCaseMatches) {
  const auto lines = lines_of(testing_support::fixtures_dir() + "/listread.golden");
  ASSERT_GT(lines.size(), 30u);
  for (std::size_t i = 1; i + 2 < lines.size() + 1; i += 3) {
    const std::string sig = lines[i].substr(8);
    const std::string text = lines[i + 1].substr(5);
    std::istringstream res(lines[i + 2].substr(7));
    int status;
    res >> status;
    // Targets start from recognisable values; a target the read leaves
    // alone keeps it.
    std::vector<double> d(10, std::bit_cast<double>(std::int64_t{0x7FF4000000000001}));
    std::vector<float> f(10, -7.0f);
    std::vector<std::int32_t> iv(10, -7);
    std::vector<std::string> s(10, std::string(40, 'Z'));
    std::vector<ftext::ListTarget> targets;
    std::vector<char> kinds;
    for (std::size_t k = 0; k < sig.size(); ++k) {
      // Each target takes the slot of its own index in d, f, iv or s, so a signature may hold at
      // most ten targets.
      const std::size_t t = targets.size();
      kinds.push_back(sig[k]);
      switch (sig[k]) {
        case 'D': targets.emplace_back(&d[t]); break;
        case 'F': targets.emplace_back(&f[t]); break;
        case 'I': targets.emplace_back(&iv[t]); break;
        case 'S': {
          // A text kind is followed by one digit giving its width: "S5" makes a target of width 5,
          // and k skips the digit.
          const int w = sig[++k] - '0';
          s[t] = std::string(static_cast<std::size_t>(w), 'Z');
          targets.emplace_back(ftext::TextTarget{&s[t], w});
          break;
        }
      }
    }
    const int got = ftext::read_list_text(text, targets);
    // Every positive result counts as class 1, so the golden status records only success, the
    // negative codes, or some error.
    const int cls = got > 0 ? 1 : got;
    ASSERT_EQ(cls, status) << "targets " << sig << " text [" << text << "]";
    if (status != 0) continue;  // what a failed read leaves in its targets is not part of the contract
    for (std::size_t t = 0; t < targets.size(); ++t) {
      std::string want;
      res >> want;
      std::string have;
      switch (kinds[t]) {
        // Reals are compared by bit pattern, so a NaN or a negative zero must match exactly.
        case 'D': have = std::to_string(std::bit_cast<std::int64_t>(d[t])); break;
        case 'F': have = std::to_string(std::bit_cast<std::int32_t>(f[t])); break;
        case 'I': have = std::to_string(iv[t]); break;
        case 'S': {
          have = "[" + s[t] + "]";
          // the golden text may hold blanks: read up to the closing bracket
          while (want.back() != ']' || want.size() < have.size()) {
            std::string more;
            if (!(res >> more)) break;
            want += " " + more;
          }
          // blanks collapsed by >>: compare with the same collapsing
          std::string squeezed;
          for (char c : have)
            if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
          have = squeezed;
          break;
        }
      }
      EXPECT_EQ(have, want) << "targets " << sig << " text [" << text << "] target " << t + 1;
    }
  }
}

}  // namespace
