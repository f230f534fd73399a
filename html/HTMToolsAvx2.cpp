// The conversion's kernel sixteen code units at a time (AVX2). Built for
// every x86-64 processor and run only where cpu::Level() says AVX2; each
// function carries the target itself.
#include "html/HTMToolsKernels.h"

#if defined(TAVI_HTM_AVX2)
#include <immintrin.h>

namespace tavi::htm {
namespace {

// As the SSE2 kernel, sixteen units at a time.
template <bool kMarkup>
__attribute__((target("avx2"))) void Convert(Cursor& cursor, const char16_t* s, std::size_t n,
                                             const MarkupRule& rule, const StopUnits& stops) {
  const __m256i top = _mm256_set1_epi16(0x9F);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i amp = _mm256_set1_epi16(static_cast<short>(stops.amp));
  const __m256i lt = _mm256_set1_epi16(static_cast<short>(stops.lt));
  const __m256i gt = _mm256_set1_epi16(static_cast<short>(stops.gt));
  std::size_t i = cursor.i;
  char16_t* w = cursor.w;
  char16_t* const limit = cursor.limit;
  std::size_t replaced = cursor.replaced;
  while (i + 16 <= n && static_cast<std::size_t>(limit - w) >= kVectorRoom) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), v);
    __m256i plain = _mm256_cmpeq_epi16(_mm256_subs_epu16(v, top), zero);
    if constexpr (kMarkup) {
      const __m256i markup = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi16(v, amp), _mm256_cmpeq_epi16(v, lt)),
                                             _mm256_cmpeq_epi16(v, gt));
      plain = _mm256_andnot_si256(markup, plain);
    }
    const unsigned stop = ~static_cast<unsigned>(_mm256_movemask_epi8(plain));
    if (stop == 0) {
      i += 16;
      w += 16;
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

const TKernels kAvx2Kernels = {Convert<false>, Convert<true>};

}  // namespace tavi::htm
#endif
