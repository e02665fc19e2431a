// Test helpers: a fresh scratch directory per test, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

// Makes a new empty directory, enters it for the test and removes it after.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    old_ = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "tarvik-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    ASSERT_NE(made, nullptr);
    dir_ = made;
    fs::current_path(dir_);
  }
  void TearDown() override {
    namespace fs = std::filesystem;
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;

 private:
  std::filesystem::path old_;
};

inline void write_file(const std::string& name, const std::string& text) {
  std::ofstream f(name, std::ios::binary);
  f << text;
}

inline std::string read_file(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Directory of the committed fixtures of the running test executable,
// compiled in (tests/CMakeLists.txt), so that it runs from any folder.
inline std::string fixtures_dir() { return TARVIK_FIXTURES_DIR; }

}  // namespace testing_support
