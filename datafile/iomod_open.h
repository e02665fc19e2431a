// Opening data files on free units, and closing them.
//
// Every reader and writer opens its file through openfl on each call: the
// first call on a name opens and registers the file, later calls find it
// open and leave it where it stands, until CloseFl closes it and removes it
// from the registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/onebased.h"

namespace m_iomod {

// The options of openfl; an absent one takes its default.
struct OpenflOptions {
  std::optional<std::string_view> Status = std::nullopt;    // default "UNKNOWN"
  std::optional<std::string_view> Position = std::nullopt;  // default "REWIND"
  std::optional<std::string_view> Action = std::nullopt;    // default "READWRITE"
  // Help lines printed when the open fails.
  std::optional<core::Span1<const std::string>> errormessage = std::nullopt;
};

// Opens FileName (trailing blanks dropped) on the lowest free unit from 5 to
// 100 and registers it, unless a file of that name is open already, in which
// case nothing happens. A failed open prints its framed messages and ends the
// run. A file that the file layer would take whole (to read it, or to append
// to it) and that does not fit in the memory left ends the run with the one
// framed line "Error: The file <name> of <n> bytes needs <m> MiB of memory;
// <k> MiB are available." ("of more than <n> bytes" for a pipe or a file
// that grew while it was read). Call as openfl(name, {.Status = "OLD",
// .Action = "READ"}).
void openfl(std::string_view FileName, const OpenflOptions& options = {});

// Closes a registered file and removes its record; ALL, in any letter case,
// closes and removes every registered file.
void CloseFl(std::string_view FileName);

}  // namespace m_iomod
