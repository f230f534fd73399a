// The conversion's kernel one code unit at a time: for processors without a
// vector extension the engine has kernels for, and the reference the vector
// kernels must agree with.
#include "html/HTMToolsKernels.h"

namespace tavi::htm {
namespace {

template <bool kMarkup>
void Convert(Cursor& cursor, const char16_t* s, std::size_t n, const MarkupRule& rule, const StopUnits& stops) {
  std::size_t i = cursor.i;
  char16_t* w = cursor.w;
  char16_t* const limit = cursor.limit;
  std::size_t replaced = cursor.replaced;
  for (; i < n && static_cast<std::size_t>(limit - w) >= kVectorRoom; ++i) {
    const char16_t c = s[i];
    if (IsStop<kMarkup>(c, stops)) {
      w = WriteStop(c, w, rule, replaced);
    } else {
      *w++ = c;
    }
  }
  cursor.i = i;
  cursor.w = w;
  cursor.replaced = replaced;
}

}  // namespace

const TKernels kScalarKernels = {Convert<false>, Convert<true>, nullptr, nullptr};

}  // namespace tavi::htm
