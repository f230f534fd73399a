// The codecs' wide steps, sixteen units or 32 bytes at a time (AVX2), tried
// before the SSSE3 ones. Built for every x86-64 processor and run only where
// cpu::Features() says AVX2; each function carries the target itself.
#include "cli/TextCodecKernels.h"

#if defined(TAVI_CODEC_AVX2)
#include <immintrin.h>

namespace tavi::cli::codec {
namespace {

// EncodeMixedSsse3 for blocks of sixteen units, each half of the
// vector packed on its own; also for runs of ASCII, so that a page leaves
// the loop only at a unit of U+0800 or above.
__attribute__((target("avx2"))) std::size_t EncodeWide(const char16_t* s, std::size_t n, char*& end) {
  char* w = end;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i notAscii = _mm256_set1_epi16(-0x80);
  const __m256i notTwoBytes = _mm256_set1_epi16(-0x800);
  const __m256i lowSix = _mm256_set1_epi16(0x3F);
  const __m256i leadTag = _mm256_set1_epi16(0xC0);
  const __m256i continuationTag = _mm256_set1_epi16(0x80);
  const auto row = [](unsigned mask) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPackTable.shuffle[mask].data()));
  };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    if (_mm256_testz_si256(c, notAscii)) {
      // ASCII only: each unit its byte (the pack works in halves).
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(c, c), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm256_castsi256_si128(bytes));
      w += 16;
      continue;
    }
    if (static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_and_si256(c, notTwoBytes), zero))) !=
        0xFFFFFFFFu) {
      break;
    }
    const __m256i lead = _mm256_or_si256(_mm256_srli_epi16(c, 6), leadTag);
    const __m256i continuation =
        _mm256_slli_epi16(_mm256_or_si256(_mm256_and_si256(c, lowSix), continuationTag), 8);
    const __m256i ascii = _mm256_cmpeq_epi16(_mm256_and_si256(c, notAscii), zero);
    const __m256i words = _mm256_blendv_epi8(_mm256_or_si256(lead, continuation), c, ascii);
    // Per half: units 0..7 in bits 0..7, units 8..15 in bits 16..23.
    const auto asciiMask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(ascii, zero)));
    const unsigned two0 = ~asciiMask & 0xFF;
    const unsigned two1 = ~(asciiMask >> 16) & 0xFF;
    const __m256i packed =
        _mm256_shuffle_epi8(words, _mm256_inserti128_si256(_mm256_castsi128_si256(row(two0)), row(two1), 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm256_castsi256_si128(packed));
    w += kPackTable.length[two0];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm256_extracti128_si256(packed, 1));
    w += kPackTable.length[two1];
  }
  end = w;
  return i;
}

// DecodeMixedSsse3 for blocks of 32 bytes (the last lead's
// continuation may be the 33rd), also for runs of ASCII, so that a page
// leaves the loop only at a longer sequence. The vector's two halves are widened each
// on its own, so the four groups of eight units come out as the low half of
// the first and second results, then the high half of each.
__attribute__((target("avx2"))) std::size_t DecodeWide(const unsigned char* p, std::size_t n,
                                                                 char16_t*& end) {
  char16_t* w = end;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lowFive = _mm256_set1_epi16(0x1F);
  const __m256i lowSix = _mm256_set1_epi16(0x3F);
  const auto row = [](unsigned mask) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDropTable.shuffle[mask].data()));
  };
  std::size_t i = 0;
  for (; i + 33 <= n;) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    if (_mm256_movemask_epi8(bytes) == 0) {
      // ASCII only: each byte its unit.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + 16), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
      w += 32, i += 32;
      continue;
    }
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    const __m256i leads = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-63)),
                                           _mm256_cmpgt_epi8(_mm256_set1_epi8(-32), bytes));
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
    const auto lead = static_cast<std::uint32_t>(_mm256_movemask_epi8(leads));
    const auto continuation =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(-64), bytes)));
    const auto continuationAfter =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(-64), next)));
    if (high != (lead | continuation) ||
        (std::uint64_t{continuation} | std::uint64_t{continuationAfter >> 31} << 32) != std::uint64_t{lead} << 1) {
      break;
    }
    const __m256i thisLow = _mm256_unpacklo_epi8(bytes, zero);
    const __m256i thisHigh = _mm256_unpackhi_epi8(bytes, zero);
    const __m256i joinedLow = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(thisLow, lowFive), 6),
                                              _mm256_and_si256(_mm256_unpacklo_epi8(next, zero), lowSix));
    const __m256i joinedHigh = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(thisHigh, lowFive), 6),
                                               _mm256_and_si256(_mm256_unpackhi_epi8(next, zero), lowSix));
    const __m256i low = _mm256_blendv_epi8(thisLow, joinedLow, _mm256_unpacklo_epi8(leads, leads));
    const __m256i highUnits = _mm256_blendv_epi8(thisHigh, joinedHigh, _mm256_unpackhi_epi8(leads, leads));
    const unsigned drop0 = continuation & 0xFF;
    const unsigned drop1 = (continuation >> 8) & 0xFF;
    const unsigned drop2 = (continuation >> 16) & 0xFF;
    const unsigned drop3 = continuation >> 24;
    const __m256i packedLow =
        _mm256_shuffle_epi8(low, _mm256_inserti128_si256(_mm256_castsi128_si256(row(drop0)), row(drop2), 1));
    const __m256i packedHigh =
        _mm256_shuffle_epi8(highUnits, _mm256_inserti128_si256(_mm256_castsi128_si256(row(drop1)), row(drop3), 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm256_castsi256_si128(packedLow));
    w += kDropTable.kept[drop0];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm256_castsi256_si128(packedHigh));
    w += kDropTable.kept[drop1];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm256_extracti128_si256(packedLow, 1));
    w += kDropTable.kept[drop2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm256_extracti128_si256(packedHigh, 1));
    w += kDropTable.kept[drop3];
    i += 32 + (lead >> 31);
  }
  end = w;
  return i;
}
}  // namespace

const TKernels kAvx2Kernels = {WidenAsciiSse2, NarrowAsciiSse2,  DecodeWide,        DecodeMixedSsse3,
                               EncodeWide,     EncodeMixedSsse3, CountUtf8ExtraSse2};

}  // namespace tavi::cli::codec
#endif
