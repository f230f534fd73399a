// A slow model of the safe compression for the tests: the HTML tokenizer's
// states written out one by one as the WHATWG standard lists them, a list of
// tokens, and then the whitespace rules applied run by run. It shares only
// the element table (ElementInfo) with the engine.
#pragma once

#include <string>
#include <vector>

#include "html/HtmlSyntax.h"
#include "html/SafeCompression.h"

namespace tavi::model {

using html::IsTagSpace;
using html::IsTextSpace;
using html::TElementInfo;
using html::TSection;

// One token of the model: a run of text, a start or end tag, an Other piece (comment, declaration,
// "<?", bogus or cut-off markup) that is copied as it stands, or a Section, the raw content after
// a start tag whose element has a section other than None and Pre.
struct TModelToken {
  enum Kind { Text, StartTag, EndTag, Other, Section } kind = Text;
  std::u16string text;
  TElementInfo element;
  // Counts the "<" and, for end tags, the "/", so text.substr(0, nameLength) is the part copied
  // unchanged; for "</Div" it is 5.
  std::size_t nameLength = 0;      // tags: "<name" or "</name"
  // One entry per code unit of text, the name part included, so it is indexed with the same
  // positions as text; an opening quote is false, while the closing quote and all units between
  // are true.
  std::vector<bool> quoted;        // tags: code units inside a quoted value
  // False for an Other piece or Section that ran to the end of the input without its end;
  // plaintext content counts as closed.
  bool closed = true;
};

// Only ASCII letters change; every other unit, such as 'Ä', passes through as it is.
inline char16_t ModelLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
inline bool ModelAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

inline std::u16string ModelLowerText(std::u16string_view text) {
  std::u16string lower(text);
  for (char16_t& c : lower) c = ModelLower(c);
  return lower;
}

// "</name" then whitespace, "/" or ">" at i.
inline bool ModelEndTagAt(std::u16string_view s, std::size_t i, std::u16string_view name) {
  // The first check also demands a unit after the name, so "</script" at the very end of s is no
  // end tag; name must be passed in lower case, because only the text side is lowered.
  if (i + 2 + name.size() >= s.size() || s[i] != u'<' || s[i + 1] != u'/') return false;
  if (ModelLowerText(s.substr(i + 2, name.size())) != name) return false;
  const char16_t after = s[i + 2 + name.size()];
  return IsTagSpace(after) || after == u'/' || after == u'>';
}

// The script data states, one code unit at a time; the position of the end
// tag's "<", or the text's length.
inline std::size_t ModelScriptEnd(std::u16string_view s, std::size_t from) {
  // EscapeStart and EscapeStartDash stand for "<!" and "<!-"; EscapeStartDash goes straight to
  // EscapedDashDash, so "<!-->" is back in Data at its ">".
  enum State {
    Data, DataLt, EscapeStart, EscapeStartDash, Escaped, EscapedDash, EscapedDashDash, EscapedLt,
    DoubleEscaped, DoubleEscapedDash, DoubleEscapedDashDash, DoubleEscapedLt
  } state = Data;
  for (std::size_t i = from; i < s.size(); ++i) {
    const char16_t c = s[i];
    // True when the ASCII letters starting at "at" spell "script" in any case and are followed by
    // whitespace, "/" or ">"; it decides both where a double escape starts and where it ends.
    auto name = [&](std::size_t at) {
      std::size_t e = at;
      while (e < s.size() && ModelAlpha(s[e])) ++e;
      const bool ends = e < s.size() && (IsTagSpace(s[e]) || s[e] == u'/' || s[e] == u'>');
      return ends && ModelLowerText(s.substr(at, e - at)) == u"script";
    };
    switch (state) {
      case Data: if (c == u'<') state = DataLt; break;
      case DataLt:
        // Only "</script" followed by whitespace, "/" or ">" ends the script; any other unit after
        // "<" falls back to Data, and --i makes the loop read that unit again in Data.
        if (c == u'/' && ModelEndTagAt(s, i - 1, u"script")) return i - 1;
        if (c == u'!') { state = EscapeStart; break; }
        state = Data; --i; break;
      case EscapeStart: if (c == u'-') { state = EscapeStartDash; } else { state = Data; --i; } break;
      case EscapeStartDash: if (c == u'-') { state = EscapedDashDash; } else { state = Data; --i; } break;
      case Escaped:
        if (c == u'-') state = EscapedDash; else if (c == u'<') state = EscapedLt;
        break;
      case EscapedDash:
        if (c == u'-') state = EscapedDashDash; else if (c == u'<') state = EscapedLt; else state = Escaped;
        break;
      case EscapedDashDash:
        if (c == u'-') break;
        if (c == u'<') state = EscapedLt; else if (c == u'>') state = Data; else state = Escaped;
        break;
      case EscapedLt:
        // Inside an escape an end tag still ends the script: "<script><!-- </script> -->" ends at
        // the inner "</script>". A "<script" here instead enters the double-escaped states, where
        // no end tag counts.
        if (c == u'/' && ModelEndTagAt(s, i - 1, u"script")) return i - 1;
        if (ModelAlpha(c) && name(i)) { state = DoubleEscaped; break; }
        state = Escaped; --i; break;
      case DoubleEscaped:
        if (c == u'-') state = DoubleEscapedDash; else if (c == u'<') state = DoubleEscapedLt;
        break;
      case DoubleEscapedDash:
        if (c == u'-') state = DoubleEscapedDashDash; else if (c == u'<') state = DoubleEscapedLt; else state = DoubleEscaped;
        break;
      case DoubleEscapedDashDash:
        if (c == u'-') break;
        if (c == u'<') state = DoubleEscapedLt; else if (c == u'>') state = Data; else state = DoubleEscaped;
        break;
      case DoubleEscapedLt:
        // Trace "<!-- <script>  </script> --></script>": "<script" enters DoubleEscaped, this
        // "</script" leads back to Escaped, "-->" returns to Data, and only the last "</script>"
        // ends the script.
        if (c == u'/' && name(i + 1)) { state = Escaped; break; }
        state = DoubleEscaped; --i; break;
    }
  }
  // No end tag was found: the content runs to the end of the text, and the caller marks the
  // section unclosed.
  return s.size();
}

// Cuts s into tokens.
inline std::vector<TModelToken> ModelTokens(std::u16string_view s) {
  std::vector<TModelToken> tokens;
  const std::size_t n = s.size();
  // Reads past the end give 0xFFFF, which equals none of the units tested, so the look-ahead needs
  // no bounds checks.
  auto at = [&](std::size_t i) -> char16_t { return i < n ? s[i] : char16_t{0xFFFF}; };
  // Adjacent text units join into one Text token, so each whitespace run lies within a single
  // token.
  auto text = [&](std::u16string_view piece) {
    if (tokens.empty() || tokens.back().kind != TModelToken::Text) tokens.push_back({});
    tokens.back().text += piece;
  };
  auto other = [&](std::size_t b, std::size_t e, bool closed) {
    TModelToken t;
    t.kind = TModelToken::Other;
    t.text = s.substr(b, e - b);
    t.closed = closed;
    tokens.push_back(t);
  };
  // Gives the index just past the next c at or after from, or n when there is none.
  auto upTo = [&](std::size_t from, char16_t c) { const std::size_t e = s.find(c, from); return e == s.npos ? n : e + 1; };
  std::size_t i = 0;
  while (i < n) {
    if (s[i] != u'<') { text(s.substr(i, 1)); ++i; continue; }
    const char16_t c = at(i + 1);
    // "<!-->" and "<!--->" end at once; otherwise the first "-->" or "--!>" from the fifth unit on
    // ends the comment, and with neither the rest of the text becomes one unclosed Other token.
    if (c == u'!' && at(i + 2) == u'-' && at(i + 3) == u'-') {
      std::size_t e = i + 4;
      bool closed = true;
      if (at(e) == u'>') { e += 1; }
      else if (at(e) == u'-' && at(e + 1) == u'>') { e += 2; }
      else {
        for (;; ++e) {
          if (e >= n) { closed = false; e = n; break; }
          if (s.substr(e, 3) == u"-->") { e += 3; break; }
          if (s.substr(e, 4) == u"--!>") { e += 4; break; }
        }
      }
      other(i, e, closed); i = e; continue;
    }
    // Any other "<!" or "<?" runs up to the next ">" as one Other token, or to the end of the text
    // unclosed.
    if (c == u'!' || c == u'?') { const std::size_t e = upTo(i + 2, u'>'); other(i, e, s[e - 1] == u'>' && e > i + 2); i = e; continue; }
    const bool end = c == u'/';
    if (end && at(i + 2) == u'>') { other(i, i + 3, true); i += 3; continue; }
    // A "</" that ends the input stays text.
    if (end && i + 2 >= n) { text(s.substr(i, 2)); i += 2; continue; }
    // "</" before a non-letter, as in "</ x>", runs up to the next ">" as Other.
    if (end && !ModelAlpha(at(i + 2))) { const std::size_t e = upTo(i + 2, u'>'); other(i, e, s[e - 1] == u'>'); i = e; continue; }
    // "<" before a non-letter, as in "a < b", is plain text.
    if (!end && !ModelAlpha(c)) { text(s.substr(i, 1)); ++i; continue; }
    // A tag: its name, then the attribute states.
    TModelToken t;
    t.kind = end ? TModelToken::EndTag : TModelToken::StartTag;
    std::size_t k = end ? i + 2 : i + 1;
    while (k < n && !IsTagSpace(s[k]) && s[k] != u'/' && s[k] != u'>') ++k;
    t.nameLength = k - i;
    t.element = html::ElementInfo(s.substr(end ? i + 2 : i + 1, k - (end ? i + 2 : i + 1)));
    // A reduced form of the attribute states: the model needs only where the tag ends and which
    // units lie in quoted values, not the attribute names or values.
    enum { BeforeName, Name, AfterName, BeforeValue, Double, Single, Unquoted, AfterQuoted, SelfClosing } st = BeforeName;
    // The name part starts the vector, then each consumed unit adds one entry, the final ">"
    // included, so quoted.size() ends equal to the tag's length.
    std::vector<bool> quoted(k - i, false);
    bool done = false;
    for (; k < n && !done; ++k) {
      const char16_t d = s[k];
      bool inQuotes = false;
      bool reconsume = false;
      switch (st) {
        case BeforeName:
          if (IsTagSpace(d)) break;
          if (d == u'/') { st = SelfClosing; break; }
          if (d == u'>') { done = true; break; }
          st = Name; break;
        case Name:
          if (IsTagSpace(d)) { st = AfterName; break; }
          if (d == u'/') { st = SelfClosing; break; }
          if (d == u'=') { st = BeforeValue; break; }
          if (d == u'>') { done = true; break; }
          break;
        case AfterName:
          if (IsTagSpace(d)) break;
          if (d == u'/') { st = SelfClosing; break; }
          if (d == u'=') { st = BeforeValue; break; }
          if (d == u'>') { done = true; break; }
          st = Name; break;
        case BeforeValue:
          if (IsTagSpace(d)) break;
          if (d == u'"') { st = Double; break; }
          if (d == u'\'') { st = Single; break; }
          if (d == u'>') { done = true; break; }
          st = Unquoted; break;
        // The closing quote is read here and marked true, like every unit inside the quotes, so
        // the ">" in "x > y" neither ends the tag nor has its spaces collapsed.
        case Double: inQuotes = true; if (d == u'"') st = AfterQuoted; break;
        case Single: inQuotes = true; if (d == u'\'') st = AfterQuoted; break;
        case Unquoted:
          if (IsTagSpace(d)) { st = BeforeName; break; }
          if (d == u'>') { done = true; break; }
          break;
        case AfterQuoted:
        case SelfClosing:
          if (d == u'>') { done = true; break; }
          if (d == u'/') { st = SelfClosing; break; }
          // Any other unit returns to BeforeName and is read again there.
          st = BeforeName; reconsume = true; break;
      }
      // --k together with the loop's ++k reads the same unit again; continue skips the push, so
      // each unit gets exactly one entry.
      if (reconsume) {
        --k;
        continue;
      }
      quoted.push_back(inQuotes);
    }
    // A tag cut off by the end of the text, such as "<b class=\"x  y", becomes one unclosed Other
    // token, so its whitespace is never touched.
    if (!done) { other(i, n, false); i = n; continue; }
    t.text = s.substr(i, k - i);
    t.quoted = quoted;
    tokens.push_back(t);
    i = k;
    const TSection section = t.element.section;
    // End tags and plain elements carry no content; pre content is tokenized like any other text
    // and kept intact by the depth count in ModelCompressSafely.
    if (end || section == TSection::None || section == TSection::Pre) continue;
    // The section's content.
    const std::u16string name = ModelLowerText(s.substr(i - t.text.size() + 1, t.nameLength - 1));
    std::size_t e = n;
    if (section == TSection::Script) {
      e = ModelScriptEnd(s, i);
    } else if (section != TSection::PlainText) {
      for (e = i; e < n && !ModelEndTagAt(s, e, name); ++e) {}
    }
    TModelToken content;
    content.kind = TModelToken::Section;
    content.text = s.substr(i, e - i);
    // Carries the section kind, which is read back to choose the status for a missing end.
    content.element = {false, section};
    // For "<script>a</script x" the end tag is found, so the section counts as closed, and the
    // cut-off "</script x" then becomes an unclosed Other token.
    content.closed = e < n || section == TSection::PlainText;
    tokens.push_back(content);
    i = e;
  }
  return tokens;
}

// The safe compression, run by run.
inline TSafeStatus ModelCompressSafely(std::u16string& text) {
  const std::vector<TModelToken> tokens = ModelTokens(text);
  for (const TModelToken& t : tokens) {
    // An unclosed Section runs to the end of the text, so it can only be the last token; for
    // script, style and textarea the call stops before any output is built.
    if (t.kind != TModelToken::Section || t.closed) continue;
    if (t.element.section == TSection::Script) return TSafeStatus::MissingScriptEnd;
    if (t.element.section == TSection::Style) return TSafeStatus::MissingStyleEnd;
    if (t.element.section == TSection::Textarea) return TSafeStatus::MissingTextareaEnd;
  }
  auto isTag = [](const TModelToken& t) { return t.kind == TModelToken::StartTag || t.kind == TModelToken::EndTag; };
  std::u16string out;
  // Counts pre nesting; while it is above zero, every token is copied verbatim.
  int depth = 0;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const TModelToken& t = tokens[k];
    const bool pre = isTag(t) && t.element.section == TSection::Pre;
    // Other and Section tokens are always copied as they stand; inside pre, tags and text are
    // copied as they stand too.
    if (depth > 0 || t.kind == TModelToken::Other || t.kind == TModelToken::Section) {
      out += t.text;
      // Inner pre tags move the count, so "<pre><pre> a </pre>  b  </pre>" keeps "  b  ". The end
      // tag that brings the count to zero is handled while depth is still above zero, so it too is
      // copied as written.
      if (depth > 0 && pre) depth += t.kind == TModelToken::StartTag ? 1 : -1;
      continue;
    }
    if (isTag(t)) {
      // Whitespace outside quoted values: one space, none before the ">"
      // unless a "/" stands before it.
      out += t.text.substr(0, t.nameLength);
      // Every tag token ends with ">", so the loop treats only what lies between the name and that
      // ">".
      const std::size_t last = t.text.size() - 1;
      for (std::size_t i = t.nameLength; i < last;) {
        if (!IsTagSpace(t.text[i]) || t.quoted[i]) { out += t.text[i++]; continue; }
        std::size_t j = i;
        while (j < last && IsTagSpace(t.text[j]) && !t.quoted[j]) ++j;
        // A run that reaches ">" is dropped unless a "/" was just written: "<br  />" gives "<br
        // />", "<br/ >" stays as it is, and "<a href=x >" gives "<a href=x>".
        if (!(j == last && out.back() != u'/')) out += u' ';
        i = j;
      }
      out += u'>';
      // Depth is zero here, so a pre start tag is compacted itself and then sets the count to one.
      if (pre && t.kind == TModelToken::StartTag) depth = 1;
      continue;
    }
    // Text: each whitespace run is one line break if it holds one, else one
    // space, or nothing at the start or end of the text or next to a block
    // tag.
    const bool dropLeft = k == 0 || (isTag(tokens[k - 1]) && tokens[k - 1].element.block);
    const bool dropRight = k + 1 == tokens.size() || (isTag(tokens[k + 1]) && tokens[k + 1].element.block);
    const std::u16string& s = t.text;
    for (std::size_t i = 0; i < s.size();) {
      if (!IsTextSpace(s[i])) { out += s[i++]; continue; }
      std::size_t j = i;
      while (j < s.size() && IsTextSpace(s[j])) ++j;
      if (!((i == 0 && dropLeft) || (j == s.size() && dropRight))) {
        // "d \n\t e" gives "d\ne", and "a  b" gives "a b".
        out += s.substr(i, j - i).find_first_of(u"\r\n") == std::u16string::npos ? u' ' : u'\n';
      }
      i = j;
    }
  }
  // An unclosed pre throws the built output away, so the text stays as it was given.
  if (depth > 0) return TSafeStatus::MissingPreEnd;
  // text is written only when the status is Changed.
  if (out == text) return TSafeStatus::Unchanged;
  text = out;
  return TSafeStatus::Changed;
}

}  // namespace tavi::model
