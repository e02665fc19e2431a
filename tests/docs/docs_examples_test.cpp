// The code examples of the README and docs/ are the programs of
// docs/examples, shown as they are, and the outputs shown are what they
// give. The markdown marks its blocks with comments that do not render:
//
//   <!-- example NAME -->        the next block is docs/examples/NAME.cpp
//   <!-- input NAME FILE -->     the next block is FILE, written before NAME runs
//   <!-- output NAME -->         the next block is what NAME writes on standard output
//   <!-- output NAME FILE -->    the next block is FILE once NAME has run
//   <!-- excerpt PATH -->        the lines of the next block are lines of PATH, in order
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/program.h"
#include "tests/common/scratch.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

struct Program {
  const char* name;
  const char* exe;
};
const Program kPrograms[] = {
#include "doc_examples.inc"
};

struct Block {
  std::string where;  // file:line of the marker
  std::string kind;   // example, input, output, excerpt
  std::string name;   // the example, or the path of a file block
  std::string file;   // of input and output blocks; empty: standard output, "stderr": standard error
  std::string text;
};

const fs::path kSource = SOURCE_DIR;

std::vector<std::string> lines_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The marked blocks of one markdown file; a marker not followed by a whole
// fenced block is a failure.
std::vector<Block> blocks_of(const fs::path& doc) {
  std::vector<Block> blocks;
  const std::vector<std::string> lines = lines_of(read_file(doc.string()));
  const std::string rel = fs::relative(doc, kSource).string();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (!l.starts_with("<!-- ") || !l.ends_with(" -->")) continue;
    std::istringstream words(l.substr(5, l.size() - 9));
    Block b;
    b.where = rel + ":" + std::to_string(i + 1);
    words >> b.kind >> b.name >> b.file;
    if (b.kind != "example" && b.kind != "input" && b.kind != "output" && b.kind != "excerpt") continue;
    std::size_t j = i + 1;
    if (j >= lines.size() || !lines[j].starts_with("```")) {
      ADD_FAILURE() << b.where << ": no code block follows the marker";
      continue;
    }
    for (++j; j < lines.size() && lines[j] != "```"; ++j) b.text += lines[j] + "\n";
    if (j >= lines.size()) ADD_FAILURE() << b.where << ": the code block does not end";
    blocks.push_back(b);
    i = j;
  }
  return blocks;
}

std::vector<Block> all_blocks() {
  std::vector<fs::path> docs = {kSource / "README.md"};
  for (const auto& e : fs::directory_iterator(kSource / "docs"))
    if (e.path().extension() == ".md") docs.push_back(e.path());
  std::sort(docs.begin(), docs.end());
  std::vector<Block> all;
  for (const fs::path& d : docs) {
    std::vector<Block> b = blocks_of(d);
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

struct End {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out, err;
};

// Runs `exe` in the folder `dir`, standard output and error to files beside it.
End run_in(const fs::path& dir, const char* exe) {
  const std::string out = (dir.parent_path() / "stdout").string();
  const std::string err = (dir.parent_path() / "stderr").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int nul = ::open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || nul < 0 || ::chdir(dir.c_str()) != 0) ::_exit(97);
    ::dup2(nul, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    testing_support::exec_program(exe);
    ::_exit(98);
  }
  End end;
  int st = 0;
  if (pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) end.status = WEXITSTATUS(st);
  end.out = read_file(out);
  end.err = read_file(err);
  return end;
}

using DocsExamplesTest = testing_support::ScratchDir;

TEST(DocsExamples, EveryExampleIsShownAsItIs) {
  std::set<std::string> shown;
  std::set<std::string> programs;
  for (const Program& p : kPrograms) programs.insert(p.name);
  for (const Block& b : all_blocks()) {
    SCOPED_TRACE(b.where);
    if (b.kind == "example") {
      EXPECT_EQ(b.text, read_file((kSource / "docs/examples" / (b.name + ".cpp")).string()));
      shown.insert(b.name);
    } else if (b.kind == "excerpt") {
      ASSERT_TRUE(fs::is_regular_file(kSource / b.name)) << b.name;
      const std::vector<std::string> have = lines_of(read_file((kSource / b.name).string()));
      auto at = have.begin();
      for (const std::string& l : lines_of(b.text)) {
        at = std::find(at, have.end(), l);
        EXPECT_NE(at, have.end()) << b.name << " lacks, in order: " << l;
        if (at == have.end()) break;
        ++at;
      }
    }
    if (b.kind == "example" || b.kind == "input" || b.kind == "output") {
      EXPECT_TRUE(programs.count(b.name)) << "no program docs/examples/" << b.name << ".cpp";
    }
  }
  for (const std::string& p : programs) EXPECT_TRUE(shown.count(p)) << p << ".cpp is shown nowhere";
}

// Each program runs in a folder of its own holding the inputs shown; it must
// end with status 0 and give the output shown on standard output, on
// standard error and in its files (no output shown: none written).
TEST_F(DocsExamplesTest, EveryExampleGivesTheOutputShown) {
  const std::vector<Block> blocks = all_blocks();
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const fs::path dir = dir_ / p.name / "run";
    fs::create_directories(dir);
    std::map<std::string, const Block*> outputs;
    for (const Block& b : blocks) {
      if (b.name != p.name) continue;
      if (b.kind == "input") write_file((dir / b.file).string(), b.text);
      if (b.kind == "output") outputs[b.file] = &b;
    }
    const End end = run_in(dir, p.exe);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, outputs.count("stderr") ? outputs["stderr"]->text : "") << "standard error";
    EXPECT_EQ(end.out, outputs.count("") ? outputs[""]->text : "")
        << (outputs.count("") ? outputs[""]->where : "") << ": standard output";
    for (const auto& [file, b] : outputs) {
      if (file.empty() || file == "stderr") continue;
      EXPECT_EQ(read_file((dir / file).string()), b->text) << b->where << ": " << file;
    }
  }
}

}  // namespace
