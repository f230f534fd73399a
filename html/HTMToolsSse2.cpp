// The conversion's kernel eight code units at a time (SSE2, which every
// x86-64 processor has), on spans as the AVX2 kernel.
#include "html/HTMToolsKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace tavi::htm {
namespace {

inline __m128i Units(char16_t c) { return _mm_set1_epi16(static_cast<short>(c)); }

// Where v stops: U+00A0..U+00FF (v - U+00A0 below 0x60, unsigned, which
// SSE2 compares signed with the top bit flipped), the euro and trade mark
// signs, and the markup characters whose row is on.
template <bool kMarkup>
inline __m128i Stops(__m128i v, const ExactStops& markup) {
  const __m128i flipped = _mm_xor_si128(_mm_sub_epi16(v, Units(0xA0)), Units(0x8000));
  __m128i stop = _mm_cmplt_epi16(flipped, Units(0x8060));
  stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi16(v, Units(0x20AC)), _mm_cmpeq_epi16(v, Units(0x2122))));
  if constexpr (kMarkup) {
    const __m128i amp = _mm_cmpeq_epi16(v, Units(markup.amp)), lt = _mm_cmpeq_epi16(v, Units(markup.lt));
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_or_si128(amp, lt), _mm_cmpeq_epi16(v, Units(markup.gt))));
  }
  return stop;
}

// The stops of 16 units as a bit per unit.
template <bool kMarkup>
inline std::uint32_t StopBits(const char16_t* units, const ExactStops& markup) {
  const __m128i low = Stops<kMarkup>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(units)), markup);
  const __m128i high = Stops<kMarkup>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8)), markup);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}

// Lists the stops of span[0, kSpan) in positions (which has room for four
// more) from one mask per 32 units (ListStops); returns their number.
template <bool kMarkup>
inline std::size_t ListSpan(const char16_t* span, std::uint16_t* positions, const ExactStops& markup) {
  std::size_t count = 0;
  for (std::size_t b = 0; b < kSpan; b += 32) {
    const std::uint32_t mask = StopBits<kMarkup>(span + b, markup) | StopBits<kMarkup>(span + b + 16, markup) << 16;
    count = ListStops(positions, count, b, mask);
  }
  return count;
}

// Lists the stops of each span, then writes the span from the list
// (WriteSpan).
template <bool kMarkup>
void Convert(Cursor& cursor, const char16_t* s, std::size_t n, const MarkupRule& rule, const StopUnits&) {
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
std::size_t Measure(const char16_t* s, std::size_t& i, std::size_t n, const MarkupRule& rule) {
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

const TKernels kSse2Kernels = {Convert<false>, Convert<true>, Measure<false>, Measure<true>};

}  // namespace tavi::htm
#endif
