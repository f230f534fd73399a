// tavi's codecs' inner loops ("kernels"), one set per instruction set in a
// file of its own: TextCodecScalar.cpp, TextCodecSse2.cpp,
// TextCodecSsse3.cpp and TextCodecAvx2.cpp. The codecs (TextCodec.cpp) take
// the best set this processor runs, chosen once (cpu/CpuFeatures.h). Every
// step may stop short of what it could do, at any unit: the codecs' exact
// loops go on where it stops, so every set gives the same bytes and text.
//
// Internal to the codecs: nothing outside cli/ and its tests uses it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavi::cli::codec {

struct TKernels {
  // Widens the leading ASCII bytes of p[0, n) into w and returns how many
  // there were. w must have room for n code units: blocks are stored whole,
  // so units past the returned count may be overwritten.
  std::size_t (*widenAscii)(const unsigned char* p, std::size_t n, char16_t* w);
  // Narrows the leading ASCII code units of s[0, n) into w and returns how
  // many there were. w must have room for n bytes: blocks are stored whole.
  std::size_t (*narrowAscii)(const char16_t* s, std::size_t n, char* w);
  // Decode UTF-8 from p[0, n) to end for as long as blocks hold only ASCII
  // and whole, valid two-byte sequences, and return how many bytes were
  // done (0 in a set without such a step); anything else, an error
  // included, is left to the exact path. They start at a character's first
  // byte; end must have room for a unit a byte. The wide step, where there
  // is one, is tried first.
  std::size_t (*decodeWide)(const unsigned char* p, std::size_t n, char16_t*& end);
  std::size_t (*decodeMixed)(const unsigned char* p, std::size_t n, char16_t*& end);
  // Encode s[0, n) as UTF-8 to end for as long as blocks are all below
  // U+0800, and return how many units were done (0 in a set without such a
  // step). end must have room for 16 bytes a block of eight units.
  std::size_t (*encodeWide)(const char16_t* s, std::size_t n, char*& end);
  std::size_t (*encodeMixed)(const char16_t* s, std::size_t n, char*& end);
  // For UTF-8's size: the units at or above U+0080 plus those at or above
  // U+0800 among the first done units of s[0, n), which it chooses;
  // surrogates is set when a surrogate is among them.
  std::size_t (*countUtf8Extra)(const char16_t* s, std::size_t n, std::size_t& done, bool& surrogates);
};

// The steps a set does not have.
inline std::size_t NoDecodeStep(const unsigned char*, std::size_t, char16_t*&) { return 0; }
inline std::size_t NoEncodeStep(const char16_t*, std::size_t, char*&) { return 0; }

// For each mask of the units of a block of eight that take two bytes: the
// bytes to keep of the block's sixteen (each unit's first byte, then its
// second where it has one), in order, and how many they are.
struct TPackTable {
  std::array<std::array<std::uint8_t, 16>, 256> shuffle;
  std::array<std::uint8_t, 256> length;
};

constexpr TPackTable MakePackTable() {
  TPackTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned k = 0;
    for (unsigned unit = 0; unit < 8; ++unit) {
      table.shuffle[mask][k++] = static_cast<std::uint8_t>(2 * unit);
      if (mask & (1u << unit)) table.shuffle[mask][k++] = static_cast<std::uint8_t>(2 * unit + 1);
    }
    table.length[mask] = static_cast<std::uint8_t>(k);
    for (; k < 16; ++k) table.shuffle[mask][k] = 0x80;
  }
  return table;
}

inline constexpr TPackTable kPackTable = MakePackTable();


// For each mask of the code units of a block of eight that are to be
// dropped: the bytes of the units kept, in order, and how many units they
// are.
struct TDropTable {
  std::array<std::array<std::uint8_t, 16>, 256> shuffle;
  std::array<std::uint8_t, 256> kept;
};

constexpr TDropTable MakeDropTable() {
  TDropTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned k = 0;
    for (unsigned unit = 0; unit < 8; ++unit) {
      if (mask & (1u << unit)) continue;
      table.shuffle[mask][k++] = static_cast<std::uint8_t>(2 * unit);
      table.shuffle[mask][k++] = static_cast<std::uint8_t>(2 * unit + 1);
    }
    table.kept[mask] = static_cast<std::uint8_t>(k / 2);
    for (; k < 16; ++k) table.shuffle[mask][k] = 0x80;
  }
  return table;
}

inline constexpr TDropTable kDropTable = MakeDropTable();


extern const TKernels kScalarKernels;
#if defined(__SSE2__)
extern const TKernels kSse2Kernels;
// The SSE2 steps, which the wider sets use as well.
std::size_t WidenAsciiSse2(const unsigned char* p, std::size_t n, char16_t* w);
std::size_t NarrowAsciiSse2(const char16_t* s, std::size_t n, char* w);
std::size_t CountUtf8ExtraSse2(const char16_t* s, std::size_t n, std::size_t& done, bool& surrogates);
#endif
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define TAVI_CODEC_SSSE3 1
#define TAVI_CODEC_AVX2 1
extern const TKernels kSsse3Kernels;
extern const TKernels kAvx2Kernels;
// The SSSE3 steps, which the AVX2 set takes on where its own stop short.
__attribute__((target("ssse3"))) std::size_t DecodeMixedSsse3(const unsigned char* p, std::size_t n,
                                                               char16_t*& end);
__attribute__((target("ssse3"))) std::size_t EncodeMixedSsse3(const char16_t* s, std::size_t n, char*& end);
#endif

}  // namespace tavi::cli::codec
