// The codecs' steps one unit or one word at a time, for processors without
// vectors.
#include <cstring>

#include "cli/TextCodecKernels.h"

namespace tavi::cli::codec {
namespace {

// Words of ASCII are found eight bytes at a time.
constexpr std::uint64_t kHighBytes = 0x8080808080808080ull;

std::uint64_t Load64(const void* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

std::size_t WidenAscii(const unsigned char* p, std::size_t n, char16_t* w) {
  std::size_t i = 0;
  for (; i + 8 <= n && (Load64(p + i) & kHighBytes) == 0; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) w[i + k] = p[i + k];
  }
  for (; i < n && p[i] < 0x80; ++i) w[i] = p[i];
  return i;
}

std::size_t NarrowAscii(const char16_t* s, std::size_t n, char* w) {
  std::size_t i = 0;
  for (; i < n && s[i] < 0x80; ++i) w[i] = static_cast<char>(s[i]);
  return i;
}

// Counts nothing: the exact loop counts every unit.
std::size_t CountUtf8Extra(const char16_t*, std::size_t, std::size_t& done, bool& surrogates) {
  done = 0;
  surrogates = false;
  return 0;
}

}  // namespace

const TKernels kScalarKernels = {WidenAscii, NarrowAscii, NoDecodeStep, NoDecodeStep,
                                 NoEncodeStep, NoEncodeStep, CountUtf8Extra};

}  // namespace tavi::cli::codec
