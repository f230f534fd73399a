// The codecs' steps sixteen bytes or units at a time (SSE2, which every
// x86-64 processor has).
#include "cli/TextCodecKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>
#include <bit>

namespace tavi::cli::codec {

// Stores each block's sixteen units before checking them, so units past the returned count may be
// overwritten; std::countr_zero of the sign-bit mask gives the first non-ASCII byte, e.g. a high
// byte at position 5 of the block at 16 returns 21.
std::size_t WidenAsciiSse2(const unsigned char* p, std::size_t n, char16_t* w) {
  std::size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i + 8), _mm_unpackhi_epi8(bytes, zero));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (high != 0) return i + static_cast<std::size_t>(std::countr_zero(high));
  }
  // Fewer than sixteen bytes left, or none left: done one byte at a time.
  for (; i < n && p[i] < 0x80; ++i) w[i] = p[i];
  return i;
}


// Each unit's ASCII test gives a lane of all ones or zero; _mm_packs_epi16 turns these into one
// byte a unit, so the movemask has one bit a unit and std::countr_one finds the first non-ASCII
// one, e.g. units 0 to 2 ASCII returns i + 3.
std::size_t NarrowAsciiSse2(const char16_t* s, std::size_t n, char* w) {
  std::size_t i = 0;
  const __m128i notAscii = _mm_set1_epi16(-0x80);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
    // The saturated bytes are right wherever the unit was ASCII.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), _mm_packus_epi16(a, b));
    const __m128i asciiA = _mm_cmpeq_epi16(_mm_and_si128(a, notAscii), zero);
    const __m128i asciiB = _mm_cmpeq_epi16(_mm_and_si128(b, notAscii), zero);
    const auto ascii = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(asciiA, asciiB)));
    if (ascii != 0xFFFF) return i + static_cast<std::size_t>(std::countr_one(ascii));
  }
  for (; i < n && s[i] < 0x80; ++i) w[i] = static_cast<char>(s[i]);
  return i;
}

// Only whole blocks of eight are counted, so done is a multiple of eight and the tail is left to
// the caller.
std::size_t CountUtf8ExtraSse2(const char16_t* s, std::size_t n, std::size_t& done, bool& surrogates) {
  std::size_t extra = 0;
  std::size_t i = 0;
  const __m128i notAscii = _mm_set1_epi16(-0x80);     // 0xFF80
  const __m128i notTwoBytes = _mm_set1_epi16(-0x800);  // 0xF800
  const __m128i surrogate = _mm_set1_epi16(-0x2800);   // 0xD800
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  __m128i anySurrogate = zero;
  while (i + 8 <= n) {
    // Each 16-bit lane counts down by at most 2 a block: 4096 blocks fit.
    __m128i below = zero;
    const std::size_t from = i;
    // n - n % 8 keeps the last block whole.
    const std::size_t stop = std::min(n - n % 8, i + 8 * 4096);
    for (; i < stop; i += 8) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i high = _mm_and_si128(c, notTwoBytes);
      // A true compare is -1 in its lane, so each lane counts down.
      below = _mm_add_epi16(below, _mm_cmpeq_epi16(_mm_and_si128(c, notAscii), zero));
      below = _mm_add_epi16(below, _mm_cmpeq_epi16(high, zero));
      // Masked with 0xF800, any unit from 0xD800 to 0xDFFF gives 0xD800.
      anySurrogate = _mm_or_si128(anySurrogate, _mm_cmpeq_epi16(high, surrogate));
    }
    // below holds minus the units under U+0080 plus minus those under U+0800.
    alignas(16) std::int32_t sums[4];
    // _mm_madd_epi16 with ones adds neighbouring lanes into four 32-bit sums.
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), _mm_madd_epi16(below, ones));
    const auto belowCount = static_cast<std::size_t>(-(std::int64_t{sums[0]} + sums[1] + sums[2] + sums[3]));
    // Each unit counts 2 less one for each bound it is under: ASCII 0, below U+0800 1, else 2;
    // e.g. 3 ASCII, 4 two-byte and 1 other unit: 16 - (3 + 7) = 6.
    extra += 2 * (stop - from) - belowCount;
  }
  surrogates = _mm_movemask_epi8(anySurrogate) != 0;
  done = i;
  return extra;
}

// This set has no UTF-8 decode or encode steps.
const TKernels kSse2Kernels = {WidenAsciiSse2, NarrowAsciiSse2, NoDecodeStep,  NoDecodeStep,
                               NoEncodeStep,   NoEncodeStep,    CountUtf8ExtraSse2};

}  // namespace tavi::cli::codec
#endif
