// The conversion's kernel thirty-two code units at a time (AVX-512 with word
// compression: F, BW, VL and VBMI2). Built for every x86-64 processor and run
// only where cpu::Level() says AVX-512; each function carries the target
// itself.
#include "html/HTMToolsKernels.h"

#if defined(TAVI_HTM_AVX2)
#include <immintrin.h>

#define TAVI_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt")))

namespace tavi::htm {
namespace {

TAVI_AVX512 inline __m512i Units(char16_t c) { return _mm512_set1_epi16(static_cast<short>(c)); }

// Lists the stops of span[0, kSpan) in positions (which has room for 32
// more) with one compression of their positions per 32 units; returns
// their number.
template <bool kMarkup>
TAVI_AVX512 inline std::size_t ListSpan(const char16_t* span, std::uint16_t* positions, const ExactStops& markup) {
  const __m512i first = Units(0xA0), width = Units(0x60), euro = Units(0x20AC), trade = Units(0x2122);
  const __m512i iota = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                        13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  std::size_t count = 0;
  for (std::size_t b = 0; b < kSpan; b += 32) {
    const __m512i v = _mm512_loadu_si512(span + b);
    __mmask32 stop = _mm512_cmplt_epu16_mask(_mm512_sub_epi16(v, first), width) | _mm512_cmpeq_epi16_mask(v, euro) |
                     _mm512_cmpeq_epi16_mask(v, trade);
    if constexpr (kMarkup)
      stop |= _mm512_cmpeq_epi16_mask(v, Units(markup.amp)) | _mm512_cmpeq_epi16_mask(v, Units(markup.lt)) |
              _mm512_cmpeq_epi16_mask(v, Units(markup.gt));
    const __m512i at = _mm512_add_epi16(iota, Units(static_cast<char16_t>(b)));
    _mm512_storeu_si512(positions + count, _mm512_maskz_compress_epi16(stop, at));
    count += static_cast<std::size_t>(_mm_popcnt_u32(stop));
  }
  return count;
}

// Lists the stops of each span, then writes the span from the list
// (WriteSpan).
template <bool kMarkup>
TAVI_AVX512 void Convert(Cursor& cursor, const char16_t* s, std::size_t n, const MarkupRule& rule,
                         const StopUnits&) {
  const ExactStops markup(rule);
  std::uint16_t positions[kSpan + 32];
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
TAVI_AVX512 std::size_t Measure(const char16_t* s, std::size_t& i, std::size_t n, const MarkupRule& rule) {
  const ExactStops markup(rule);
  std::uint16_t positions[kSpan + 32];
  std::size_t length = 0;
  for (; i + kSpan <= n; i += kSpan) {
    const std::size_t count = ListSpan<kMarkup>(s + i, positions, markup);
    length += SpanLength(s + i, positions, count);
  }
  return length;
}

}  // namespace

const TKernels kAvx512Kernels = {Convert<false>, Convert<true>, Measure<false>, Measure<true>};

}  // namespace tavi::htm
#endif
