// The record of a swap, which a run finds in its folder and which anyone
// who may write there can have made. Any bytes are refused, or read as a
// record that names only files the set makes; a record read is written
// back as a text that reads as the same record, and writing it again gives
// the same text. Then a record made from the bytes (names and stamps, times
// before 1970 too) reads back as it was written, or is refused when one of
// its names is not a plain file name.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "resultset/internal.h"

namespace in = resultset::internal;

namespace {

// Fixed storage, as the set's own: a record is some 27 KB.
in::Record read_back, made;
char text[in::kRecordMax], again[in::kRecordMax];

void check_names(const in::Record& r) {
  for (std::size_t k = 0; k < r.count; ++k) {
    const in::Entry& e = r.entries[k];
    if (!in::plain_name(e.result.view()) || !in::hidden_form(e.tmp.view(), e.result.view(), ".tmp", r.owner.pid) ||
        !in::hidden_form(e.old.view(), e.result.view(), ".old", r.owner.pid) || e.tmp.view().find('/') != std::string_view::npos ||
        e.old.view().find('/') != std::string_view::npos)
      fuzz::finding("a record read names a file the set never makes", static_cast<long>(k));
  }
}

void round_trip(const in::Record& r) {
  const std::size_t n = in::compose_record(r, text, sizeof text);
  if (n == 0) fuzz::finding("a record does not fit its storage", static_cast<long>(r.count));
  if (!in::parse_record({text, n}, read_back) || !(read_back == r)) fuzz::finding("a record written does not read back");
  if (in::compose_record(read_back, again, sizeof again) != n || std::memcmp(text, again, n) != 0)
    fuzz::finding("a record read back is written otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static in::Record r;
  if (in::parse_record(bytes, r)) {
    check_names(r);
    round_trip(r);
  }

  // A record of the bytes: control bytes for the owner and each entry (a
  // name's length, its attempts, its stamps), then the names one after
  // another.
  fuzz::Control c(data, size, 8 + 12 * in::kMax);
  const std::string_view names = c.rest();
  made = in::Record{};
  made.owner.pid = 1 + (c.byte() | c.byte() << 8 | c.byte() << 16);
  made.owner.start = c.byte() | static_cast<unsigned long long>(c.byte()) << 32;
  std::strcpy(made.owner.boot, "b \\\n");
  made.owner.host[0] = static_cast<char>(c.byte() % 0x7f);
  const std::size_t count = 1 + c.byte() % in::kMax;
  bool plain = true;
  std::size_t at = 0;
  for (std::size_t k = 0; k < count && at < names.size(); ++k) {
    in::Entry& e = made.entries[made.count];
    const std::size_t len = std::min<std::size_t>(1 + c.byte() % 40, names.size() - at);
    const int attempt = c.byte() % 3;
    const std::string_view name = names.substr(at, len);
    at += len;
    if (!e.result.set(name)) return 0;
    const auto signed_byte = [&c] { return static_cast<long long>(static_cast<std::int8_t>(c.byte())); };
    e.fresh = {true, c.byte(), c.byte(), signed_byte() * 100'000'000, c.byte() * 3'000'000L};
    if (c.byte() % 2) e.was = {true, c.byte(), c.byte(), signed_byte() * 1'000'000'000, c.byte() * 3'000'000L};
    if (!in::compose_hidden(e.tmp, name, ".tmp", made.owner.pid, attempt) ||
        !in::compose_hidden(e.old, name, ".old", made.owner.pid, attempt + 1))
      return 0;
    for (std::size_t j = 0; j < made.count; ++j) plain = plain && made.entries[j].result.view() != name;
    plain = plain && in::plain_name(name);
    ++made.count;
  }
  if (made.count == 0) return 0;
  const std::size_t n = in::compose_record(made, text, sizeof text);
  if (n == 0) fuzz::finding("a record does not fit its storage", static_cast<long>(made.count));
  const bool read = in::parse_record({text, n}, read_back);
  if (read != plain) fuzz::finding(plain ? "a record of plain names is refused" : "a record of other names is read");
  if (read) round_trip(made);
  return 0;
}
