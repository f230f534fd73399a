// The special-character conversion's inner loops ("kernels"), one per
// instruction set in a file of its own: HTMToolsScalar.cpp, HTMToolsSse2.cpp,
// HTMToolsAvx2.cpp and HTMToolsAvx512.cpp. ConvertSpecialChars
// (HTMTools.cpp) takes the best one this processor runs, chosen once
// (cpu/CpuFeatures.h); all give the same text.
//
// Internal to HTMTools: nothing outside html/ and its tests uses it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// --- Spans: the vector kernels' shared half -------------------------------------
//
// The vector kernels (SSE2, AVX2, AVX-512) take the source a span of kSpan
// units at a time. They first list the positions of the span's stops, which
// they find exactly (a unit that is copied never stops them), without a
// branch per stop; WriteSpan then writes the span from that list. Each run
// between two stops is copied with whole vectors of kCopyAhead units, more
// than most runs are long, so that only a long run takes a loop, and each
// entity is written as one 16-byte block whose surplus the next run
// overwrites. A branch whose outcome follows the text costs most of the time
// otherwise: it mispredicts about once per stop.

inline constexpr std::size_t kSpan = 256;
inline constexpr std::size_t kCopyAhead = 64;

// Entity indices: 0..97 the fixed rows in kFixedBlocks' order, then the
// markup rows.
inline constexpr unsigned kAmpIndex = 98, kLtIndex = 99, kGtIndex = 100;

struct alignas(16) EntityText {
  char16_t text[kEntityMax] = {};
};

inline constexpr std::array<EntityText, 101> kEntityTexts = [] {
  std::array<EntityText, 101> texts{};
  for (std::size_t i = 0; i < kFixedBlocks.size(); ++i)
    for (std::size_t k = 0; k < kEntityMax; ++k) texts[i].text[k] = kFixedBlocks[i].text[k];
  const EntityBlock* markup[] = {&kAmpBlock, &kLtBlock, &kGtBlock};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t k = 0; k < kEntityMax; ++k) texts[kAmpIndex + i].text[k] = markup[i]->text[k];
  return texts;
}();

inline constexpr std::array<unsigned char, 101> kEntityLengths = [] {
  std::array<unsigned char, 101> lengths{};
  for (std::size_t i = 0; i < kFixedBlocks.size(); ++i) lengths[i] = static_cast<unsigned char>(kFixedBlocks[i].length);
  lengths[kAmpIndex] = static_cast<unsigned char>(kAmpBlock.length);
  lengths[kLtIndex] = static_cast<unsigned char>(kLtBlock.length);
  lengths[kGtIndex] = static_cast<unsigned char>(kGtBlock.length);
  return lengths;
}();

// The index of a stop's entity by its low byte, for the units below U+0100.
inline constexpr std::array<unsigned char, 256> kLowIndex = [] {
  std::array<unsigned char, 256> index{};
  for (unsigned c = 0xA0; c <= 0xFF; ++c) index[c] = static_cast<unsigned char>(c - 0xA0);
  index['&'] = kAmpIndex;
  index['<'] = kLtIndex;
  index['>'] = kGtIndex;
  return index;
}();

// The entity index of a unit known to be a stop: a selection, not a branch.
inline unsigned StopIndex(char16_t c) {
  const unsigned low = kLowIndex[c & 0xFFu];
  const unsigned high = c == 0x2122 ? 97u : 96u;
  return c < 0x100 ? low : high;
}

// The markup characters the exact stop tests compare with; a row that is
// off compares with the euro sign, which stops anyway.
struct ExactStops {
  char16_t amp, lt, gt;
  explicit ExactStops(const MarkupRule& rule)
      : amp(rule.amp ? u'&' : 0x20AC), lt(rule.lt ? u'<' : 0x20AC), gt(rule.gt ? u'>' : 0x20AC) {}
};

// Writes span[from, from + length) at w and returns the end of it. Writes
// up to kCopyAhead units however short the run, and reads as far; a longer
// run is copied two vectors at a time.
// The copies go through vectors of sixteen units of the compiler's own,
// which take the instruction set of the kernel they are inlined into (a
// memcpy of a fixed size may be split into narrower moves). Each is loaded
// and stored with a memcpy of its size: one unaligned move, and no
// assumption about the alignment of the units.
using CopyVector = std::uint16_t __attribute__((vector_size(32)));
inline constexpr std::size_t kCopyVector = sizeof(CopyVector) / sizeof(char16_t);

__attribute__((always_inline)) inline void CopyVectorAt(char16_t* w, const char16_t* from) {
  CopyVector v;
  std::memcpy(&v, from, sizeof v);
  std::memcpy(w, &v, sizeof v);
}

__attribute__((always_inline)) inline char16_t* CopyRun(char16_t* w, const char16_t* from, std::size_t length) {
  static_assert(kCopyAhead == 4 * kCopyVector);
  for (std::size_t k = 0; k < kCopyAhead; k += kCopyVector) CopyVectorAt(w + k, from + k);
  for (std::size_t k = kCopyAhead; k < length; k += 2 * kCopyVector) {
    CopyVectorAt(w + k, from + k);
    CopyVectorAt(w + k + kCopyVector, from + k + kCopyVector);
  }
  return w + length;
}

// Writes the conversion of span[0, kSpan) at w, given the ascending
// positions of its count stops, and returns the end of what it wrote. Reads
// up to span + kSpan + kCopyAhead and writes up to the result's end +
// kCopyAhead. Called from the kernels, which carry the instruction set; it is
// inlined there, so its copies are theirs.
__attribute__((always_inline)) inline char16_t* WriteSpan(char16_t* w, const char16_t* span,
                                                          const std::uint16_t* positions, std::size_t count) {
  std::size_t from = 0;
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t at = positions[j];
    w = CopyRun(w, span + from, at - from);
    const unsigned entity = StopIndex(span[at]);
    std::memcpy(w, kEntityTexts[entity].text, sizeof(EntityText));
    w += kEntityLengths[entity];
    from = at + 1;
  }
  return CopyRun(w, span + from, kSpan - from);
}

// The length of the conversion of span[0, kSpan), given the positions of
// its count stops: what a text that needs more room than it was given is
// measured by.
__attribute__((always_inline)) inline std::size_t SpanLength(const char16_t* span, const std::uint16_t* positions,
                                                             std::size_t count) {
  std::size_t length = kSpan - count;
  for (std::size_t j = 0; j < count; ++j) length += kEntityLengths[StopIndex(span[positions[j]])];
  return length;
}

// The room WriteSpan needs at most for a span with count stops: its
// conversion and what its last run writes past its end.
inline constexpr std::size_t SpanRoom(std::size_t count) { return kSpan + count * (kEntityMax - 1) + kCopyAhead; }

// Appends the positions b + k of the set bits k of mask, the stops of 32
// units, to positions[count] and returns the new count. Four are written
// whether there are as many or not (positions has room for them past
// kSpan), so that only a block with more stops than that takes a loop.
__attribute__((always_inline)) inline std::size_t ListStops(std::uint16_t* positions, std::size_t count,
                                                            std::size_t b, std::uint32_t mask) {
  const auto found = static_cast<std::size_t>(__builtin_popcount(mask));
  std::uint16_t* p = positions + count;
  // Bit 32 stands for no stop: a position past the block that is not counted.
  for (int k = 0; k < 4; ++k) {
    *p++ = static_cast<std::uint16_t>(b + static_cast<std::size_t>(__builtin_ctzll(mask | (std::uint64_t{1} << 32))));
    mask &= mask - 1;
  }
  for (; mask != 0; mask &= mask - 1) *p++ = static_cast<std::uint16_t>(b + static_cast<std::size_t>(__builtin_ctz(mask)));
  return count + found;
}

// Room the caller makes ahead of w where it can, enough for any span.
inline constexpr std::size_t kVectorRoom = SpanRoom(kSpan);

// The kernels convert from cursor.i on, unchanged runs as they are and each
// stop as what WriteStop makes of it, and return where they stop: the one
// unit at a time kernels where fewer than kVectorRoom units of room are left
// at cursor.w or the source ends, the span kernels where the next span would
// not fit in the room or the source has less than a span and kCopyAhead
// left. The caller goes on from there.
//
// A span kernel also measures: from i on, whole spans while the source
// holds them, it returns the length of their conversion and moves i past
// them. The others have none (nullptr).
struct TKernels {
  void (*convert)(Cursor& cursor, const char16_t* s, std::size_t n, const MarkupRule& rule, const StopUnits& stops);
  void (*convertMarkup)(Cursor& cursor, const char16_t* s, std::size_t n, const MarkupRule& rule,
                        const StopUnits& stops);
  std::size_t (*measure)(const char16_t* s, std::size_t& i, std::size_t n, const MarkupRule& rule) = nullptr;
  std::size_t (*measureMarkup)(const char16_t* s, std::size_t& i, std::size_t n, const MarkupRule& rule) = nullptr;
};

extern const TKernels kScalarKernels;
#if defined(__SSE2__)
extern const TKernels kSse2Kernels;
#endif
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define TAVI_HTM_AVX2 1
extern const TKernels kAvx2Kernels;
extern const TKernels kAvx512Kernels;
#endif

}  // namespace tavi::htm
