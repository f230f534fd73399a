// Compression of HTML that changes nothing a browser shows: whitespace is
// collapsed as a browser collapses it, and removed only where a browser
// ignores it. tavi's --safe uses it; the dialog keeps its own, literal
// compression (dialog/Compression.h). The text is read through
// html/HtmlSyntax.h.
//
// - A run of spaces, tabs and line breaks in text becomes one space, or one
//   line break where it holds one (a browser may show a line break between
//   two East Asian characters as nothing); it goes entirely next to a tag of
//   an element that is not phrasing content (p, div, li, br, ...; see
//   ElementInfo) and at the start and end of the text.
// - Inside a tag, a whitespace run outside quoted values becomes one space,
//   and goes before the closing ">" (unless a "/" stands before it).
// - Script, style, textarea, title and the other section elements, pre and
//   listing sections with everything in them, comments and declarations
//   pass through untouched; letter case is left as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavi {

enum class TSafeStatus : std::uint8_t {
  Unchanged,
  Changed,
  // The text ended inside such a section; it was left as it was.
  MissingScriptEnd,
  MissingStyleEnd,
  MissingTextareaEnd,
  MissingPreEnd,
};

inline constexpr std::u16string_view kMissingStyleEndMessage =
    u"Im Text fehlt das Ende des Style-Bereichs! Bearbeitung abgebrochen!";
inline constexpr std::u16string_view kMissingTextareaEndMessage =
    u"Im Text fehlt das Ende des Textarea-Bereichs! Bearbeitung abgebrochen!";

// Compresses text in its own buffer (the result is never longer), after a
// first walk over its tokens has made sure that no section end is missing;
// when one is, text is left as it was. Allocates nothing, raises nothing.
TSafeStatus CompressSafely(std::u16string& text);

}  // namespace tavi
