// The compression's kernels sixteen code units at a time (AVX2). Built for
// every x86-64 processor and run only where cpu::Level() says AVX2; each
// function carries the target itself, so nothing of it reaches code that
// runs elsewhere.
#include "dialog/CompressionKernels.h"

#if defined(TAVI_COMPRESSION_AVX2)
#include <immintrin.h>

#include <cstring>

#define TAVI_AVX2 __attribute__((target("avx2")))

namespace tavi::compression {
namespace {

// Plain units are copied sixteen at a time, the others handled one by one;
// in place as the SSE2 kernel does it.
TAVI_AVX2 TSqueezed Squeeze(const char16_t* s, std::size_t n, char16_t* out, bool inPlace) {
  TSqueezed found;
  const __m256i space = _mm256_set1_epi16(u' ');
  const __m256i zero = _mm256_setzero_si256();
  char16_t* w = out;
  std::size_t j = 0;
  while (j < n) {
    while (j + 17 <= n) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + j));
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + j + 1));
      const __m256i blank = _mm256_cmpeq_epi16(_mm256_subs_epu16(v, space), zero);
      const __m256i single = _mm256_andnot_si256(_mm256_cmpeq_epi16(next, space), _mm256_cmpeq_epi16(v, space));
      const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_andnot_si256(single, blank)));
      if (mask == 0) {
        if (w != s + j) _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), v);
        j += 16;
        w += 16;
        continue;
      }
      const std::size_t plain = static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
      if (!inPlace || w + 16 <= s + j + plain) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), v);
      } else if (w != s + j) {
        std::memmove(w, s + j, plain * sizeof(char16_t));
      }
      j += plain;
      w += plain;
      goto found_special;
    }
    while (j < n && IsPlain(s, j, n)) *w++ = s[j++];
    if (j >= n) break;
  found_special:
    SqueezeSpecial(s, j, n, w, found);
  }
  found.length = static_cast<std::size_t>(w - out);
  return found;
}

TAVI_AVX2 bool CertainChange(const char16_t* s, std::size_t n) {
  const __m256i space = _mm256_set1_epi16(u' ');
  const __m256i zero = _mm256_setzero_si256();
  std::size_t j = 0;
  for (; j + 17 <= n; j += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + j));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + j + 1));
    const __m256i blank = _mm256_cmpeq_epi16(_mm256_subs_epu16(v, space), zero);
    const __m256i single = _mm256_andnot_si256(_mm256_cmpeq_epi16(next, space), _mm256_cmpeq_epi16(v, space));
    if (!_mm256_testz_si256(_mm256_andnot_si256(single, blank), _mm256_andnot_si256(single, blank))) {
      for (std::size_t k = j; k < j + 16; ++k)
        if (!IsPlain(s, k, n)) return true;
    }
  }
  for (; j < n; ++j)
    if (!IsPlain(s, j, n)) return true;
  return false;
}

// Byte shuffles that close the gaps of eight units: for a mask of gap lanes,
// the kept lanes in order, and in the last lane that lane itself. The last
// lane keeps the unit that the next window reads as its "before" when
// nothing has moved yet.
struct TCloseShuffles {
  alignas(16) unsigned char bytes[256][16];
};

constexpr TCloseShuffles MakeCloseShuffles() {
  TCloseShuffles table{};
  for (int mask = 0; mask < 256; ++mask) {
    int out = 0;
    for (int lane = 0; lane < 8; ++lane) {
      if ((mask >> lane) & 1) continue;
      table.bytes[mask][2 * out] = static_cast<unsigned char>(2 * lane);
      table.bytes[mask][2 * out + 1] = static_cast<unsigned char>(2 * lane + 1);
      ++out;
    }
    for (; out < 8; ++out) {
      table.bytes[mask][2 * out] = 14;
      table.bytes[mask][2 * out + 1] = 15;
    }
  }
  return table;
}

constexpr TCloseShuffles kCloseShuffles = MakeCloseShuffles();

// Closes the gaps of eight units already loaded (here) whose gap lanes are
// mask, storing the kept ones at u[w]; records the passes of the gaps.
TAVI_AVX2 inline void CloseEight(char16_t* u, __m128i here, unsigned mask, std::size_t skip, TGapCursor& c,
                                 std::uint32_t* passes) {
  const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kCloseShuffles.bytes[mask]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(u + c.w), _mm_shuffle_epi8(here, shuffle));
  std::size_t closed = 0;
  while (mask != 0) {
    const auto lane = static_cast<std::size_t>(__builtin_ctz(mask));
    if (passes != nullptr) passes[c.count] = static_cast<std::uint32_t>(c.w + lane - closed + skip + 1);
    ++c.count;
    ++closed;
    mask &= mask - 1;
  }
  c.w += 8 - closed;
}

TAVI_AVX2 void CloseGaps(char16_t* u, std::size_t n, std::size_t skip, TGapCursor& cursor, std::uint32_t* passes,
                         std::size_t capacity) {
  // A copy of the cursor in registers: a vector store may alias anything,
  // so the caller's would be read again after every one.
  TGapCursor c = cursor;
  const __m256i gt = _mm256_set1_epi16(u'>');
  const __m256i space = _mm256_set1_epi16(u' ');
  const __m256i lt = _mm256_set1_epi16(u'<');
  const __m256i letterA = _mm256_set1_epi16(u'a');
  const __m128i zero = _mm_setzero_si128();
  while (c.k + 18 <= n && c.count + kWindowGaps <= capacity) {
    const char16_t* at = u + c.k;
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1));
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2));
    const __m256i hit = _mm256_andnot_si256(
        _mm256_cmpeq_epi16(third, letterA),
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi16(before, gt), _mm256_cmpeq_epi16(here, space)),
                         _mm256_cmpeq_epi16(after, lt)));
    if (_mm256_testz_si256(hit, hit)) {
      if (c.w != c.k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + c.w), here);
      c.w += 16;
      c.k += 16;
      continue;
    }
    const auto low = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(_mm256_castsi256_si128(hit), zero)));
    const auto high =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(_mm256_extracti128_si256(hit, 1), zero)));
    CloseEight(u, _mm256_castsi256_si128(here), low, skip, c, passes);
    CloseEight(u, _mm256_extracti128_si256(here, 1), high, skip, c, passes);
    c.k += 16;
  }
  cursor = c;
  CloseGapsRest(u, n, skip, cursor, passes, capacity);
}

// Two units in one lane, the first in the high byte, the second in the low
// one, in lower case as far as ASCII letters go: "sc" for "Sc" or "SC". A
// unit above U+00FF can make a pair look like a letter pair, which only adds
// a position that the run then looks at closely.
TAVI_AVX2 inline __m256i LowerPairs(__m256i first, __m256i second) {
  const __m256i pair = _mm256_or_si256(_mm256_slli_epi16(first, 8), _mm256_and_si256(second, _mm256_set1_epi16(0xFF)));
  return _mm256_or_si256(pair, _mm256_set1_epi16(0x2020));
}

// Only a "<" before "sc" or "pr", or before "/" and one of them, is written:
// the other "<" of a page ("<p>", "<span", "</p>") never reach the run's
// closer look.
TAVI_AVX2 std::size_t ScanTags(const char16_t* s, std::size_t n, std::size_t from, std::uint32_t* found,
                               std::size_t capacity, std::size_t& count) {
  const __m256i lt = _mm256_set1_epi16(u'<');
  const __m256i slash = _mm256_set1_epi16(u'/');
  const __m256i sc = _mm256_set1_epi16(0x7363);  // "sc"
  const __m256i pr = _mm256_set1_epi16(0x7072);  // "pr"
  count = 0;
  std::size_t i = from;
  for (; i + 19 <= n && count + 32 <= capacity; i += 16) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i isLt = _mm256_cmpeq_epi16(v0, lt);
    if (_mm256_testz_si256(isLt, isLt)) continue;
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 2));
    const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 3));
    const __m256i opening = LowerPairs(v1, v2);
    const __m256i closing = LowerPairs(v2, v3);
    const __m256i opens = _mm256_or_si256(_mm256_cmpeq_epi16(opening, sc), _mm256_cmpeq_epi16(opening, pr));
    const __m256i closes = _mm256_and_si256(
        _mm256_cmpeq_epi16(v1, slash), _mm256_or_si256(_mm256_cmpeq_epi16(closing, sc), _mm256_cmpeq_epi16(closing, pr)));
    const __m256i hit = _mm256_and_si256(isLt, _mm256_or_si256(opens, closes));
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(hit));
    while (mask != 0) {
      found[count++] = static_cast<std::uint32_t>(i + static_cast<std::size_t>(__builtin_ctz(mask)) / 2);
      mask &= mask - 1;
      mask &= mask - 1;
    }
  }
  for (; i < n && count + 32 <= capacity; ++i)
    if (s[i] == u'<') found[count++] = static_cast<std::uint32_t>(i);
  return i;
}

}  // namespace

const TKernels kAvx2Kernels = {Squeeze, CertainChange, CloseGaps, ScanTags};

}  // namespace tavi::compression
#endif
