#include "datafile/iomod_readdata.h"

#include <array>
#include <string>

#include "datafile/iomod_open.h"
#include "datafile/iomod_readcommon.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "datafile/str.h"
#include "ftext/units.h"

namespace m_iomod {

namespace {

using namespace readcommon;

// The working state of one call, shared by its converters.
struct ReadDataCall {
  std::string_view FileName;
  bool pad = false;
  RowWords row;
  int iword = 0;
  TypeWords types;
  std::array<bool, kPositions + 1> ispresent{};
  long line = 0;
  ValueOrigins* origins = nullptr;

  [[noreturn]] void fail(const std::string& text) const { m_errormod::fatal(text); }

  void too_many() const {
    check_beyond(row, iword + 1, {FileName, line, {}});
    fail("Too many arguments passed to ReadData when compared number of fields in file " + std::string(FileName));
  }

  void checkforerrors(int iplace, std::string_view typeword) {
    if (ispresent[static_cast<std::size_t>(iplace)]) fail("Error in ReadData multiple arguments in place " + place_text(iplace) + ".");
    ispresent[static_cast<std::size_t>(iplace)] = true;
    if (iword >= row.nwords) too_many();
    if (types.ntypes > 0) {
      if (iplace > types.ntypes) {
        fail("Error: Number of arguments passed to ReadData does not match that defined in the file " +
             std::string(FileName));
      }
      if (types.datatypes(iplace) != typeword) {
        fail("Error: Arguments passed to ReadData are of different type than those defined in the file " +
             std::string(FileName) + ".");
      }
    }
  }

  WordOrigin origin(ElementType t) const {
    const std::size_t whole = iword >= 1 && iword <= row.nwords ? row.whole_word(iword).size() : 0;
    return {FileName, line, type_word(t), whole};
  }

  // The next word into a value of one word.
  template <class T>
  void take(T& value, ElementType t, bool first = true) {
    ++iword;
    check_cut(row, iword, t, pad, -1, origin(t));
    convert_word(row.args(iword), pad, value, origin(t));
    if (origins != nullptr) origins->add_word(row.args(iword), first);
  }

  // The next two words into the parts of a complex value.
  template <class Part>
  void take_complex(std::complex<Part>& value, ElementType t) {
    Part re{};
    Part im{};
    take(re, t);
    if (iword >= row.nwords) too_many();
    take(im, t, false);
    value = std::complex<Part>(re, im);
  }

  void getarg(const ReadValue& v) {
    const ElementType t = v.type();
    checkforerrors(v.position, type_word(t));
    std::visit(
        [&](const auto& ref) {
          using R = std::decay_t<decltype(ref)>;
          if constexpr (std::is_same_v<R, TextField>) {
            ++iword;
            check_cut(row, iword, t, pad, ref.width, origin(t));
            convert_word(row.args(iword), pad, *ref.s, ref.width, origin(t));
            if (origins != nullptr) origins->add_word(row.args(iword), true);
          } else if constexpr (std::is_same_v<R, std::complex<float>*> || std::is_same_v<R, std::complex<double>*>) {
            take_complex(*ref, t);
          } else {
            take(*ref, t);
          }
        },
        v.ref);
    if (origins != nullptr) origins->end_value();
  }
};

}  // namespace

void ReadData(std::string_view FileName, std::span<const ReadValue> values, const ReadDataOptions& options) {
  const ftext::UnitsLock lock;
  ReadDataCall call;
  call.FileName = FileName;
  call.pad = file_type_is_pad(options.FileType);
  const std::string cmtchars = comment_field(options.CommentChars, "#!cC*");

  const auto [unit, section] = start_read(FileName, options.Section, options.errormessage);

  auto end_of_section = [&] {
    if (options.EndOfSection != nullptr) *options.EndOfSection = 1;
  };

  const m_iofiles::IOFile& file = record_of(FileName);  // its end-of-file flag and section count, as they change
  if (file.EOFReached) {
    // Without a section asked for, the end was met before: nothing more is
    // read, even if the file has been moved back since.
    if (!options.Section) end_of_section();
    return;
  }

  std::string_view line;   // the unit's copy of the line: nothing writes to the file during the call
  std::string_view whole;  // the same before the cut to the limit of a line
  ReadHeaders(FileName, file, line, kLineWidth, {.cmtchars = cmtchars, .headers = options.headers}, &whole);
  // At the end of the file there is no line to read, new section or not.
  if (file.EOFReached) {
    end_of_section();
    return;
  }
  if (file.NSections == section + 1 && options.IgnoreNewSection.value_or(0) != 1) {  // readingnewsection
    end_of_section();
    return;
  }
  call.line = ftext::line_number(unit) - 1;  // the unit stands in the line after the one read

  call.types = section_type_words(file);
  split_row(whole, call.row);
  if (options.origins != nullptr) {
    call.origins = options.origins;
    call.origins->start(static_cast<int>(values.size()));
    call.origins->start_row(call.line);
  }

  visit_slots(values, "ReadData", [&](const ReadValue& v) { call.getarg(v); });
}

}  // namespace m_iomod
