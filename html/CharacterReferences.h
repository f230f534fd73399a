// Decoding of HTML character references back into characters: the way back
// from ConvertSpecialChars (html/HTMTools.h). Pure C++ on UTF-16 code units;
// like the conversion, it does not read the text as HTML.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tavi {

// One row of the HTML standard's list of named character references: the
// name without "&" and ";", and the one or two code points it stands for
// (second is 0 for one).
struct TNamedReference {
  std::string_view name;
  char32_t first;
  char32_t second;
};

// The 2,125 names the standard writes with a semicolon, sorted by name.
std::span<const TNamedReference> NamedReferences();

// Whether the text's output encoding can hold a code point.
using TCanHold = std::function<bool(char32_t)>;

// Returns Source with each character reference "&name;", "&#DDD;" and
// "&#xHHH;" replaced by its character, and Count the number replaced. Left
// as they stand, so that decoding never changes what a browser shows or
// makes markup:
// - a reference to "&", "<", ">", '"' or "'" (also as part of two);
// - a reference without its semicolon, or to a name not in the list;
// - a number the standard counts as an error: 0, a surrogate, past U+10FFFF,
//   a noncharacter, CR or another control character but tab, LF and FF;
// - a character canHold refuses;
// - a letter, digit, "#" or ";" that would join an "&" and the letters,
//   digits and "#" before it into a new reference ("&au&#109;l;").
// Throws only std::bad_alloc, in which case Count is 0.
std::u16string DecodeReferences(std::int32_t& Count, std::u16string_view Source, const TCanHold& canHold);

}  // namespace tavi
