// The text layer inside a host program that has set a locale of its own:
// with a decimal comma (as de_DE has it) every value is read and written as
// in the "C" locale.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ftext/format.h"
#include "ftext/listread.h"
#include "tests/common/scratch.h"

extern char** environ;

namespace {

// A locale whose numbers have a decimal comma and a point between
// thousands, the rest as in POSIX; ASCII, so that localedef makes it in
// milliseconds.
constexpr const char* kCommaLocale = R"(LC_CTYPE
copy "POSIX"
END LC_CTYPE
LC_NUMERIC
decimal_point ","
thousands_sep "."
grouping 3
END LC_NUMERIC
)";

class HostLocale : public testing_support::ScratchDir {
 protected:
  // Makes the locale in the scratch folder and sets it for the whole
  // process; false where localedef or its character maps are missing.
  bool set_comma_locale() {
    testing_support::write_file("comma.src", kCommaLocale);
    std::vector<std::string> args = {"localedef", "-c", "-f", "ANSI_X3.4-1968", "-i", "comma.src",
                                     (dir_ / "comma").string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;  // its warnings of the categories left out
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "localedef", &quiet, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);  // not 0 for those warnings: the locale is judged by setlocale
    ::setenv("LOCPATH", dir_.c_str(), 1);
    return std::setlocale(LC_ALL, "comma") != nullptr;
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    ScratchDir::TearDown();
  }
};

TEST_F(HostLocale, ADecimalCommaChangesNoValueReadOrWritten) {
  if (!set_comma_locale()) GTEST_SKIP() << "localedef could not make a locale here";
  // The locale is in force: the C library's own reader stops at the point.
  ASSERT_EQ(std::strtod("2.5", nullptr), 2.0);

  // The general reader (several values, a repeat count, D and bare
  // exponents), and the one-value shortcuts.
  double a = 0, b = 0, c = 0, d = 0, e = 0;
  float f = 0;
  ASSERT_EQ(ftext::read_list_text("2.5 2*1.25 -0.5d1 1.0+2 0.1", {&a, &b, &c, &d, &e, &f}), 0);
  EXPECT_EQ(a, 2.5);
  EXPECT_EQ(b, 1.25);
  EXPECT_EQ(c, 1.25);
  EXPECT_EQ(d, -5.0);
  EXPECT_EQ(e, 100.0);
  EXPECT_EQ(f, 0.1f);
  double g = 0;
  EXPECT_TRUE(ftext::parse_real64("3.75", g));
  EXPECT_EQ(g, 3.75);
  EXPECT_TRUE(ftext::read_plain("  6.125,", g));
  EXPECT_EQ(g, 6.125);
  EXPECT_EQ(ftext::read_list_one("7.5e-1", &g), 0);
  EXPECT_EQ(g, 0.75);

  // Written with a point.
  const ftext::EditFormat fmt("(F6.2,1X,E12.4)");
  EXPECT_EQ(fmt.line({2.5, 1.25}), "  2.50   0.1250E+01");
  EXPECT_EQ(ftext::shortest(-2.07), "-2.07");
}

}  // namespace
