// The conversion's kernel sixteen code units at a time (AVX2). Built for
// every x86-64 processor and run only where cpu::Level() says AVX2; each
// function carries the target itself (with POPCNT, which every processor
// with AVX2 has).
#include "html/HTMToolsKernels.h"

#if defined(TAVI_HTM_AVX2)
#include <immintrin.h>

#define TAVI_AVX2 __attribute__((target("avx2,popcnt")))

namespace tavi::htm {
namespace {

TAVI_AVX2 inline __m256i Units(char16_t c) { return _mm256_set1_epi16(static_cast<short>(c)); }

// Where v stops: U+00A0..U+00FF (v - U+00A0 at most 0x5F, unsigned), the
// euro and trade mark signs, and the markup characters whose row is on.
template <bool kMarkup>
TAVI_AVX2 inline __m256i Stops(__m256i v, const ExactStops& markup) {
  const __m256i offset = _mm256_sub_epi16(v, Units(0xA0));
  __m256i stop = _mm256_cmpeq_epi16(_mm256_min_epu16(offset, Units(0x5F)), offset);
  stop = _mm256_or_si256(stop, _mm256_or_si256(_mm256_cmpeq_epi16(v, Units(0x20AC)), _mm256_cmpeq_epi16(v, Units(0x2122))));
  if constexpr (kMarkup) {
    const __m256i amp = _mm256_cmpeq_epi16(v, Units(markup.amp)), lt = _mm256_cmpeq_epi16(v, Units(markup.lt));
    stop = _mm256_or_si256(stop, _mm256_or_si256(_mm256_or_si256(amp, lt), _mm256_cmpeq_epi16(v, Units(markup.gt))));
  }
  return stop;
}

// Lists the stops of span[0, kSpan) in positions (which has room for four
// more) from one mask per 32 units (ListStops); returns their number.
template <bool kMarkup>
TAVI_AVX2 inline std::size_t ListSpan(const char16_t* span, std::uint16_t* positions, const ExactStops& markup) {
  std::size_t count = 0;
  for (std::size_t b = 0; b < kSpan; b += 32) {
    const __m256i low = Stops<kMarkup>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(span + b)), markup);
    const __m256i high = Stops<kMarkup>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(span + b + 16)), markup);
    // One byte per unit; the packing interleaves the halves' lanes.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8);
    count = ListStops(positions, count, b, static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes)));
  }
  return count;
}

// Lists the stops of each span, then writes the span from the list
// (WriteSpan).
template <bool kMarkup>
TAVI_AVX2 void Convert(Cursor& cursor, const char16_t* s, std::size_t n, const MarkupRule& rule, const StopUnits&) {
  const ExactStops markup(rule);
  std::uint16_t positions[kSpan + 4];
  std::size_t i = cursor.i;
  char16_t* w = cursor.w;
  char16_t* const limit = cursor.limit;
  std::size_t replaced = cursor.replaced;
  while (i + kSpan + kCopyAhead <= n) {
    const std::size_t count = ListSpan<kMarkup>(s + i, positions, markup);
    if (static_cast<std::size_t>(limit - w) < SpanRoom(count)) break;
    w = WriteSpan(w, s + i, positions, count);
    replaced += count;
    i += kSpan;
  }
  cursor.i = i;
  cursor.w = w;
  cursor.replaced = replaced;
}

template <bool kMarkup>
TAVI_AVX2 std::size_t Measure(const char16_t* s, std::size_t& i, std::size_t n, const MarkupRule& rule) {
  const ExactStops markup(rule);
  std::uint16_t positions[kSpan + 4];
  std::size_t length = 0;
  for (; i + kSpan <= n; i += kSpan) {
    const std::size_t count = ListSpan<kMarkup>(s + i, positions, markup);
    length += SpanLength(s + i, positions, count);
  }
  return length;
}

}  // namespace

const TKernels kAvx2Kernels = {Convert<false>, Convert<true>, Measure<false>, Measure<true>};

}  // namespace tavi::htm
#endif
