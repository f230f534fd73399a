// The searches through a text's code units that tavi's HTML reading shares
// (the safe compression, the tokenizer, the decoding of character
// references), with vector kernels for the processors that have them, one
// instruction set a file (UnitSearchScalar.cpp, UnitSearchSse2.cpp,
// UnitSearchAvx2.cpp), chosen once through cpu/CpuFeatures.h. The searches
// are short and many, so a caller keeps the set and calls through it:
//
//   const html::TUnitSearch& search = html::UnitSearch();
//   for (i = search.find(s, 0, n, u'<'); i < n; i = search.find(s, i + 1, n, u'<')) ...
#pragma once

#include <cstddef>

namespace tavi::html {

struct TUnitSearch {
  // The first c in s[from, n), or n (also when from is past n).
  std::size_t (*find)(const char16_t* s, std::size_t from, std::size_t n, char16_t c);
  // Copies units from s[i] on to w, as long as each is above U+0020 or a
  // single space with a unit above U+0020 after it, within s[.., end); it
  // may stop earlier, at any unit. Returns the position it stopped at; w is
  // moved past what it wrote. w may be s itself or any place behind the
  // read position (the text compressed in its own buffer): no store reaches
  // a unit not yet read.
  std::size_t (*copyPlain)(const char16_t* s, std::size_t i, std::size_t end, char16_t*& w);
};

// The searches of the best instruction set this processor runs, chosen once.
const TUnitSearch& UnitSearch();

}  // namespace tavi::html
