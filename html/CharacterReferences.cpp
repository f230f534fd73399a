#include "html/CharacterReferences.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>

#include "html/UnitSearch.h"

namespace tavi {
namespace {

constexpr TNamedReference kNamedReferences[] = {
#include "html/NamedReferences.inc"
};

constexpr std::size_t kLongestName =
    std::max_element(std::begin(kNamedReferences), std::end(kNamedReferences), [](const auto& a, const auto& b) {
      return a.name.size() < b.name.size();
    })->name.size();

// The names in an open-addressing hash table of row numbers plus one (0 for
// an empty slot), at most half full: a reference costs one hash and mostly
// one comparison, where a binary search over the sorted rows took eleven.
constexpr std::size_t kSlots = 8192;
static_assert(kSlots >= 2 * std::size(kNamedReferences) && (kSlots & (kSlots - 1)) == 0);

constexpr std::uint32_t NameHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

constexpr std::array<std::uint16_t, kSlots> MakeSlots() {
  std::array<std::uint16_t, kSlots> slots{};
  for (std::size_t row = 0; row < std::size(kNamedReferences); ++row) {
    std::size_t slot = NameHash(kNamedReferences[row].name) & (kSlots - 1);
    while (slots[slot] != 0) slot = (slot + 1) & (kSlots - 1);
    slots[slot] = static_cast<std::uint16_t>(row + 1);
  }
  return slots;
}

// Built by the compiler, so that no lookup waits for a first-use set-up.
constexpr std::array<std::uint16_t, kSlots> kSlotsOfNames = MakeSlots();

const TNamedReference* FindName(std::string_view name) {
  for (std::size_t slot = NameHash(name) & (kSlots - 1); kSlotsOfNames[slot] != 0; slot = (slot + 1) & (kSlots - 1)) {
    const TNamedReference& row = kNamedReferences[kSlotsOfNames[slot] - 1];
    if (row.name == name) return &row;
  }
  return nullptr;
}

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
  const TNamedReference* at = FindName(std::string_view(name.data(), length));
  if (at == nullptr) return false;
  ref = {i + 1, at->first, at->second};
  return true;
}

// Reads the reference whose "&" stands at amp.
bool ReadReference(std::u16string_view s, std::size_t amp, TReference& ref) {
  const std::size_t i = amp + 1;
  if (i < s.size() && s[i] == u'#') return ReadNumber(s, i + 1, ref);
  return ReadName(s, i, ref);
}

// The first "&" at or after from, or npos. Pages hold an "&" every few dozen
// characters at most, so the search is most of the work: eight units at a
// time where the processor has vectors.
std::size_t FindAmpersand(std::u16string_view s, std::size_t from) {
  const std::size_t at = html::UnitSearch().find(s.data(), from, s.size(), u'&');
  return at < s.size() ? at : std::u16string_view::npos;
}

// The units of a reference's name or number after its "&".
bool IsRunUnit(char16_t c) { return IsAlnum(c) || c == u'#'; }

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
  // Where the run of letters, digits and "#" at the end of out begins. A
  // character decoded behind "&" and such a run would join it into a new
  // reference ("&au&#109;l;" would become "&auml;"), which a browser shows
  // differently: such references stay.
  std::size_t runStart = 0;
  auto copy = [&](std::size_t to) {
    std::size_t j = to;
    while (j > copied && IsRunUnit(Source[j - 1])) --j;
    if (j > copied) runStart = out.size() + (j - copied);
    out.append(Source.substr(copied, to - copied));
    copied = to;
  };
  auto decoded = [&](char32_t c) {
    AppendCodePoint(out, c);
    if (c >= 0x80 || !IsRunUnit(static_cast<char16_t>(c))) runStart = out.size();
  };
  for (std::size_t amp = FindAmpersand(Source, 0); amp != std::u16string_view::npos;
       amp = FindAmpersand(Source, amp + 1)) {
    TReference ref;
    if (!ReadReference(Source, amp, ref) || IsMarkup(ref.first) || IsMarkup(ref.second)) continue;
    if (!canHold(ref.first) || (ref.second != 0 && !canHold(ref.second))) continue;
    copy(amp);
    const bool joins = ref.first < 0x80 && (IsRunUnit(static_cast<char16_t>(ref.first)) || ref.first == ';');
    if (joins && runStart > 0 && out[runStart - 1] == u'&') continue;
    decoded(ref.first);
    if (ref.second != 0) decoded(ref.second);
    copied = ref.end;
    amp = ref.end - 1;
    if (count < std::numeric_limits<std::int32_t>::max()) ++count;
  }
  copy(Source.size());
  Count = count;
  return out;
}

}  // namespace tavi
