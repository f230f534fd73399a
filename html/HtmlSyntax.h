// What a browser's HTML tokenizer sees in a document text: text, tags with
// their element's kind, comments and declarations, and the sections whose
// content is not read as markup (script, style, textarea, ...). The safe
// compression (html/SafeCompression.h) and the safe entity step
// (html/SafeEntities.h) walk a text with it; neither the dialog nor
// ConvertSpecialChars does.
//
// The rules are those of the WHATWG HTML tokenizer for documents in HTML
// (not foreign) content: a tag ends at the first ">" outside a quoted
// attribute value, a comment at "-->" or "--!>", a section at its end tag
// (for scripts after the "<!--" escapes), element names are compared without
// regard to ASCII letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavi::html {

// Elements whose content a browser does not tokenize as ordinary markup, or
// shows with its whitespace as it stands.
enum class TSection : std::uint8_t {
  None,
  Script,     // script data, with its "<!--" escapes
  Style,      // raw text
  RawText,    // xmp, iframe, noembed, noframes: raw text
  Textarea,   // escapable raw text: entities are decoded
  Title,      // escapable raw text
  PlainText,  // plaintext: everything to the end of the text
  Pre,        // pre, listing: ordinary markup, whitespace kept as it stands
};

struct TElementInfo {
  // Not phrasing content: whitespace next to its tags shows nothing.
  bool block = false;
  TSection section = TSection::None;
};

// The kind of the element with the given tag name (ASCII letter case
// ignored). Unknown names (custom elements among them) are phrasing content
// without a section.
TElementInfo ElementInfo(std::u16string_view name);

// Whether a browser decodes character references in the section's content.
// Script, style and the raw text elements take their text as it stands.
constexpr bool DecodesEntities(TSection section) {
  return section == TSection::None || section == TSection::Textarea || section == TSection::Title ||
         section == TSection::Pre;
}

// Whitespace in the sense of the tokenizer (inside tags): tab, LF, FF, CR
// and space.
constexpr bool IsTagSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r'; }

// Whitespace that a browser collapses in text: space, tab, LF and CR. A form
// feed is not among it and shows as it is.
constexpr bool IsTextSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

enum class TTokenKind : std::uint8_t {
  Text,         // characters outside any markup
  StartTag,     // "<name ...>"
  EndTag,       // "</name ...>"
  Markup,       // a comment, "<!DOCTYPE ...>", "<?...>", "</>" or a tag cut off by the end of the text
  SectionText,  // the content of a section element, up to its end tag
};

struct TToken {
  TTokenKind kind = TTokenKind::Text;
  std::size_t begin = 0;
  std::size_t end = 0;
  // Tags: the end of "<name" or "</name"; the attributes follow.
  std::size_t nameEnd = 0;
  // Tags: their element; section text: the section it is the content of.
  TElementInfo element;
  // False when the text ended before the token's end: a section without its
  // end tag, a comment without "-->", a tag without ">".
  bool closed = true;
};

// Cuts a text into tokens from its start to its end; every code unit
// belongs to exactly one token, in order.
class THtmlScanner {
 public:
  explicit THtmlScanner(std::u16string_view text) : s_(text.data()), n_(text.size()) {}

  // The next token, or false at the end of the text.
  bool Next(TToken& token);

 private:
  std::size_t TextEnd(std::size_t from) const;
  static constexpr std::size_t kCutOff = static_cast<std::size_t>(-1);
  // The end of the tag whose attributes begin at from (just past ">"), or
  // kCutOff when the text ends first.
  std::size_t TagEnd(std::size_t from) const;
  std::size_t CommentEnd(std::size_t from, bool& closed) const;
  std::size_t SectionEnd(std::size_t from, std::u16string_view name, TSection section) const;

  const char16_t* s_;
  std::size_t n_;
  std::size_t pos_ = 0;
  // The section whose content follows the start tag just returned.
  TSection pending_ = TSection::None;
  char16_t pendingName_[10] = {};
  std::size_t pendingLength_ = 0;
};

// Whether s[at, n) begins with "</" + name (ASCII letter case ignored)
// followed by whitespace, "/" or ">": an end tag that closes a section.
bool IsSectionEndTag(const char16_t* s, std::size_t at, std::size_t n, std::u16string_view name);

// Where the state of a tag's attributes stands after each code unit (the
// tokenizer's tag states). Quoted values are the only place where ">" and
// whitespace mean nothing.
enum class TTagState : std::uint8_t {
  BeforeName,   // before an attribute name, also right after the tag name
  Name,         // in an attribute name
  AfterName,    // after an attribute name and whitespace
  BeforeValue,  // after "=" and any whitespace
  Double,       // in a value in double quotes
  Single,       // in a value in single quotes
  Unquoted,     // in an unquoted value
  SelfClosing,  // after "/"
};

// The state after c in state; a ">" outside quoted values ends the tag and
// is not passed here.
TTagState NextTagState(TTagState state, char16_t c);

}  // namespace tavi::html
