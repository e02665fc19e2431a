#include "datafile/iomod_readcommon.h"

#include "core/stop.h"
#include "datafile/iomod_open.h"
#include "datafile/iomod_scan.h"
#include "datafile/keywords.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "datafile/m_padio.h"
#include "datafile/str.h"
#include "ftext/format.h"
#include "ftext/iofail.h"
#include "ftext/listread.h"

namespace m_iomod::readcommon {

namespace {

constexpr int kPackLength = 8;

[[noreturn]] void bad_value(const std::string& word, std::string_view type, const WordOrigin& at) {
  ftext::io_fail(str::trim_right(at.FileName), at.line,
                 "cannot read \"" + std::string(str::trim_right(word)) + "\" as a value of type " +
                     std::string(at.type.empty() ? type : at.type));
}

void read_text(const std::string& word, ftext::ListTarget target, std::string_view type, const WordOrigin& at) {
  if (ftext::read_list_one(word, target) != 0) bad_value(word, type, at);
}

}  // namespace

ReadStart start_read(std::string_view FileName, std::optional<int> Section,
                     std::optional<core::Span1<const std::string>> errormessage) {
  openfl(FileName, {.Status = "OLD", .Position = std::nullopt, .Action = "READ", .errormessage = errormessage});

  ReadStart start;
  int nsections = 0;
  std::string action;
  m_iofiles::GetIOFileInfo(FileName, {.UnitNumber = &start.unit, .FileAction = &action, .NSections = &nsections});
  start.section = nsections == 0 ? 1 : nsections;
  if (action.substr(0, 5) == "WRITE") {
    m_errormod::fatal("Error in ReadData. File " + std::string(FileName) + " is already open for writing.");
  }
  if (Section) {
    if (*Section != start.section) ReadToSection(FileName, *Section);
    start.section = *Section;
  }
  return start;
}

bool file_type_is_pad(std::optional<std::string_view> FileType) {
  if (!FileType) return false;
  if (const std::optional<bool> pad = datafile::is_pad(*FileType, 10)) return *pad;
  m_errormod::fatal("Error: Illegal file type passed to WriteData");
}

std::string comment_field(std::optional<std::string_view> CommentChars, std::string_view fallback) {
  std::string set(CommentChars ? *CommentChars : fallback);
  set.resize(10, ' ');
  return set;
}

TypeWords section_type_words(std::string_view FileName) {
  std::string typeline;
  m_iofiles::GetIOFileInfo(FileName, {.DataTypeLine = &typeline});
  if (typeline.size() > kTypeLineWidth) typeline.resize(kTypeLineWidth);
  TypeWords t;
  if (str::trimmed(typeline) != "Unknown") {
    t.ntypes = kMaxTypes;
    str::bwords(typeline, t.ntypes, t.datatypes.view(), kTypeWidth);
  }
  return t;
}

RowWords split_row(std::string_view line) {
  std::string buffer(str::adjust_left(line.substr(0, kLineWidth)));
  if (buffer.starts_with("#HD#")) buffer.erase(0, 4);
  RowWords r;
  r.nwords = kMaxWords;
  str::bwords2(buffer, r.nwords, r.args.view(), kWordWidth);
  return r;
}

void convert_word(const std::string& word, bool pad, std::int32_t& value, const WordOrigin& at) {
  if (pad) {
    m_padio::rdpadisc(word, value);
  } else {
    read_text(word, &value, "Int", at);
  }
}

void convert_word(const std::string& word, bool pad, float& value, const WordOrigin& at) {
  if (pad) {
    std::string token = word;
    m_padio::rdpadrsc(token, kPackLength, value);
  } else {
    read_text(word, &value, "Real", at);
  }
}

void convert_word(const std::string& word, bool pad, double& value, const WordOrigin& at) {
  if (pad) {
    std::string token = word;
    m_padio::rdpaddsc(token, kPackLength, value);
  } else {
    read_text(word, &value, "Double", at);
  }
}

void convert_word(const std::string& word, bool pad, std::string& value, int width, const WordOrigin& at) {
  if (pad) {
    m_padio::rdpadssc(word, value, width < 0 ? std::nullopt : std::optional<int>(width));
  } else {
    read_text(word, ftext::TextTarget{&value, width}, "String", at);
  }
}

std::string place_text(int iplace) { return ftext::edit_i(iplace, 2); }

}  // namespace m_iomod::readcommon
