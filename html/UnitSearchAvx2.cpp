// The searches sixteen code units at a time (AVX2). Built for every x86-64
// processor and run only where cpu::Level() says AVX2; each function
// carries the target itself.
#include "html/UnitSearchKernels.h"

#if defined(TAVI_SEARCH_AVX2)
#include <immintrin.h>

namespace tavi::html::search {
namespace {

__attribute__((target("avx2"))) std::size_t FindUnit(const char16_t* s, std::size_t i, std::size_t n, char16_t c) {
  const __m256i wanted = _mm256_set1_epi16(static_cast<short>(c));
  for (; i + 16 <= n; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, wanted)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
  }
  // Searches are often short: eight more at a time before the last few.
  if (i + 8 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm256_castsi256_si128(wanted))));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
    i += 8;
  }
  return FindUnitRest(s, i, n, c);
}

// As the SSE2 kernel, sixteen units at a time.
__attribute__((target("avx2"))) std::size_t CopyPlain(const char16_t* s, std::size_t i, std::size_t end,
                                                       char16_t*& w) {
  const __m256i top = _mm256_set1_epi16(u' ');
  const __m256i zero = _mm256_setzero_si256();
  char16_t* out = w;
  while (i + 17 <= end) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
    const __m256i blank = _mm256_cmpeq_epi16(_mm256_subs_epu16(v, top), zero);
    const __m256i nextBlank = _mm256_cmpeq_epi16(_mm256_subs_epu16(next, top), zero);
    const __m256i single = _mm256_andnot_si256(nextBlank, _mm256_cmpeq_epi16(v, top));
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_andnot_si256(single, blank)));
    const auto behind = static_cast<std::size_t>((s + i) - out);
    if (mask != 0 && behind != 0 && behind < 16) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    if (mask != 0) {
      const std::size_t plain = static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
      w = out + plain;
      return i + plain;
    }
    i += 16;
    out += 16;
  }
  w = out;
  return CopyPlainRest(s, i, end, w);
}

}  // namespace

const TKernels kAvx2Kernels = {FindUnit, CopyPlain};

}  // namespace tavi::html::search
#endif
