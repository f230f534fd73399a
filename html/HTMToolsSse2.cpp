// The conversion's kernel eight code units at a time (SSE2, which every
// x86-64 processor has).
#include "html/HTMToolsKernels.h"

#if defined(__SSE2__)
#include <immintrin.h>

namespace tavi::htm {
namespace {

// A whole vector of the source is stored at w before the kernel looks for a
// stop in it, and the stop's entity is written at once: one pass over the
// source, and no separate copy of the unchanged runs.
template <bool kMarkup>
void Convert(Cursor& cursor, const char16_t* s, std::size_t n, const MarkupRule& rule, const StopUnits& stops) {
  const __m128i top = _mm_set1_epi16(0x9F);
  const __m128i zero = _mm_setzero_si128();
  const __m128i amp = _mm_set1_epi16(static_cast<short>(stops.amp));
  const __m128i lt = _mm_set1_epi16(static_cast<short>(stops.lt));
  const __m128i gt = _mm_set1_epi16(static_cast<short>(stops.gt));
  std::size_t i = cursor.i;
  char16_t* w = cursor.w;
  char16_t* const limit = cursor.limit;
  std::size_t replaced = cursor.replaced;
  while (i + 8 <= n && static_cast<std::size_t>(limit - w) >= kVectorRoom) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
    __m128i plain = _mm_cmpeq_epi16(_mm_subs_epu16(v, top), zero);
    if constexpr (kMarkup) {
      const __m128i markup =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, amp), _mm_cmpeq_epi16(v, lt)), _mm_cmpeq_epi16(v, gt));
      plain = _mm_andnot_si128(markup, plain);
    }
    const unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xFFFFu;
    if (stop == 0) {
      i += 8;
      w += 8;
      continue;
    }
    const std::size_t run = static_cast<std::size_t>(__builtin_ctz(stop)) / 2;
    i += run;
    w = WriteStop(s[i], w + run, rule, replaced);
    ++i;
  }
  cursor.i = i;
  cursor.w = w;
  cursor.replaced = replaced;
}

}  // namespace

const TKernels kSse2Kernels = {Convert<false>, Convert<true>, nullptr, nullptr};

}  // namespace tavi::htm
#endif
