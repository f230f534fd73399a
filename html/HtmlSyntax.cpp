#include "html/HtmlSyntax.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "html/UnitSearch.h"

namespace tavi::html {
namespace {

constexpr char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
constexpr bool IsAsciiAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Element names of up to ten letters and digits, six bits a character: the
// table is searched by one number instead of by text.
constexpr std::uint64_t NameCode(std::u16string_view name) {
  if (name.empty() || name.size() > 10) return 0;
  std::uint64_t code = 0;
  for (char16_t c : name) {
    const char16_t l = Lower(c);
    std::uint64_t digit = 0;
    if (l >= u'a' && l <= u'z') {
      digit = static_cast<std::uint64_t>(l - u'a' + 1);
    } else if (l >= u'0' && l <= u'9') {
      digit = static_cast<std::uint64_t>(l - u'0' + 27);
    } else {
      return 0;
    }
    code = code << 6 | digit;
  }
  return code;
}

struct TNamedElement {
  std::u16string_view name;
  TElementInfo info;
};

constexpr TElementInfo kBlock{true, TSection::None};

// The elements that are not phrasing content and that browsers lay out as
// blocks, table parts or list items, and the section elements. Everything
// else, unknown and custom elements included, counts as phrasing content,
// whose neighbouring whitespace is kept.
constexpr TNamedElement kElements[] = {
    {u"address", kBlock},    {u"article", kBlock},    {u"aside", kBlock},
    {u"blockquote", kBlock}, {u"body", kBlock},       {u"br", kBlock},
    {u"caption", kBlock},    {u"center", kBlock},     {u"col", kBlock},
    {u"colgroup", kBlock},   {u"dd", kBlock},         {u"details", kBlock},
    {u"dialog", kBlock},     {u"dir", kBlock},        {u"div", kBlock},
    {u"dl", kBlock},         {u"dt", kBlock},         {u"fieldset", kBlock},
    {u"figcaption", kBlock}, {u"figure", kBlock},     {u"footer", kBlock},
    {u"form", kBlock},       {u"frame", kBlock},      {u"frameset", kBlock},
    {u"h1", kBlock},         {u"h2", kBlock},         {u"h3", kBlock},
    {u"h4", kBlock},         {u"h5", kBlock},         {u"h6", kBlock},
    {u"head", kBlock},       {u"header", kBlock},     {u"hgroup", kBlock},
    {u"hr", kBlock},         {u"html", kBlock},       {u"legend", kBlock},
    {u"li", kBlock},         {u"main", kBlock},       {u"menu", kBlock},
    {u"nav", kBlock},        {u"ol", kBlock},         {u"optgroup", kBlock},
    {u"option", kBlock},     {u"p", kBlock},          {u"search", kBlock},
    {u"section", kBlock},    {u"summary", kBlock},    {u"table", kBlock},
    {u"tbody", kBlock},      {u"td", kBlock},         {u"tfoot", kBlock},
    {u"th", kBlock},         {u"thead", kBlock},      {u"tr", kBlock},
    {u"ul", kBlock},
    // Sections.
    {u"script", {false, TSection::Script}},
    {u"style", {false, TSection::Style}},
    {u"xmp", {true, TSection::RawText}},
    {u"iframe", {false, TSection::RawText}},
    {u"noembed", {false, TSection::RawText}},
    {u"noframes", {true, TSection::RawText}},
    {u"textarea", {false, TSection::Textarea}},
    {u"title", {true, TSection::Title}},
    {u"plaintext", {true, TSection::PlainText}},
    {u"pre", {true, TSection::Pre}},
    {u"listing", {true, TSection::Pre}},
};

struct TCodedElement {
  std::uint64_t code;
  TElementInfo info;
};

constexpr std::size_t kElementCount = sizeof kElements / sizeof kElements[0];

// Every tag asks for its element, twice a compression: an open-addressed
// table of 256 slots, a quarter full, finds a name in one or two probes.
constexpr std::size_t kSlots = 256;

constexpr std::size_t Slot(std::uint64_t code) {
  return static_cast<std::size_t>((code * 0x9E3779B97F4A7C15ull) >> 56);
}

constexpr std::array<TCodedElement, kSlots> kTable = [] {
  std::array<TCodedElement, kSlots> table{};
  for (const TNamedElement& element : kElements) {
    std::size_t slot = Slot(NameCode(element.name));
    while (table[slot].code != 0) slot = (slot + 1) % kSlots;
    table[slot] = {NameCode(element.name), element.info};
  }
  return table;
}();

static_assert([] {
  std::size_t filled = 0;
  for (const TNamedElement& element : kElements) {
    if (NameCode(element.name) == 0) return false;
    for (const TNamedElement& other : kElements) {
      if (&other != &element && NameCode(other.name) == NameCode(element.name)) return false;
    }
    ++filled;
  }
  return filled == kElementCount;
}(), "every element name is coded, and no two alike");

// The code units that end a name or a value in a tag, as bits, so that the
// loops over names and values ask one table instead of comparing seven
// times.
enum : std::uint8_t { kSpaceBit = 1, kSlashBit = 2, kGreaterBit = 4, kEqualsBit = 8 };

constexpr std::array<std::uint8_t, 128> kTagClass = [] {
  std::array<std::uint8_t, 128> table{};
  for (char16_t c : {u' ', u'\t', u'\n', u'\f', u'\r'}) table[c] = kSpaceBit;
  table[u'/'] = kSlashBit;
  table[u'>'] = kGreaterBit;
  table[u'='] = kEqualsBit;
  return table;
}();

inline bool InClass(char16_t c, unsigned bits) { return c < 128 && (kTagClass[c] & bits) != 0; }

// The searches, taken once: the tokenizer calls them for every tag.
const TUnitSearch& gSearch = UnitSearch();

// The first c at or after from, or n.
std::size_t Find(const char16_t* s, std::size_t from, std::size_t n, char16_t c) { return gSearch.find(s, from, n, c); }

std::size_t FindLess(const char16_t* s, std::size_t from, std::size_t n) { return Find(s, from, n, u'<'); }

// Whether s[at, n) begins with name in any letter case and then whitespace,
// "/" or ">".
bool NameFollowedByEnd(const char16_t* s, std::size_t at, std::size_t n, std::u16string_view name) {
  if (n - at <= name.size()) return false;
  for (std::size_t k = 0; k < name.size(); ++k) {
    if (Lower(s[at + k]) != name[k]) return false;
  }
  const char16_t after = s[at + name.size()];
  return IsTagSpace(after) || after == u'/' || after == u'>';
}

// The start of the script's end tag, or n. A "<!--" in a script begins an
// escaped part, in which a "<script" begins a part that a "</script" does
// not end (the tokenizer's script data states).
std::size_t ScriptEnd(const char16_t* s, std::size_t from, std::size_t n) {
  enum { kData, kEscaped, kDouble } state = kData;
  int dashes = 0;  // "-" just before, in the escaped parts
  std::size_t i = from;
  while (i < n) {
    if (state == kData) {
      i = FindLess(s, i, n);
      if (i >= n) return n;
      if (IsSectionEndTag(s, i, n, u"script")) return i;
      if (n - i >= 4 && s[i + 1] == u'!' && s[i + 2] == u'-' && s[i + 3] == u'-') {
        state = kEscaped;
        dashes = 2;
        i += 4;
      } else {
        ++i;
      }
      continue;
    }
    const char16_t c = s[i];
    if (c == u'-') {
      ++dashes;
      ++i;
      continue;
    }
    if (c == u'>' && dashes >= 2) {
      state = kData;
      dashes = 0;
      ++i;
      continue;
    }
    dashes = 0;
    if (c == u'<') {
      if (state == kEscaped) {
        if (IsSectionEndTag(s, i, n, u"script")) return i;
        if (NameFollowedByEnd(s, i + 1, n, u"script")) state = kDouble;
      } else if (i + 1 < n && s[i + 1] == u'/' && NameFollowedByEnd(s, i + 2, n, u"script")) {
        state = kEscaped;
      }
    }
    ++i;
  }
  return n;
}

}  // namespace

TElementInfo ElementInfo(std::u16string_view name) {
  const std::uint64_t code = NameCode(name);
  if (code == 0) return {};
  for (std::size_t slot = Slot(code);; slot = (slot + 1) % kSlots) {
    if (kTable[slot].code == code) return kTable[slot].info;
    if (kTable[slot].code == 0) return {};
  }
}

bool IsSectionEndTag(const char16_t* s, std::size_t at, std::size_t n, std::u16string_view name) {
  return n - at > 2 && s[at] == u'<' && s[at + 1] == u'/' && NameFollowedByEnd(s, at + 2, n, name);
}

TTagState NextTagState(TTagState state, char16_t c) {
  switch (state) {
    case TTagState::Double: return c == u'"' ? TTagState::BeforeName : state;
    case TTagState::Single: return c == u'\'' ? TTagState::BeforeName : state;
    case TTagState::Unquoted: return IsTagSpace(c) ? TTagState::BeforeName : state;
    case TTagState::BeforeValue:
      if (IsTagSpace(c)) return state;
      if (c == u'"') return TTagState::Double;
      if (c == u'\'') return TTagState::Single;
      return TTagState::Unquoted;
    case TTagState::Name:
    case TTagState::AfterName:
      if (IsTagSpace(c)) return TTagState::AfterName;
      if (c == u'/') return TTagState::SelfClosing;
      if (c == u'=') return TTagState::BeforeValue;
      return TTagState::Name;
    case TTagState::BeforeName:
    case TTagState::SelfClosing:
      // An "=" here begins an attribute name of its own.
      if (IsTagSpace(c)) return TTagState::BeforeName;
      if (c == u'/') return TTagState::SelfClosing;
      return TTagState::Name;
  }
  return state;
}

std::size_t THtmlScanner::TextEnd(std::size_t from) const {
  std::size_t i = from;
  for (;;) {
    i = FindLess(s_, i, n_);
    if (i + 1 >= n_) return n_;
    const char16_t c = s_[i + 1];
    // "</" at the very end is text too.
    if (IsAsciiAlpha(c) || c == u'!' || c == u'?' || (c == u'/' && i + 2 < n_)) return i;
    ++i;
  }
}

// The tag states of NextTagState, each as a loop of its own: the loop's top
// stands for before an attribute name (also after a quoted value and after
// "/", which go on as it does), and quoted values are searched for their
// closing quote at once.
std::size_t THtmlScanner::TagEnd(std::size_t from) const {
  const char16_t* const s = s_;
  const std::size_t n = n_;
  auto skipSpace = [&](std::size_t i) {
    while (i < n && InClass(s[i], kSpaceBit)) ++i;
    return i;
  };
  std::size_t i = from;
  for (;;) {
    i = skipSpace(i);
    if (i >= n) return kCutOff;
    if (s[i] == u'>') return i + 1;
    if (s[i] == u'/') {
      ++i;
      continue;
    }
    // An attribute name; its first character may be "=".
    ++i;
    while (i < n && !InClass(s[i], kSpaceBit | kSlashBit | kGreaterBit | kEqualsBit)) ++i;
    i = skipSpace(i);
    if (i >= n) return kCutOff;
    if (s[i] != u'=') continue;
    i = skipSpace(i + 1);
    if (i >= n) return kCutOff;
    const char16_t c = s[i];
    if (c == u'"' || c == u'\'') {
      i = Find(s, i + 1, n, c);
      if (i >= n) return kCutOff;
      ++i;
      continue;
    }
    if (c == u'>') return i + 1;
    while (i < n && !InClass(s[i], kSpaceBit | kGreaterBit)) ++i;
  }
}

std::size_t THtmlScanner::CommentEnd(std::size_t from, bool& closed) const {
  // "<!-->" and "<!--->" end at once.
  if (from < n_ && s_[from] == u'>') return from + 1;
  if (from + 1 < n_ && s_[from] == u'-' && s_[from + 1] == u'>') return from + 2;
  for (std::size_t i = from; i + 2 < n_; ++i) {
    i = Find(s_, i, n_, u'-');
    if (i + 2 >= n_) break;
    if (s_[i + 1] != u'-') continue;
    if (s_[i + 2] == u'>') return i + 3;
    if (i + 3 < n_ && s_[i + 2] == u'!' && s_[i + 3] == u'>') return i + 4;
  }
  closed = false;
  return n_;
}

std::size_t THtmlScanner::SectionEnd(std::size_t from, std::u16string_view name, TSection section) const {
  if (section == TSection::PlainText) return n_;
  if (section == TSection::Script) return ScriptEnd(s_, from, n_);
  for (std::size_t i = from;; ++i) {
    i = FindLess(s_, i, n_);
    if (i >= n_ || IsSectionEndTag(s_, i, n_, name)) return i;
  }
}

bool THtmlScanner::Next(TToken& token) {
  token = {};
  token.begin = pos_;
  if (pending_ != TSection::None) {
    // The content of a section follows its start tag, also when it is empty.
    const TSection section = pending_;
    pending_ = TSection::None;
    const std::size_t end = SectionEnd(pos_, std::u16string_view(pendingName_, pendingLength_), section);
    token.kind = TTokenKind::SectionText;
    token.end = end;
    token.element = {false, section};
    token.closed = end < n_ || section == TSection::PlainText;
    pos_ = end;
    return true;
  }
  if (pos_ >= n_) return false;
  const std::size_t i = pos_;
  const std::size_t end = TextEnd(i);
  if (end > i) {
    token.kind = TTokenKind::Text;
    token.end = pos_ = end;
    return true;
  }
  // Markup: TextEnd has made sure that a character follows the "<".
  const char16_t c = s_[i + 1];
  if (IsAsciiAlpha(c) || (c == u'/' && IsAsciiAlpha(s_[i + 2]))) {
    const bool start = c != u'/';
    const std::size_t nameBegin = start ? i + 1 : i + 2;
    std::size_t nameEnd = nameBegin;
    while (nameEnd < n_ && !InClass(s_[nameEnd], kSpaceBit | kSlashBit | kGreaterBit)) ++nameEnd;
    token.end = TagEnd(nameEnd);
    token.nameEnd = nameEnd;
    if (token.end == kCutOff) {
      // Cut off by the end of the text: a browser drops it.
      token.kind = TTokenKind::Markup;
      token.end = n_;
      token.closed = false;
    } else {
      token.kind = start ? TTokenKind::StartTag : TTokenKind::EndTag;
      const std::u16string_view name(s_ + nameBegin, nameEnd - nameBegin);
      token.element = ElementInfo(name);
      if (start && token.element.section != TSection::None && token.element.section != TSection::Pre) {
        pending_ = token.element.section;
        // Known section names have at most ten letters.
        pendingLength_ = name.size();
        for (std::size_t k = 0; k < name.size(); ++k) pendingName_[k] = Lower(name[k]);
      }
    }
  } else {
    token.kind = TTokenKind::Markup;
    if (c == u'!' && n_ - i >= 4 && s_[i + 2] == u'-' && s_[i + 3] == u'-') {
      token.end = CommentEnd(i + 4, token.closed);
    } else if (c == u'/' && s_[i + 2] == u'>') {
      token.end = i + 3;
    } else {
      // A declaration, a processing instruction or a bogus comment: up to ">".
      token.end = Find(s_, i + 2, n_, u'>');
      if (token.end < n_) {
        ++token.end;
      } else {
        token.closed = false;
      }
    }
  }
  pos_ = token.end;
  return true;
}

}  // namespace tavi::html
