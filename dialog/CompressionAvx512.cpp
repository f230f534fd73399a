// The compression's kernels thirty-two code units at a time (AVX-512 with
// word compression: F, BW, VL and VBMI2). The whitespace pass decides every
// unit of a window at once from the unit before it and the two after it, and
// packs the kept ones with one compression: no unit is handled on its own.
// Built for every x86-64 processor and run only where cpu::Level() says
// AVX-512; each function carries the target itself.
#include "dialog/CompressionKernels.h"

#if defined(TAVI_COMPRESSION_AVX512)
#include <immintrin.h>

#define TAVI_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt")))

namespace tavi::compression {
namespace {

// How far ahead of a window the passes that stream through the text ask for
// it; a prefetch past the end does no harm.
constexpr std::size_t kAhead = 1024;

TAVI_AVX512 inline __m512i Units(char16_t c) { return _mm512_set1_epi16(static_cast<short>(c)); }

TAVI_AVX512 inline __mmask32 Equal(__m512i a, char16_t c) { return _mm512_cmpeq_epi16_mask(a, Units(c)); }

// What the windows found, gathered without a branch.
struct TFound {
  __mmask32 doubled = 0, crLf = 0, loneCr = 0, loneLf = 0, tab = 0;
};

// Masked comparisons fold an "and" into the comparison, which keeps the
// work off the mask registers' single port.
TAVI_AVX512 inline __mmask32 EqualWithin(__mmask32 k, __m512i a, char16_t c) {
  return _mm512_mask_cmpeq_epi16_mask(k, a, Units(c));
}

TAVI_AVX512 inline __m512i Load(const char16_t* at) { return _mm512_loadu_si512(at); }


// The classes the whitespace pass tells apart, as one bit a lane.
struct TClasses {
  std::uint32_t space, cr, lf, tab, stop;
};

TAVI_AVX512 inline TClasses Classify(__m512i v) {
  return {Equal(v, u' '), Equal(v, u'\r'), Equal(v, u'\n'), Equal(v, u'\t'),
          _mm512_cmplt_epu16_mask(_mm512_sub_epi16(v, Units(u'<')), Units(3))};
}

// The masks of the units one and two places after each lane, the window's
// own shifted with the next window's first lanes coming in at the top.
inline std::uint32_t After1(std::uint32_t here, std::uint32_t next) { return (here >> 1) | (next << 31); }
inline std::uint32_t After2(std::uint32_t here, std::uint32_t next) { return (here >> 2) | (next << 30); }

// Decide's rules on class masks: each window is compared once, when it is
// the next one, and its neighbours' classes are its own bits shifted, so the
// decision costs a few integer operations instead of a dozen comparisons.
// Returns the lanes kept; spaced gets the line breaks that become a space.
inline std::uint32_t DecideClasses(const TClasses& c, const TClasses& next, std::uint32_t spaceBefore,
                                   std::uint32_t crBefore, std::uint32_t& spaced, TFound& f) {
  const std::uint32_t doubled = c.space & ((c.space << 1) | spaceBefore);
  const std::uint32_t crLf = c.cr & After1(c.lf, next.lf);
  const std::uint32_t lfAfterCr = c.lf & ((c.cr << 1) | crBefore);
  const std::uint32_t loneCr = c.cr ^ crLf;
  const std::uint32_t loneLf = c.lf ^ lfAfterCr;
  const std::uint32_t noSpace1 = After1(c.stop | c.space | c.cr, next.stop | next.space | next.cr);
  const std::uint32_t noSpace2 = After2(c.stop | c.space, next.stop | next.space);
  const std::uint32_t crLfSpaced = crLf & ~noSpace2;
  const std::uint32_t beforeLoneCr = loneCr & After1(c.cr, next.cr) & ~After2(c.lf, next.lf);
  spaced = crLfSpaced | ((loneCr | loneLf) & ~noSpace1) | beforeLoneCr;
  const std::uint32_t drop = c.tab | lfAfterCr | doubled | ((c.cr | loneLf) & ~spaced);
  f.doubled |= doubled;
  f.crLf |= crLf;
  f.loneCr |= loneCr;
  f.loneLf |= loneLf;
  f.tab |= c.tab;
  return ~drop;
}

// The window of s at at, with the lanes at or past n holding ">", which takes
// no space as the end of the block does (and is never written); masked
// lanes are not read.
TAVI_AVX512 inline __m512i LoadWindow(const char16_t* s, std::size_t at, std::size_t n) {
  if (at + 32 <= n) return Load(s + at);
  const __mmask32 inside = at < n ? static_cast<__mmask32>((1ull << (n - at)) - 1) : 0;
  return _mm512_mask_loadu_epi16(Units(u'>'), inside, s + at);
}

// The output may be the input itself (in place): a whole window's store
// ends at most where the next window begins, which is loaded (and
// classified) before it; the last, partial window stores only what it keeps.
TAVI_AVX512 TSqueezed Squeeze(const char16_t* s, std::size_t n, char16_t* out, bool) {
  TSqueezed found;
  TFound f;
  char16_t* w = out;
  __m512i v = LoadWindow(s, 0, n);
  TClasses c = Classify(v);
  std::uint32_t spaceBefore = 0, crBefore = 0;  // none before the block
  for (std::size_t j = 0; j < n; j += 32) {
    _mm_prefetch(reinterpret_cast<const char*>(s + j + kAhead), _MM_HINT_T0);
    const __m512i nextV = LoadWindow(s, j + 32, n);
    const TClasses next = Classify(nextV);
    std::uint32_t spaced = 0;
    std::uint32_t keep = DecideClasses(c, next, spaceBefore, crBefore, spaced, f);
    const __m512i value = _mm512_mask_mov_epi16(v, spaced, Units(u' '));
    if (j + 32 <= n) {
      _mm512_storeu_si512(w, _mm512_maskz_compress_epi16(keep, value));
    } else {
      keep &= static_cast<std::uint32_t>((1ull << (n - j)) - 1);
      _mm512_mask_compressstoreu_epi16(w, keep, value);
    }
    w += __builtin_popcount(keep);
    spaceBefore = c.space >> 31;
    crBefore = c.cr >> 31;
    v = nextV;
    c = next;
  }
  found.length = static_cast<std::size_t>(w - out);
  found.doubleSpace = f.doubled != 0;
  found.crLf = f.crLf != 0;
  found.loneCr = f.loneCr != 0;
  found.loneLf = f.loneLf != 0;
  found.tab = f.tab != 0;
  return found;
}

TAVI_AVX512 bool CertainChange(const char16_t* s, std::size_t n) {
  std::size_t j = 0;
  for (; j + 33 <= n; j += 32) {
    const __m512i v = Load(s + j);
    const __mmask32 hit = Equal(v, u'\t') | Equal(v, u'\r') | Equal(v, u'\n') |
                          (Equal(v, u' ') & Equal(Load(s + j + 1), u' '));
    if (hit) return true;
  }
  for (; j < n; ++j)
    if (!IsPlain(s, j, n)) return true;
  return false;
}

// The kept units of a window are packed with the window's last unit in the
// lanes left over, so that the unit the next window reads as its "before"
// stands in memory as it was whenever the store reaches it.
TAVI_AVX512 void CloseGaps(char16_t* u, std::size_t n, std::size_t skip, TGapCursor& c, std::uint32_t* passes,
                           std::size_t capacity) {
  const __m512i lastLane = Units(31);
  // The cursor in registers: a vector store may alias anything, so its
  // fields would be read again after every one.
  std::size_t k = c.k;
  std::size_t w = c.w;
  std::size_t count = c.count;
  while (k + 34 <= n && count + kWindowGaps <= capacity) {
    const char16_t* at = u + k;
    const __m512i here = Load(at);
    const __mmask32 hit = Equal(Load(at - 1), u'>') & Equal(here, u' ') & Equal(Load(at + 1), u'<') &
                          ~Equal(Load(at + 2), u'a');
    if (hit == 0) {
      if (w != k) _mm512_storeu_si512(u + w, here);
      w += 32;
      k += 32;
      continue;
    }
    const __m512i fill = _mm512_permutexvar_epi16(lastLane, here);
    _mm512_storeu_si512(u + w, _mm512_mask_compress_epi16(fill, static_cast<__mmask32>(~hit), here));
    const auto closed = static_cast<std::size_t>(__builtin_popcount(hit));
    if (passes != nullptr) {
      std::size_t before = 0;
      for (__mmask32 gaps = hit; gaps != 0; gaps &= gaps - 1, ++before) {
        const auto lane = static_cast<std::size_t>(__builtin_ctz(gaps));
        passes[count + before] = static_cast<std::uint32_t>(w + lane - before + skip + 1);
      }
    }
    count += closed;
    w += 32 - closed;
    k += 32;
  }
  c.k = k;
  c.w = w;
  c.count = count;
  CloseGapsRest(u, n, skip, c, passes, capacity);
}

// Two units in one lane, the first in the high byte, the second in the low
// one, in lower case as far as ASCII letters go: "sc" for "Sc" or "SC". A
// unit above U+00FF can make a pair look like a letter pair, which only adds
// a position that the run then looks at closely.
TAVI_AVX512 inline __m512i LowerPairs(__m512i first, __m512i second) {
  const __m512i pair = _mm512_mask_blend_epi8(0x5555555555555555ull, _mm512_slli_epi16(first, 8), second);
  return _mm512_or_si512(pair, Units(0x2020));
}

// Only a "<" before "sc" or "pr", or before "/" and one of them, is written:
// the other "<" of a page ("<p>", "<span", "</p>") never reach the run's
// closer look.
TAVI_AVX512 std::size_t ScanTags(const char16_t* s, std::size_t n, std::size_t from, std::uint32_t* found,
                                 std::size_t capacity, std::size_t& count) {
  const __m512i sc = Units(0x7363);  // "sc"
  const __m512i pr = Units(0x7072);  // "pr"
  count = 0;
  std::size_t i = from;
  for (; i + 35 <= n && count + 32 <= capacity; i += 32) {
    _mm_prefetch(reinterpret_cast<const char*>(s + i + kAhead), _MM_HINT_T0);
    const __mmask32 lt = Equal(Load(s + i), u'<');
    if (lt == 0) continue;
    const __m512i v1 = Load(s + i + 1);
    const __m512i v2 = Load(s + i + 2);
    const __m512i opening = LowerPairs(v1, v2);
    const __m512i closing = LowerPairs(v2, Load(s + i + 3));
    const __mmask32 opens =
        _mm512_mask_cmpeq_epi16_mask(lt, opening, sc) | _mm512_mask_cmpeq_epi16_mask(lt, opening, pr);
    const __mmask32 slash = EqualWithin(lt, v1, u'/');
    const __mmask32 closes =
        _mm512_mask_cmpeq_epi16_mask(slash, closing, sc) | _mm512_mask_cmpeq_epi16_mask(slash, closing, pr);
    for (__mmask32 hit = opens | closes; hit != 0; hit &= hit - 1)
      found[count++] = static_cast<std::uint32_t>(i + static_cast<std::size_t>(__builtin_ctz(hit)));
  }
  for (; i < n && count + 32 <= capacity; ++i)
    if (s[i] == u'<') found[count++] = static_cast<std::uint32_t>(i);
  return i;
}

}  // namespace

const TKernels kAvx512Kernels = {Squeeze, CertainChange, CloseGaps, ScanTags};

}  // namespace tavi::compression
#endif
