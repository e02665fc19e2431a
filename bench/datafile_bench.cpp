// Speed and peak memory of the data-file library on tables of three doubles
// per row, against a plain std::from_chars / std::to_chars loop over the
// same text.
//
// Each timed benchmark pairs an operation with its reference: every
// iteration makes one pass of each, back to back, timed by the thread's CPU
// time. The figures to read are the counters "rows/s" (the operation),
// "ref rows/s" (the reference) and "x ref", the operation's time over the
// reference's: on a shared machine the ratio from one run is the robust
// figure.
//
//   ReadArrayData   the three columns of a file as WriteArrayData writes it;
//                   reference: the file read whole with fread, each line
//                   split at blanks and its three numbers converted by
//                   from_chars
//   readdouble2d    an n by 3 table of a file as writedouble2d writes it;
//                   reference: the same loop over that file
//   ReadData        one call per row, three doubles each; reference:
//                   ReadArrayData on the same file
//   WriteArrayData  three columns of n rows, a new section, default formats;
//                   reference: each number by to_chars (10 significant
//                   digits, right-aligned in 20 columns, a blank after it),
//                   one fwrite per line
//   writedouble2d   an n by 3 table; reference: the same to_chars loop
//
// Every pass opens, reads or writes, and closes its file (CloseFl); the
// writers rewrite the file of the pass before. The memory/<op>/<rows> runs
// do one pass in a child process (a writer on a new file): the caller's
// arrays are made first, then the peak resident set (VmHWM, reset through
// /proc/self/clear_refs) above what the process held before the call is
// taken as the call's own memory; "peak/file" divides it by the file's size.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "datafile/array2.h"
#include "datafile/iomod_open.h"
#include "datafile/iomod_read2d.h"
#include "datafile/iomod_readarray.h"
#include "datafile/iomod_readdata.h"
#include "datafile/iomod_write.h"

namespace {

constexpr int kCols = 3;

// Smooth values of full double precision and of several magnitudes.
struct Table {
  std::vector<double> c1, c2, c3;
  explicit Table(int n) : c1(n), c2(n), c3(n) {
    for (int i = 0; i < n; ++i) {
      c1[i] = 0.025 + 0.0125 * i;
      c2[i] = 3.7 * std::sin(0.001 * i + 0.3);
      c3[i] = 1.234e-3 * std::exp(-1e-5 * i) + 1e-9 * i;
    }
  }
};

datafile::Array2<double> as_array2(const Table& t) {
  const int n = static_cast<int>(t.c1.size());
  datafile::Array2<double> a(n, kCols);
  for (int i = 1; i <= n; ++i) {
    a(i, 1) = t.c1[i - 1];
    a(i, 2) = t.c2[i - 1];
    a(i, 3) = t.c3[i - 1];
  }
  return a;
}

std::string columns_file(int n) { return "columns_" + std::to_string(n) + ".dat"; }
std::string table_file(int n) { return "table_" + std::to_string(n) + ".dat"; }
const char* kOut = "written.dat";

double file_size(const std::string& name) { return static_cast<double>(std::filesystem::file_size(name)); }

// The input files of the readers, written once per size by the library.
void ensure_inputs(int n) {
  if (std::filesystem::exists(table_file(n))) return;
  const Table t(n);
  m_iomod::WriteArrayData(columns_file(n), {{1, t.c1}, {2, t.c2}, {3, t.c3}}, {.NewSection = true});
  m_iomod::CloseFl(columns_file(n));
  m_iomod::writedouble2d(table_file(n), as_array2(t));
  m_iomod::CloseFl(table_file(n));
}

// ------------------------------------------------------------ the baselines

void baseline_read(const std::string& name, std::vector<double>& a, std::vector<double>& b, std::vector<double>& c) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  std::string text(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::fseek(f, 0, SEEK_SET);
  if (std::fread(text.data(), 1, text.size(), f) != text.size()) std::abort();
  std::fclose(f);
  double* out[kCols] = {a.data(), b.data(), c.data()};
  std::size_t row = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && row < a.size()) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (eol == nullptr) eol = end;
    if (*p != '#') {
      const char* q = p;
      for (int k = 0; k < kCols; ++k) {
        while (q < eol && *q == ' ') ++q;
        q = std::from_chars(q, eol, out[k][row]).ptr;
      }
      ++row;
    }
    p = eol + 1;
  }
}

void baseline_write(const std::string& name, const Table& t) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  const double* in[kCols] = {t.c1.data(), t.c2.data(), t.c3.data()};
  char line[128];
  for (std::size_t i = 0; i < t.c1.size(); ++i) {
    char* p = line;
    for (int k = 0; k < kCols; ++k) {
      char num[32];
      const char* e = std::to_chars(num, num + sizeof num, in[k][i], std::chars_format::scientific, 9).ptr;
      const auto len = static_cast<std::size_t>(e - num);
      std::memset(p, ' ', 20 - len);
      std::memcpy(p + 20 - len, num, len);
      p += 20;
      *p++ = ' ';
    }
    *p++ = '\n';
    std::fwrite(line, 1, static_cast<std::size_t>(p - line), f);
  }
  std::fclose(f);
}

// ------------------------------------------------------- the library's calls

struct Columns {
  std::vector<double> a, b, c;
  explicit Columns(int n) : a(n), b(n), c(n) {}
};

void read_array(const std::string& name, Columns& out) {
  m_iomod::ReadArrayData(name, {{1, out.a}, {2, out.b}, {3, out.c}});
  m_iomod::CloseFl(name);
}

void read_lines(const std::string& name, int n, Columns& out) {
  for (int i = 0; i < n; ++i) m_iomod::ReadData(name, {{1, &out.a[i]}, {2, &out.b[i]}, {3, &out.c[i]}});
  m_iomod::CloseFl(name);
}

void read_table(const std::string& name, datafile::Array2<double>& a) {
  std::int32_t rows = 0, cols = 0;
  m_iomod::readdouble2d(name, a, rows, cols);
  m_iomod::CloseFl(name);
}

void write_array(const Table& t) {
  m_iomod::WriteArrayData(kOut, {{1, t.c1}, {2, t.c2}, {3, t.c3}}, {.NewSection = true});
  m_iomod::CloseFl(kOut);
}

void write_table(const datafile::Array2<double>& a) {
  m_iomod::writedouble2d(kOut, a);
  m_iomod::CloseFl(kOut);
}

// ------------------------------------------------------------ timed passes

double cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Each iteration makes one pass of the reference and one of the operation,
// back to back, so that both meet the same load of a shared machine; each
// is timed by the thread's CPU time. Counters: the operation's rows per
// second, the reference's, and the time of the operation over that of the
// reference ("x ref").
template <class Ref, class Op>
void paired(benchmark::State& state, int n, Ref&& ref, Op&& op) {
  double tref = 0, top = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    ref();
    const double t1 = cpu_seconds();
    op();
    const double t2 = cpu_seconds();
    tref += t1 - t0;
    top += t2 - t1;
  }
  const double rows = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.counters["rows/s"] = rows / top;
  state.counters["ref rows/s"] = rows / tref;
  state.counters["x ref"] = top / tref;
}

// The readers against the from_chars loop over the same file.
void BM_ReadArrayData(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ensure_inputs(n);
  Columns ref(n), out(n);
  paired(
      state, n, [&] { baseline_read(columns_file(n), ref.a, ref.b, ref.c); },
      [&] { read_array(columns_file(n), out); });
  if (out.c != ref.c) state.SkipWithError("ReadArrayData and the baseline differ");
}

void BM_readdouble2d(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ensure_inputs(n);
  Columns ref(n);
  datafile::Array2<double> a(n, kCols);
  paired(
      state, n, [&] { baseline_read(table_file(n), ref.a, ref.b, ref.c); }, [&] { read_table(table_file(n), a); });
  for (int i = 1; i <= n; ++i) {
    if (a(i, 3) != ref.c[static_cast<std::size_t>(i - 1)]) state.SkipWithError("readdouble2d and the baseline differ");
  }
}

// ReadData, one call per row, against ReadArrayData on the same file.
void BM_ReadData(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ensure_inputs(n);
  Columns ref(n), out(n);
  paired(
      state, n, [&] { read_array(columns_file(n), ref); }, [&] { read_lines(columns_file(n), n, out); });
  if (out.c != ref.c) state.SkipWithError("ReadData and ReadArrayData differ");
}

// The writers against the to_chars loop writing as much text.
void BM_WriteArrayData(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Table t(n);
  paired(
      state, n, [&] { baseline_write("baseline.dat", t); }, [&] { write_array(t); });
}

void BM_writedouble2d(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Table t(n);
  const datafile::Array2<double> a = as_array2(t);
  paired(
      state, n, [&] { baseline_write("baseline.dat", t); }, [&] { write_table(a); });
}

// ---------------------------------------------------------------- memory

long status_kb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string l;
  const std::size_t k = std::strlen(key);
  while (std::getline(f, l)) {
    if (l.compare(0, k, key) == 0) return std::atol(l.c_str() + k);
  }
  return -1;
}

// The peak resident memory, in bytes, that run() adds to what the process
// holds after prepare(), measured in a child process.
template <class Prepare, class Run>
double peak_of(Prepare&& prepare, Run&& run) {
  int fd[2];
  if (::pipe(fd) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fd[0]);
    auto state = prepare();
    ::malloc_trim(0);
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    const long before = status_kb("VmRSS:");
    run(state);
    const double peak = 1024.0 * static_cast<double>(status_kb("VmHWM:") - before);
    if (::write(fd[1], &peak, sizeof peak) != sizeof peak) ::_exit(1);
    ::_exit(0);
  }
  ::close(fd[1]);
  double peak = -1;
  if (::read(fd[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  ::close(fd[0]);
  ::waitpid(pid, nullptr, 0);
  return peak;
}

// The writers' memory is taken on a new file.
template <class T>
T fresh(T inputs) {
  std::filesystem::remove(kOut);
  return inputs;
}

enum Op { kBaselineRead, kReadArrayData, kReaddouble2d, kBaselineWrite, kWriteArrayData, kWritedouble2d };

void BM_memory(benchmark::State& state, Op op) {
  const int n = static_cast<int>(state.range(0));
  ensure_inputs(n);
  double peak = 0;
  for (auto _ : state) {
    switch (op) {
      case kBaselineRead:
        peak = peak_of([&] { return Columns(n); },
                       [&](Columns& c) { baseline_read(columns_file(n), c.a, c.b, c.c); });
        break;
      case kReadArrayData:
        peak = peak_of([&] { return Columns(n); }, [&](Columns& c) { read_array(columns_file(n), c); });
        break;
      case kReaddouble2d:
        peak = peak_of([&] { return datafile::Array2<double>(n, kCols); },
                       [&](datafile::Array2<double>& a) { read_table(table_file(n), a); });
        break;
      case kBaselineWrite:
        peak = peak_of([&] { return fresh(Table(n)); }, [&](const Table& t) { baseline_write(kOut, t); });
        break;
      case kWriteArrayData:
        peak = peak_of([&] { return fresh(Table(n)); }, [&](const Table& t) { write_array(t); });
        break;
      case kWritedouble2d:
        peak = peak_of([&] { return fresh(as_array2(Table(n))); },
                       [&](const datafile::Array2<double>& a) { write_table(a); });
        break;
    }
  }
  const bool reads = op == kBaselineRead || op == kReadArrayData || op == kReaddouble2d;
  const double size = reads ? file_size(op == kReaddouble2d ? table_file(n) : columns_file(n)) : file_size(kOut);
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["file_MB"] = size / 1e6;
  state.counters["peak/file"] = peak / size;
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("rows")->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
}

void memory_sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("rows")->RangeMultiplier(10)->Range(1000, 1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ReadArrayData)->Apply(sizes);
BENCHMARK(BM_readdouble2d)->Apply(sizes);
BENCHMARK(BM_ReadData)->Apply(sizes);
BENCHMARK(BM_WriteArrayData)->Apply(sizes);
BENCHMARK(BM_writedouble2d)->Apply(sizes);
BENCHMARK_CAPTURE(BM_memory, baseline_read, kBaselineRead)->Apply(memory_sizes);
BENCHMARK_CAPTURE(BM_memory, ReadArrayData, kReadArrayData)->Apply(memory_sizes);
BENCHMARK_CAPTURE(BM_memory, readdouble2d, kReaddouble2d)->Apply(memory_sizes);
BENCHMARK_CAPTURE(BM_memory, baseline_write, kBaselineWrite)->Apply(memory_sizes);
BENCHMARK_CAPTURE(BM_memory, WriteArrayData, kWriteArrayData)->Apply(memory_sizes);
BENCHMARK_CAPTURE(BM_memory, writedouble2d, kWritedouble2d)->Apply(memory_sizes);

// Memory the process has never touched can be slow to touch the first time
// on a virtual machine, and memory handed back to the system is new again
// when it is taken the next time. The runs keep what they free (no mapping
// of large blocks of their own, no trimming of the heap), and touch a good
// part of what they need once before they start, so that the passes of the
// readers and of the baseline, which all take a buffer of the file's size,
// time their own work. The memory runs trim the heap before they measure.
void warm_up() {
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
  const std::size_t bytes = std::size_t{1} << 30;
  char* p = static_cast<char*>(std::malloc(bytes));
  if (p == nullptr) return;
  for (std::size_t i = 0; i < bytes; i += 4096) p[i] = 1;
  benchmark::DoNotOptimize(p);
  std::free(p);
}

}  // namespace

// The files live in a directory of their own, removed at the end.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  warm_up();
  std::string tmpl = (fs::temp_directory_path() / "datafile-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path old = fs::current_path();
  fs::current_path(tmpl);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::current_path(old);
  fs::remove_all(tmpl);
  return 0;
}
