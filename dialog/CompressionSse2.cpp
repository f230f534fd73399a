// The compression's kernels eight code units at a time (SSE2, which every
// x86-64 processor has).
#include "dialog/CompressionKernels.h"

#if defined(__SSE2__)
#include <immintrin.h>

#include <cstring>

namespace tavi::compression {
namespace {

// Plain units are copied eight at a time, the others handled one by one. The
// output may be the input itself (in place): a vector is stored whole only
// where the store cannot reach a unit still to be read, and before anything
// was dropped nothing needs storing at all.
TSqueezed Squeeze(const char16_t* s, std::size_t n, char16_t* out, bool inPlace) {
  TSqueezed found;
  const __m128i space = _mm_set1_epi16(u' ');
  const __m128i zero = _mm_setzero_si128();
  char16_t* w = out;
  std::size_t j = 0;
  while (j < n) {
    while (j + 9 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j + 1));
      const __m128i blank = _mm_cmpeq_epi16(_mm_subs_epu16(v, space), zero);
      const __m128i single = _mm_andnot_si128(_mm_cmpeq_epi16(next, space), _mm_cmpeq_epi16(v, space));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(single, blank)));
      if (mask == 0) {
        if (w != s + j) _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
        j += 8;
        w += 8;
        continue;
      }
      const std::size_t plain = static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
      if (!inPlace || w + 8 <= s + j + plain) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      } else if (w != s + j) {
        std::memmove(w, s + j, plain * sizeof(char16_t));
      }
      j += plain;
      w += plain;
      break;
    }
    while (j < n && IsPlain(s, j, n)) *w++ = s[j++];
    if (j >= n) break;
    SqueezeSpecial(s, j, n, w, found);
  }
  found.length = static_cast<std::size_t>(w - out);
  return found;
}

bool CertainChange(const char16_t* s, std::size_t n) {
  const __m128i space = _mm_set1_epi16(u' ');
  const __m128i zero = _mm_setzero_si128();
  std::size_t j = 0;
  for (; j + 9 <= n; j += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j + 1));
    const __m128i blank = _mm_cmpeq_epi16(_mm_subs_epu16(v, space), zero);
    const __m128i single = _mm_andnot_si128(_mm_cmpeq_epi16(next, space), _mm_cmpeq_epi16(v, space));
    if (_mm_movemask_epi8(_mm_andnot_si128(single, blank)) != 0) {
      for (std::size_t k = j; k < j + 8; ++k)
        if (!IsPlain(s, k, n)) return true;
    }
  }
  for (; j < n; ++j)
    if (!IsPlain(s, j, n)) return true;
  return false;
}

// Every unit is read before a write can reach it: the writes trail the
// reads, and a vector's store ends before the next window's first read.
void CloseGaps(char16_t* u, std::size_t n, std::size_t skip, TGapCursor& cursor, std::uint32_t* passes,
               std::size_t capacity) {
  // A copy of the cursor in registers: a vector store may alias anything,
  // so the caller's would be read again after every one.
  TGapCursor c = cursor;
  const __m128i gt = _mm_set1_epi16(u'>');
  const __m128i space = _mm_set1_epi16(u' ');
  const __m128i lt = _mm_set1_epi16(u'<');
  const __m128i letterA = _mm_set1_epi16(u'a');
  while (c.k + 10 <= n && c.count + kWindowGaps <= capacity) {
    const char16_t* at = u + c.k;
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
    const __m128i hit =
        _mm_andnot_si128(_mm_cmpeq_epi16(third, letterA),
                         _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi16(before, gt), _mm_cmpeq_epi16(here, space)),
                                       _mm_cmpeq_epi16(after, lt)));
    if (_mm_movemask_epi8(hit) == 0) {
      if (c.w != c.k) _mm_storeu_si128(reinterpret_cast<__m128i*>(u + c.w), here);
      c.w += 8;
      c.k += 8;
      continue;
    }
    for (const std::size_t end = c.k + 8; c.k < end; ++c.k) {
      if (IsGapAt(u, c.k, n)) {
        if (passes != nullptr) passes[c.count] = static_cast<std::uint32_t>(c.w + skip + 1);
        ++c.count;
      } else {
        u[c.w++] = u[c.k];
      }
    }
  }
  cursor = c;
  CloseGapsRest(u, n, skip, cursor, passes, capacity);
}

std::size_t ScanTags(const char16_t* s, std::size_t n, std::size_t from, std::uint32_t* found, std::size_t capacity,
                     std::size_t& count) {
  const __m128i lt = _mm_set1_epi16(u'<');
  const __m128i slash = _mm_set1_epi16(u'/');
  const __m128i caseBit = _mm_set1_epi16(0x20);
  const __m128i letterS = _mm_set1_epi16(u's');
  const __m128i letterP = _mm_set1_epi16(u'p');
  count = 0;
  std::size_t i = from;
  for (; i + 10 <= n && count + 32 <= capacity; i += 8) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 2));
    const __m128i l1 = _mm_or_si128(v1, caseBit);
    const __m128i l2 = _mm_or_si128(v2, caseBit);
    const __m128i opens = _mm_or_si128(_mm_cmpeq_epi16(l1, letterS), _mm_cmpeq_epi16(l1, letterP));
    const __m128i closes = _mm_and_si128(_mm_cmpeq_epi16(v1, slash),
                                         _mm_or_si128(_mm_cmpeq_epi16(l2, letterS), _mm_cmpeq_epi16(l2, letterP)));
    const __m128i hit = _mm_and_si128(_mm_cmpeq_epi16(v0, lt), _mm_or_si128(opens, closes));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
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

const TKernels kSse2Kernels = {Squeeze, CertainChange, CloseGaps, ScanTags};

}  // namespace tavi::compression
#endif
