// Utilities on blank-padded text fields: length, trimming, case, word
// splitting. A field is a std::string whose trailing blanks carry no text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/onebased.h"
#include "core/text.h"

namespace str {

// Length of the field's text: position of the last character that is
// neither blank nor tab; 0 for a blank field or one that starts with NUL.
int istrln(std::string_view string);

// Left-justifies the text in place, within the field's width; the text is
// cut to 200 characters.
void triml(std::string& string);

// Views of a text without its leading blanks, without its trailing blanks,
// and without both. Only blanks count (a tab is text here), and nothing is
// cut: unlike triml these keep the whole text.
inline std::string_view adjust_left(std::string_view s) { return core::trim_left(s); }
using core::trim_right;
using core::trimmed;

// ASCII case folding of positions 1 to istrln(string).
void upper(std::string& string);
void lower(std::string& string);

// Splits `s` into words at blanks, tabs and commas (two commas enclose an
// empty word; a leading comma gives an empty first word). On entry
// `nwords` is the capacity, on return the number of words stored into
// words(1..nwords). At most min(capacity, words.size()) words are stored.
// With `width`, each word is cut or blank-padded to that many characters;
// without it words are kept whole. Elements after the last word are not
// touched.
void bwords(std::string_view s, int& nwords, core::Span1<std::string> words,
            std::optional<int> width = std::nullopt);

// As bwords, with blanks and tabs as the only separators (a comma is an
// ordinary character; no empty words).
void bwords2(std::string_view s, int& nwords, core::Span1<std::string> words,
             std::optional<int> width = std::nullopt);

// The words of bwords (commas true) or bwords2 (commas false) as views of
// `s`, each cut to `width` characters when width >= 0 (where the fields
// would be blank-padded, the views are not): words[0..n) for the n words
// found, at most words.size(). Returns n.
int word_views(std::string_view s, std::span<std::string_view> words, int width, bool commas);

// Turns tabs into blanks up to the last character that is neither blank nor
// tab (at least position 1).
void untab(std::string& string);

// True for a blank line or one whose first character is one of ";*%#".
bool iscomm(std::string_view line);

}  // namespace str
