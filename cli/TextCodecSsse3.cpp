// The codecs' steps for text that mixes ASCII with letters of two UTF-8
// bytes, eight units or sixteen bytes at a time (SSSE3, whose byte shuffle
// drops the bytes an ASCII unit does not need; every x86-64 processor of the
// last fifteen years has it, SSE2 alone does not). Built for every x86-64
// processor and run only where cpu::Features() says SSSE3; each function
// carries the target itself.
#include "cli/TextCodecKernels.h"

#if defined(TAVI_CODEC_SSSE3)
#include <tmmintrin.h>

namespace tavi::cli::codec {

// Encodes s[0, n) as UTF-8 to w for as long as blocks of eight units are
// all below U+0800, and returns how many units were done. w must have room
// for 16 bytes a block.
__attribute__((target("ssse3"))) std::size_t EncodeMixedSsse3(const char16_t* s, std::size_t n, char*& end) {
  // A local cursor: the bytes stored could alias the caller's pointer.
  char* w = end;
  const __m128i zero = _mm_setzero_si128();
  const __m128i notAscii = _mm_set1_epi16(-0x80);      // 0xFF80
  const __m128i notTwoBytes = _mm_set1_epi16(-0x800);  // 0xF800
  const __m128i lowSix = _mm_set1_epi16(0x3F);
  const __m128i leadTag = _mm_set1_epi16(0xC0);
  const __m128i continuationTag = _mm_set1_epi16(0x80);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(c, notTwoBytes), zero)) != 0xFFFF) break;
    // Each unit as two bytes in memory order: 110xxxxx then 10xxxxxx, or the
    // ASCII byte then a byte the shuffle drops.
    const __m128i lead = _mm_or_si128(_mm_srli_epi16(c, 6), leadTag);
    const __m128i continuation = _mm_slli_epi16(_mm_or_si128(_mm_and_si128(c, lowSix), continuationTag), 8);
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(c, notAscii), zero);
    const __m128i words = _mm_or_si128(_mm_and_si128(ascii, c), _mm_andnot_si128(ascii, _mm_or_si128(lead, continuation)));
    const unsigned two = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, zero))) & 0xFF;
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPackTable.shuffle[two].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi8(words, keep));
    w += kPackTable.length[two];
  }
  end = w;
  return i;
}

// Decodes UTF-8 from p[0, n) to w for as long as blocks of sixteen bytes
// hold only ASCII and whole, valid two-byte sequences (a lead 0xC2..0xDF
// and its continuation byte; the last lead's may be the seventeenth byte),
// and returns how many bytes were done; anything else, an error included,
// is left to the caller's exact path. Starts at a character's first byte; w
// must have room for a unit a byte.
__attribute__((target("ssse3"))) std::size_t DecodeMixedSsse3(const unsigned char* p, std::size_t n,
                                                                   char16_t*& end) {
  char16_t* w = end;
  const __m128i zero = _mm_setzero_si128();
  const __m128i lowFive = _mm_set1_epi16(0x1F);
  const __m128i lowSix = _mm_set1_epi16(0x3F);
  std::size_t i = 0;
  for (; i + 17 <= n; ) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    // As signed bytes: continuations 0x80..0xBF are below -64, leads
    // 0xC2..0xDF lie from -62 to -33.
    const __m128i leads = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-63)),
                                        _mm_cmplt_epi8(bytes, _mm_set1_epi8(-32)));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    const auto lead = static_cast<unsigned>(_mm_movemask_epi8(leads));
    const auto continuation = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(-64))));
    const auto continuationAfter = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(next, _mm_set1_epi8(-64))));
    // Every byte above ASCII a lead or a continuation, and every
    // continuation, the seventeenth byte's included, right after a lead.
    if (high != (lead | continuation) || (continuation | (continuationAfter & 0x8000) << 1) != lead << 1) break;
    // Each byte as a unit: a lead joined with the byte after it, anything
    // else as it is; the continuations' units are dropped.
    const __m128i leadsLow = _mm_unpacklo_epi8(leads, leads);
    const __m128i leadsHigh = _mm_unpackhi_epi8(leads, leads);
    const __m128i thisLow = _mm_unpacklo_epi8(bytes, zero);
    const __m128i thisHigh = _mm_unpackhi_epi8(bytes, zero);
    const __m128i joinedLow = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(thisLow, lowFive), 6),
                                           _mm_and_si128(_mm_unpacklo_epi8(next, zero), lowSix));
    const __m128i joinedHigh = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(thisHigh, lowFive), 6),
                                            _mm_and_si128(_mm_unpackhi_epi8(next, zero), lowSix));
    const __m128i low = _mm_or_si128(_mm_and_si128(leadsLow, joinedLow), _mm_andnot_si128(leadsLow, thisLow));
    const __m128i highUnits = _mm_or_si128(_mm_and_si128(leadsHigh, joinedHigh), _mm_andnot_si128(leadsHigh, thisHigh));
    const unsigned dropLow = continuation & 0xFF;
    const unsigned dropHigh = continuation >> 8;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w),
                     _mm_shuffle_epi8(low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDropTable.shuffle[dropLow].data()))));
    w += kDropTable.kept[dropLow];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w),
                     _mm_shuffle_epi8(highUnits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDropTable.shuffle[dropHigh].data()))));
    w += kDropTable.kept[dropHigh];
    // A lead in the last byte took the seventeenth with it.
    i += 16 + (lead >> 15);
  }
  end = w;
  return i;
}

const TKernels kSsse3Kernels = {WidenAsciiSse2,   NarrowAsciiSse2, NoDecodeStep,      DecodeMixedSsse3,
                                NoEncodeStep,     EncodeMixedSsse3, CountUtf8ExtraSse2};

}  // namespace tavi::cli::codec
#endif
