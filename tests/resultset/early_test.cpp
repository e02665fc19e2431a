// A folder that cannot take the results is refused before the work, with
// the line and status that the end of the work would give: the inputs are
// not there, so a run that read them first would say something else; and
// nothing is made in the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/resultset/runs_support.h"

namespace {

namespace fs = std::filesystem;
using resultset_test::How;
using resultset_test::kNoUser;
using resultset_test::kPrograms;
using resultset_test::Program;
using resultset_test::ResultSetRuns;
using resultset_test::Started;

std::set<std::string> names_here() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
  return names;
}

// Sets or clears a flag of the working directory; false where this user or
// file system cannot.
bool folder_flag(int flag, bool on) {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY);
  int flags = 0;
  const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    (flags = on ? flags | flag : flags & ~flag, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (fd >= 0) ::close(fd);
  return done;
}

TEST_F(ResultSetRuns, AFolderThatCannotTakeTheResultsIsRefusedBeforeTheWork) {
  enum class Place { unwritable, directory, append_only };
  const struct {
    const char* what;
    Place place;
    const char* err;  // %f: the first result, %l: the last
  } cases[] = {
      {"a folder this user may not write", Place::unwritable, "File \"%f\": cannot create: Permission denied"},
      {"a directory at a result's name", Place::directory, "File \"%l\": cannot replace: it is a directory"},
      {"an append-only folder", Place::append_only, "File \".\": cannot replace results in this folder: it is append-only"},
  };
  for (const Program& p : kPrograms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.what);
      lay_out(p);
      for (const char* in : p.inputs) fs::remove(in);
      How how;
      if (c.place == Place::directory) {
        fs::remove(p.results.back());
        fs::create_directory(p.results.back());
      }
      if (c.place == Place::unwritable) {
        ASSERT_EQ(::chmod(".", 0555), 0);
        if (::geteuid() == 0) how.uid = 65534;  // root may write anywhere: run as nobody
      }
      if (c.place == Place::append_only && !folder_flag(FS_APPEND_FL, true)) {
        std::printf("[ skipped  ] %s: this file system or user cannot make a folder append-only\n", c.what);
        continue;
      }
      const std::set<std::string> before = names_here();
      Started run(p, {}, {}, how);
      const int status = run.wait();
      if (c.place == Place::append_only) folder_flag(FS_APPEND_FL, false);
      ::chmod(".", 0755);
      if (status == kNoUser) {
        std::printf("[ skipped  ] %s: cannot run as another user\n", c.what);
        continue;
      }
      std::string err = c.err;
      for (const auto& [mark, name] : {std::pair{"%f", p.results.front()}, std::pair{"%l", p.results.back()}})
        if (const std::size_t at = err.find(mark); at != std::string::npos) err.replace(at, 2, name);
      EXPECT_EQ(status, 2);
      EXPECT_EQ(run.err(), err + "\n");
      EXPECT_EQ(run.out(), "");
      EXPECT_EQ(names_here(), before) << "made or removed";
      for (const char* r : p.results) {
        if (c.place != Place::directory || r != p.results.back()) {
          EXPECT_EQ(testing_support::read_file(r), resultset_test::old_text(r));
        }
      }
    }
  }
}

}  // namespace
