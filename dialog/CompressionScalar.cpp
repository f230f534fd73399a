// The compression's kernels one code unit at a time: for processors without
// a vector extension the engine has kernels for, and the reference the
// vector kernels must agree with.
#include "dialog/CompressionKernels.h"

namespace tavi::compression {
namespace {

TSqueezed Squeeze(const char16_t* s, std::size_t n, char16_t* out, bool) {
  TSqueezed found;
  SqueezeRest(s, 0, n, out, out, found);
  return found;
}

bool CertainChange(const char16_t* s, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j)
    if (!IsPlain(s, j, n)) return true;
  return false;
}

void CloseGaps(char16_t* u, std::size_t n, std::size_t skip, TGapCursor& c, std::uint32_t* passes,
               std::size_t capacity) {
  CloseGapsRest(u, n, skip, c, passes, capacity);
}

std::size_t ScanTags(const char16_t* s, std::size_t n, std::size_t from, std::uint32_t* found, std::size_t capacity,
                     std::size_t& count) {
  count = 0;
  std::size_t i = from;
  for (; i < n && count + 32 <= capacity; ++i)
    if (s[i] == u'<') found[count++] = static_cast<std::uint32_t>(i);
  return i;
}

}  // namespace

const TKernels kScalarKernels = {Squeeze, CertainChange, CloseGaps, ScanTags};

}  // namespace tavi::compression
