#include "html/HTMTools.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "cpu/CpuFeatures.h"
#include "cpu/FreshPages.h"
#include "html/HTMToolsKernels.h"

namespace tavi {
namespace {

using namespace htm;

// The kernel of the best instruction set this processor runs (and this
// build allows: the tests build the conversion again without the upper
// sets, so that every kernel is checked).
const TKernels& ChooseKernels() {
  [[maybe_unused]] const cpu::TLevel level = cpu::Level();
#if defined(TAVI_HTM_AVX2) && !defined(TAVI_NO_AVX512) && !defined(TAVI_NO_AVX2)
  if (level >= cpu::TLevel::Avx512) return kAvx512Kernels;
#endif
#if defined(TAVI_HTM_AVX2) && !defined(TAVI_NO_AVX2)
  if (level >= cpu::TLevel::Avx2) return kAvx2Kernels;
#endif
#if defined(__SSE2__) && !defined(TAVI_NO_SSE2)
  if (level >= cpu::TLevel::Sse2) return kSse2Kernels;
#endif
  return kScalarKernels;
}

const TKernels& Kernels() {
  static const TKernels& kernels = ChooseKernels();
  return kernels;
}

std::u16string_view Lookup(char16_t c, const MarkupRule& rule) {
  if (c >= 0xA0 && c <= 0xFF) return kLatin1Entities[c - 0xA0];
  switch (c) {
    case 0x20AC: return kEuro;
    case 0x2122: return kTrade;
    case u'&': return rule.amp ? kAmp : std::u16string_view{};
    case u'<': return rule.lt ? kLt : std::u16string_view{};
    case u'>': return rule.gt ? kGt : std::u16string_view{};
    default: return {};
  }
}

// The exact length of the conversion of s[i, n): whole spans by the
// kernel's measure where it has one, the rest a unit at a time.
template <bool kMarkup>
std::size_t ConvertedLength(const char16_t* s, std::size_t i, std::size_t n, const MarkupRule& rule) {
  const StopUnits stops(rule);
  const auto measure = kMarkup ? Kernels().measureMarkup : Kernels().measure;
  std::size_t length = measure != nullptr ? measure(s, i, n, rule) : 0;
  length += n - i;
  for (; i < n; ++i) {
    if (!IsStop<kMarkup>(s[i], stops)) continue;
    if (const EntityBlock* block = BlockFor(s[i], rule)) length += block->length - 1;
  }
  return length;
}

// --- The conversion ------------------------------------------------------------------------
//
// One pass: unchanged runs are copied by the scans, entities written in
// between. The result is reserved with a quarter more than the source, room
// for a text in which one unit in twenty is replaced. Where the kernels' room
// ahead no longer fits, the rest of the length is measured exactly, once: a
// text that needs more is reallocated then, once, and one that does not ends
// in the room left, with the units taken one at a time. The string's length
// follows the writing a few thousand units ahead, so that the zeros it is
// filled with are still in the cache when they are overwritten.

class ConvertedText {
 public:
  explicit ConvertedText(std::size_t n) { Reserve(n + n / 4, 0); }

  // Makes room for the kernels' kVectorRoom units at cursor.w, which stands
  // for the source position cursor.i, or, once the end is near, for the rest
  // of the text and one entity block.
  template <bool kMarkup>
  void MakeRoom(Cursor& cursor, const char16_t* s, std::size_t n, const MarkupRule& rule) {
    const std::size_t written = cursor.w == nullptr ? 0 : static_cast<std::size_t>(cursor.w - text_.data());
    // Measured once; again only if the measure fell short, which must not
    // happen, rather than never end.
    const bool stuck = written + kEntityMax > text_.capacity();
    if ((!measured_ || stuck) && written + kVectorRoom > text_.capacity()) {
      measured_ = true;
      const std::size_t needed = written + ConvertedLength<kMarkup>(s, cursor.i, n, rule) + kEntityMax;
      if (needed > text_.capacity()) Reserve(needed, written);
    }
    text_.resize(std::min(text_.capacity(), written + kChunk));
    cursor.w = text_.data() + written;
    cursor.limit = text_.data() + text_.size();
  }

  std::u16string Finish(const Cursor& cursor) {
    text_.resize(static_cast<std::size_t>(cursor.w - text_.data()));
    // The terminator is the last unit in use.
    if (advised_ == text_.data())
      cpu::ReleaseSpareHugePages(text_.data(), (text_.size() + 1) * sizeof(char16_t),
                                 text_.capacity() * sizeof(char16_t));
    return std::move(text_);
  }

 private:
  // Gives the text a buffer of exactly size units that holds its first keep
  // units. A big result is written into pages it maps for the first time, a
  // fault for every 4 KB, which costs more than the conversion; huge pages
  // take one for every 2 MB, so they are asked for before the first unit is
  // copied.
  void Reserve(std::size_t size, std::size_t keep) {
    std::u16string larger;
    larger.reserve(size);
    advised_ = cpu::AdviseHugePages(larger.data(), larger.capacity() * sizeof(char16_t)) ? larger.data() : nullptr;
    larger.append(text_.data(), keep);
    text_.swap(larger);
  }

  static constexpr std::size_t kChunk = 8192;
  std::u16string text_;
  bool measured_ = false;
  const char16_t* advised_ = nullptr;
};

template <bool kMarkup>
std::u16string Convert(std::size_t& replaced, std::u16string_view source, const MarkupRule& rule) {
  const char16_t* const s = source.data();
  const std::size_t n = source.size();
  const StopUnits stops(rule);
  const auto kernel = kMarkup ? Kernels().convertMarkup : Kernels().convert;
  ConvertedText out(n);
  Cursor cursor;
  while (cursor.i < n) {
    if (cursor.w == nullptr || static_cast<std::size_t>(cursor.limit - cursor.w) < kVectorRoom)
      out.MakeRoom<kMarkup>(cursor, s, n, rule);
    kernel(cursor, s, n, rule, stops);
    // The tail shorter than a vector, or the last units before more room.
    const std::size_t end = std::min(n, cursor.i + 16);
    while (cursor.i < end && static_cast<std::size_t>(cursor.limit - cursor.w) >= kEntityMax) {
      const char16_t c = s[cursor.i++];
      if (IsStop<kMarkup>(c, stops)) {
        cursor.w = WriteStop(c, cursor.w, rule, cursor.replaced);
      } else {
        *cursor.w++ = c;
      }
    }
  }
  replaced = cursor.replaced;
  return out.Finish(cursor);
}

}  // namespace

std::u16string_view EntityFor(char16_t c, bool ConvertMarkup, const TCharCodeSet& MarkupChars) {
  return Lookup(c, MarkupRule(ConvertMarkup, MarkupChars));
}

std::u16string ConvertSpecialChars(std::int32_t& Count, std::u16string_view Source,
                                   bool ConvertMarkup, const TCharCodeSet& MarkupChars) {
  Count = 0;
  if (Source.empty()) return {};
  const MarkupRule rule(ConvertMarkup, MarkupChars);
  std::size_t replaced = 0;
  std::u16string result = rule.Any() ? Convert<true>(replaced, Source, rule) : Convert<false>(replaced, Source, rule);
  Count = static_cast<std::int32_t>(replaced);
  return result;
}

std::int32_t ConvertDocument(std::u16string& text) {
  TCharCodeSet markup;
  markup.set('&').set('<').set('>');
  std::int32_t count = 0;
  std::u16string converted = ConvertSpecialChars(count, text, false, markup);
  text.swap(converted);
  return count;
}

}  // namespace tavi
