#include "html/CharacterReferences.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tavi {
namespace {

constexpr TNamedReference kNamedReferences[] = {
#include "html/NamedReferences.inc"
};

constexpr std::size_t kLongestName =
    std::max_element(std::begin(kNamedReferences), std::end(kNamedReferences), [](const auto& a, const auto& b) {
      return a.name.size() < b.name.size();
    })->name.size();

bool IsMarkup(char32_t c) { return c == '&' || c == '<' || c == '>' || c == '"' || c == '\''; }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int HexValue(char16_t c) {
  if (IsDigit(c)) return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool IsAlnum(char16_t c) { return IsDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The numbers a browser shows as themselves: the standard makes every other
// one a parse error and shows U+FFFD, a windows-1252 character or a control
// character that a literal one would not give (a CR becomes a line feed).
bool IsDecodableNumber(char32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0C;
  if (c >= 0x7F && c <= 0x9F) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  if ((c & 0xFFFE) == 0xFFFE) return false;
  return c <= 0x10FFFF;
}

struct TReference {
  std::size_t end = 0;  // index past the ";"
  char32_t first = 0;
  char32_t second = 0;
};

// Reads a numeric reference whose digits start at i; its value saturates
// past U+10FFFF, so any number of digits is read in one pass.
bool ReadNumber(std::u16string_view s, std::size_t i, TReference& ref) {
  const bool hex = i < s.size() && (s[i] == u'x' || s[i] == u'X');
  if (hex) ++i;
  const std::size_t start = i;
  char32_t value = 0;
  for (; i < s.size(); ++i) {
    const int digit = hex ? HexValue(s[i]) : (IsDigit(s[i]) ? s[i] - u'0' : -1);
    if (digit < 0) break;
    value = std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(digit), 0x110000);
  }
  if (i == start || i >= s.size() || s[i] != u';' || !IsDecodableNumber(value)) return false;
  ref = {i + 1, value, 0};
  return true;
}

bool ReadName(std::u16string_view s, std::size_t i, TReference& ref) {
  std::array<char, kLongestName> name{};
  std::size_t length = 0;
  for (; i < s.size() && IsAlnum(s[i]); ++i) {
    if (length == kLongestName) return false;
    name[length++] = static_cast<char>(s[i]);
  }
  if (length == 0 || i >= s.size() || s[i] != u';') return false;
  const std::string_view key(name.data(), length);
  const auto* at = std::lower_bound(std::begin(kNamedReferences), std::end(kNamedReferences), key,
                                    [](const TNamedReference& row, std::string_view k) { return row.name < k; });
  if (at == std::end(kNamedReferences) || at->name != key) return false;
  ref = {i + 1, at->first, at->second};
  return true;
}

// Reads the reference whose "&" stands at amp.
bool ReadReference(std::u16string_view s, std::size_t amp, TReference& ref) {
  const std::size_t i = amp + 1;
  if (i < s.size() && s[i] == u'#') return ReadNumber(s, i + 1, ref);
  return ReadName(s, i, ref);
}

void AppendCodePoint(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace

std::span<const TNamedReference> NamedReferences() { return kNamedReferences; }

std::u16string DecodeReferences(std::int32_t& Count, std::u16string_view Source, const TCanHold& canHold) {
  Count = 0;
  std::u16string out;
  // A reference is never shorter than its character: the result fits.
  out.reserve(Source.size());
  std::int32_t count = 0;
  std::size_t copied = 0;
  for (std::size_t amp = Source.find(u'&'); amp != std::u16string_view::npos; amp = Source.find(u'&', amp + 1)) {
    TReference ref;
    if (!ReadReference(Source, amp, ref) || IsMarkup(ref.first) || IsMarkup(ref.second)) continue;
    if (!canHold(ref.first) || (ref.second != 0 && !canHold(ref.second))) continue;
    out.append(Source.substr(copied, amp - copied));
    AppendCodePoint(out, ref.first);
    if (ref.second != 0) AppendCodePoint(out, ref.second);
    copied = ref.end;
    amp = ref.end - 1;
    if (count < std::numeric_limits<std::int32_t>::max()) ++count;
  }
  out.append(Source.substr(copied));
  Count = count;
  return out;
}

}  // namespace tavi
