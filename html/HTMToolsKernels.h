// The special-character conversion's inner loops ("kernels"), one per
// instruction set in a file of its own: HTMToolsScalar.cpp, HTMToolsSse2.cpp
// and HTMToolsAvx2.cpp. ConvertSpecialChars (HTMTools.cpp) takes the best one
// this processor runs, chosen once (cpu/CpuFeatures.h); all give the same
// text.
//
// Internal to HTMTools: nothing outside html/ and its tests uses it.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "html/HTMTools.h"

namespace tavi::htm {

// Entities of U+00A0..U+00FF, indexed by code unit - 0xA0 (HTML 4 names).
inline constexpr std::array<std::u16string_view, 96> kLatin1Entities = {
    u"&nbsp;",
    u"&iexcl;",
    u"&cent;",
    u"&pound;",
    u"&curren;",
    u"&yen;",
    u"&brvbar;",
    u"&sect;",
    u"&uml;",
    u"&copy;",
    u"&ordf;",
    u"&laquo;",
    u"&not;",
    u"&shy;",
    u"&reg;",
    u"&macr;",
    u"&deg;",
    u"&plusmn;",
    u"&sup2;",
    u"&sup3;",
    u"&acute;",
    u"&micro;",
    u"&para;",
    u"&middot;",
    u"&cedil;",
    u"&sup1;",
    u"&ordm;",
    u"&raquo;",
    u"&frac14;",
    u"&frac12;",
    u"&frac34;",
    u"&iquest;",
    u"&Agrave;",
    u"&Aacute;",
    u"&Acirc;",
    u"&Atilde;",
    u"&Auml;",
    u"&Aring;",
    u"&AElig;",
    u"&Ccedil;",
    u"&Egrave;",
    u"&Eacute;",
    u"&Ecirc;",
    u"&Euml;",
    u"&Igrave;",
    u"&Iacute;",
    u"&Icirc;",
    u"&Iuml;",
    u"&ETH;",
    u"&Ntilde;",
    u"&Ograve;",
    u"&Oacute;",
    u"&Ocirc;",
    u"&Otilde;",
    u"&Ouml;",
    u"&times;",
    u"&Oslash;",
    u"&Ugrave;",
    u"&Uacute;",
    u"&Ucirc;",
    u"&Uuml;",
    u"&Yacute;",
    u"&THORN;",
    u"&szlig;",
    u"&agrave;",
    u"&aacute;",
    u"&acirc;",
    u"&atilde;",
    u"&auml;",
    u"&aring;",
    u"&aelig;",
    u"&ccedil;",
    u"&egrave;",
    u"&eacute;",
    u"&ecirc;",
    u"&euml;",
    u"&igrave;",
    u"&iacute;",
    u"&icirc;",
    u"&iuml;",
    u"&eth;",
    u"&ntilde;",
    u"&ograve;",
    u"&oacute;",
    u"&ocirc;",
    u"&otilde;",
    u"&ouml;",
    u"&divide;",
    u"&oslash;",
    u"&ugrave;",
    u"&uacute;",
    u"&ucirc;",
    u"&uuml;",
    u"&yacute;",
    u"&thorn;",
    u"&yuml;",};

inline constexpr std::u16string_view kEuro = u"&euro;";
inline constexpr std::u16string_view kTrade = u"&trade;";
inline constexpr std::u16string_view kAmp = u"&amp;";
inline constexpr std::u16string_view kLt = u"&lt;";
inline constexpr std::u16string_view kGt = u"&gt;";

// Which markup characters are switched on, read once per call.
struct MarkupRule {
  bool amp = false, lt = false, gt = false;
  MarkupRule(bool convert, const TCharCodeSet& chars)
      : amp(convert && chars.test('&')), lt(convert && chars.test('<')), gt(convert && chars.test('>')) {}
  bool Any() const { return amp || lt || gt; }
};

// --- Entities as blocks ------------------------------------------------------------------

// The longest entity text. Entities are written as one block of this many
// units, so the writing needs that much room past what it keeps.
inline constexpr std::size_t kEntityMax = 8;

struct EntityBlock {
  char16_t text[kEntityMax] = {};
  std::size_t length = 0;
};

inline constexpr EntityBlock MakeBlock(std::u16string_view entity) {
  EntityBlock block;
  for (std::size_t i = 0; i < entity.size(); ++i) block.text[i] = entity[i];
  block.length = entity.size();
  return block;
}

// The fixed rows, U+00A0..U+00FF and then the euro and trade mark signs.
inline constexpr std::array<EntityBlock, 98> kFixedBlocks = [] {
  std::array<EntityBlock, 98> blocks{};
  for (std::size_t i = 0; i < kLatin1Entities.size(); ++i) blocks[i] = MakeBlock(kLatin1Entities[i]);
  blocks[96] = MakeBlock(kEuro);
  blocks[97] = MakeBlock(kTrade);
  return blocks;
}();
inline constexpr EntityBlock kAmpBlock = MakeBlock(kAmp);
inline constexpr EntityBlock kLtBlock = MakeBlock(kLt);
inline constexpr EntityBlock kGtBlock = MakeBlock(kGt);

static_assert([] {
  for (const EntityBlock& block : kFixedBlocks)
    if (block.length < 4 || block.length > kEntityMax) return false;
  return true;
}());

// The block that replaces c, or nullptr when c is copied.
inline const EntityBlock* BlockFor(char16_t c, const MarkupRule& rule) {
  if (c >= 0xA0 && c <= 0xFF) return &kFixedBlocks[c - 0xA0];
  switch (c) {
    case 0x20AC: return &kFixedBlocks[96];
    case 0x2122: return &kFixedBlocks[97];
    case u'&': return rule.amp ? &kAmpBlock : nullptr;
    case u'<': return rule.lt ? &kLtBlock : nullptr;
    case u'>': return rule.gt ? &kGtBlock : nullptr;
    default: return nullptr;
  }
}

// --- Stops ---------------------------------------------------------------------------
//
// Every code unit with a fixed row is U+00A0 or above, so a unit below it is
// copied unless it is a markup character whose row is on. The scans copy
// until such a "stop"; the table decides what a stop becomes (many units above
// U+00A0, the en dash for one, are copied after all).

// The markup characters to stop at; a row that is off stops at U+FFFF, which
// stops anyway.
struct StopUnits {
  char16_t amp, lt, gt;
  explicit StopUnits(const MarkupRule& rule)
      : amp(rule.amp ? u'&' : 0xFFFF), lt(rule.lt ? u'<' : 0xFFFF), gt(rule.gt ? u'>' : 0xFFFF) {}
};

template <bool kMarkup>
inline bool IsStop(char16_t c, const StopUnits& stops) {
  return c >= 0xA0 || (kMarkup && (c == stops.amp || c == stops.lt || c == stops.gt));
}

// The state of one conversion: source position i, write position w, and the
// end of the room that w may write into.
struct Cursor {
  std::size_t i = 0;
  char16_t* w = nullptr;
  char16_t* limit = nullptr;
  std::size_t replaced = 0;
};

// Writes what the stop unit c becomes at w.
inline char16_t* WriteStop(char16_t c, char16_t* w, const MarkupRule& rule, std::size_t& replaced) {
  if (const EntityBlock* block = BlockFor(c, rule)) {
    std::memcpy(w, block->text, sizeof block->text);
    ++replaced;
    return w + block->length;
  }
  *w = c;
  return w + 1;
}

// Room the vector loops keep ahead of w: a whole vector, then a whole entity
// block after a run of up to a vector's length.
inline constexpr std::size_t kVectorRoom = 16 + kEntityMax;

// The kernels copy from cursor.i on until the source ends or fewer than
// kVectorRoom units of room are left at cursor.w: unchanged runs as they
// are, and each stop as what WriteStop makes of it.
struct TKernels {
  void (*convert)(Cursor& cursor, const char16_t* s, std::size_t n, const MarkupRule& rule, const StopUnits& stops);
  void (*convertMarkup)(Cursor& cursor, const char16_t* s, std::size_t n, const MarkupRule& rule,
                        const StopUnits& stops);
};

extern const TKernels kScalarKernels;
#if defined(__SSE2__)
extern const TKernels kSse2Kernels;
#endif
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define TAVI_HTM_AVX2 1
extern const TKernels kAvx2Kernels;
#endif

}  // namespace tavi::htm
