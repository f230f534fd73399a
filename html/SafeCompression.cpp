#include "html/SafeCompression.h"

#include <algorithm>
#include <cstring>

#include "html/HtmlSyntax.h"
#include "html/UnitSearch.h"

namespace tavi {
namespace {

// The searches, taken once: the copy runs for every word.
const html::TUnitSearch& gSearch = html::UnitSearch();

using html::IsTagSpace;
using html::IsTextSpace;
using html::TSection;
using html::TTagState;
using html::TToken;
using html::TTokenKind;

// What a whitespace run s[begin, end) of a text becomes where one blank
// stays: a line break if it holds one, else a space. A browser shows a line
// break between two East Asian characters as nothing, and a space as a
// space; one line break keeps that as it was.
struct TRunUnit {
  char16_t unit;
  bool same;  // the run is that unit alone
};

TRunUnit RunUnit(const char16_t* s, std::size_t begin, std::size_t end) {
  char16_t unit = u' ';
  for (std::size_t k = begin; k < end; ++k) {
    if (s[k] == u'\n' || s[k] == u'\r') {
      unit = u'\n';
      break;
    }
  }
  return {unit, end - begin == 1 && s[begin] == unit};
}

// Writes the compressed text from left to right into the text's own buffer:
// nothing it writes is longer than what it read, so the write position never
// passes the read position.
class TSafeWriter {
 public:
  explicit TSafeWriter(char16_t* text) : s_(text), w_(text) {}

  bool changed() const { return changed_; }
  char16_t* end() const { return w_; }

  void Copy(std::size_t begin, std::size_t end) {
    std::memmove(w_, s_ + begin, (end - begin) * sizeof(char16_t));
    w_ += end - begin;
    left_ = TLeft::Other;
  }

  // A whitespace run left at the end of a text is decided by what follows:
  // it goes before a block tag and at the end of the text, and is one blank
  // before anything else.
  void SettleRun(bool dropped) {
    if (!pending_) return;
    pending_ = false;
    if (dropped) {
      changed_ = true;
    } else {
      *w_++ = pendingRun_.unit;
      changed_ = changed_ || !pendingRun_.same;
    }
  }

  void MarkBlock(bool block) { left_ = block ? TLeft::Block : TLeft::Other; }

  void Text(std::size_t begin, std::size_t end);
  void Tag(const TToken& tag);

 private:
  enum class TLeft : std::uint8_t { Start, Block, Other };

  const char16_t* s_;
  char16_t* w_;
  bool changed_ = false;
  // What was written last, for a whitespace run that follows it.
  TLeft left_ = TLeft::Start;
  // A whitespace run at the end of the last text, not yet written.
  bool pending_ = false;
  TRunUnit pendingRun_{u' ', true};
};

void TSafeWriter::Text(std::size_t begin, std::size_t end) {
  SettleRun(false);
  const char16_t* const s = s_;
  std::size_t i = begin;
  char16_t* w = w_;
  bool changed = false;
  // The run at the start: none after the start of the text or a block tag.
  if (IsTextSpace(s[i])) {
    std::size_t j = i + 1;
    while (j < end && IsTextSpace(s[j])) ++j;
    const TRunUnit run = RunUnit(s, i, j);
    if (left_ != TLeft::Other) {
      changed = true;
    } else if (j < end) {
      *w++ = run.unit;
      changed = !run.same;
    } else {
      pending_ = true;
      pendingRun_ = run;
    }
    i = j;
  }
  while (i < end) {
    // Many units at a time where the processor has vectors.
    i = gSearch.copyPlain(s, i, end, w);
    while (i < end && !IsTextSpace(s[i])) *w++ = s[i++];
    if (i >= end) break;
    std::size_t j = i + 1;
    while (j < end && IsTextSpace(s[j])) ++j;
    // Read before the write, which may land on it.
    const TRunUnit run = RunUnit(s, i, j);
    if (j >= end) {
      pending_ = true;
      pendingRun_ = run;
      break;
    }
    changed = changed || !run.same;
    *w++ = run.unit;
    i = j;
  }
  w_ = w;
  changed_ = changed_ || changed;
  left_ = TLeft::Other;
}

void TSafeWriter::Tag(const TToken& tag) {
  const char16_t* const s = s_;
  std::memmove(w_, s + tag.begin, (tag.nameEnd - tag.begin) * sizeof(char16_t));
  w_ += tag.nameEnd - tag.begin;
  const std::size_t last = tag.end - 1;  // the ">"
  TTagState state = TTagState::BeforeName;
  std::size_t i = tag.nameEnd;
  while (i < last) {
    const char16_t c = s[i];
    if (state == TTagState::Double || state == TTagState::Single) {
      // A quoted value as it stands, up to and with its closing quote.
      const char16_t quote = state == TTagState::Double ? u'"' : u'\'';
      // The scanner found the tag's end past the closing quote; the bound
      // only keeps a disagreement from reading beyond the tag.
      std::size_t j = i;
      while (j < last && s[j] != quote) ++j;
      const std::size_t stop = std::min(j + 1, last);
      std::memmove(w_, s + i, (stop - i) * sizeof(char16_t));
      w_ += stop - i;
      i = stop;
      state = TTagState::BeforeName;
      continue;
    }
    if (IsTagSpace(c)) {
      std::size_t j = i + 1;
      while (j < last && IsTagSpace(s[j])) ++j;
      if (j == last && w_[-1] != u'/') {
        changed_ = true;
      } else {
        *w_++ = u' ';
        changed_ = changed_ || j - i != 1 || c != u' ';
      }
      state = html::NextTagState(state, u' ');
      i = j;
      continue;
    }
    *w_++ = c;
    state = html::NextTagState(state, c);
    ++i;
  }
  *w_++ = u'>';
}

TSafeStatus MissingEnd(TSection section) {
  switch (section) {
    case TSection::Script: return TSafeStatus::MissingScriptEnd;
    case TSection::Style: return TSafeStatus::MissingStyleEnd;
    case TSection::Textarea: return TSafeStatus::MissingTextareaEnd;
    default: return TSafeStatus::Unchanged;
  }
}

// Whether the text ends inside a script, style, textarea or pre section: a
// browser would take the rest of the text into the section, but an end tag
// that was never written is a fault in the page, which is left as it is and
// reported. Found by a walk over the tokens alone, before the text is
// touched.
TSafeStatus FindMissingEnd(std::u16string_view text) {
  html::THtmlScanner scanner(text);
  TToken token;
  std::size_t preDepth = 0;
  while (scanner.Next(token)) {
    if (token.kind == TTokenKind::SectionText && !token.closed) {
      const TSafeStatus missing = MissingEnd(token.element.section);
      if (missing != TSafeStatus::Unchanged) return missing;
    }
    if ((token.kind != TTokenKind::StartTag && token.kind != TTokenKind::EndTag) ||
        token.element.section != TSection::Pre) {
      continue;
    }
    if (token.kind == TTokenKind::StartTag) ++preDepth;
    if (token.kind == TTokenKind::EndTag && preDepth > 0) --preDepth;
  }
  return preDepth > 0 ? TSafeStatus::MissingPreEnd : TSafeStatus::Unchanged;
}

}  // namespace

TSafeStatus CompressSafely(std::u16string& text) {
  if (text.empty()) return TSafeStatus::Unchanged;
  const TSafeStatus missing = FindMissingEnd(text);
  if (missing != TSafeStatus::Unchanged) return missing;
  TSafeWriter writer(text.data());
  html::THtmlScanner scanner(text);
  TToken token;
  // Pre and listing sections nest; everything inside them stays as it is.
  std::size_t preDepth = 0;
  while (scanner.Next(token)) {
    const bool isTag = token.kind == TTokenKind::StartTag || token.kind == TTokenKind::EndTag;
    const bool isPre = isTag && token.element.section == TSection::Pre;
    if (preDepth > 0) {
      writer.Copy(token.begin, token.end);
      if (isPre && token.kind == TTokenKind::StartTag) ++preDepth;
      if (isPre && token.kind == TTokenKind::EndTag) --preDepth;
      if (preDepth == 0) writer.MarkBlock(true);
      continue;
    }
    switch (token.kind) {
      case TTokenKind::Text: writer.Text(token.begin, token.end); break;
      case TTokenKind::StartTag:
      case TTokenKind::EndTag:
        writer.SettleRun(token.element.block);
        writer.Tag(token);
        writer.MarkBlock(token.element.block);
        if (isPre && token.kind == TTokenKind::StartTag) preDepth = 1;
        break;
      case TTokenKind::Markup:
      case TTokenKind::SectionText:
        writer.SettleRun(false);
        writer.Copy(token.begin, token.end);
        break;
    }
  }
  writer.SettleRun(true);
  text.resize(static_cast<std::size_t>(writer.end() - text.data()));
  return writer.changed() ? TSafeStatus::Changed : TSafeStatus::Unchanged;
}

}  // namespace tavi
