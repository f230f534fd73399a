#include "html/SafeEntities.h"

#include "html/HtmlSyntax.h"

namespace tavi {
namespace {

// Whether ConvertSpecialChars would change any code unit of text.
bool Converts(std::u16string_view text, bool ConvertMarkup, const TCharCodeSet& MarkupChars) {
  const bool markup = ConvertMarkup && (MarkupChars.test('&') || MarkupChars.test('<') || MarkupChars.test('>'));
  for (char16_t c : text) {
    if ((c >= 0xA0 || (markup && (c == u'&' || c == u'<' || c == u'>'))) && !EntityFor(c, ConvertMarkup, MarkupChars).empty())
      return true;
  }
  return false;
}

// Applies convert (a conversion of the ConvertSpecialChars kind: a result
// and a count) to the text outside the sections whose content a browser
// takes as it stands, and copies those sections. changes tells whether
// convert would change a text: a section that it would not change stays
// inside the stretch converted at once, since most scripts are ASCII.
template <typename Convert, typename Changes>
std::u16string OutsideRawSections(std::int32_t& Count, std::u16string_view Source, Convert convert,
                                  Changes changes) {
  Count = 0;
  std::u16string result;
  std::int32_t total = 0;
  std::size_t from = 0;
  // Room for a text in which one unit in twenty is replaced, as
  // ConvertSpecialChars reserves it.
  auto reserve = [&] {
    if (result.capacity() == 0) result.reserve(Source.size() + Source.size() / 4);
  };
  auto convertUpTo = [&](std::size_t end) {
    if (end == from) return;
    std::int32_t count = 0;
    std::u16string piece = convert(count, Source.substr(from, end - from));
    total += count;
    if (from == 0 && end == Source.size()) {
      result = std::move(piece);
      return;
    }
    reserve();
    result += piece;
  };
  html::THtmlScanner scanner(Source);
  html::TToken token;
  while (scanner.Next(token)) {
    if (token.kind != html::TTokenKind::SectionText || html::DecodesEntities(token.element.section)) continue;
    const std::u16string_view section = Source.substr(token.begin, token.end - token.begin);
    if (!changes(section)) continue;
    convertUpTo(token.begin);
    reserve();
    result += section;
    from = token.end;
  }
  convertUpTo(Source.size());
  Count = total;
  return result;
}

}  // namespace

std::u16string ConvertSpecialCharsOutsideScripts(std::int32_t& Count, std::u16string_view Source,
                                                 bool ConvertMarkup, const TCharCodeSet& MarkupChars) {
  return OutsideRawSections(
      Count, Source,
      [&](std::int32_t& count, std::u16string_view piece) {
        return ConvertSpecialChars(count, piece, ConvertMarkup, MarkupChars);
      },
      [&](std::u16string_view section) { return Converts(section, ConvertMarkup, MarkupChars); });
}

std::int32_t ConvertDocumentOutsideScripts(std::u16string& text) {
  TCharCodeSet markup;
  markup.set('&').set('<').set('>');
  std::int32_t count = 0;
  std::u16string converted = ConvertSpecialCharsOutsideScripts(count, text, false, markup);
  text.swap(converted);
  return count;
}

std::u16string DecodeReferencesOutsideScripts(std::int32_t& Count, std::u16string_view Source,
                                              const TCanHold& canHold) {
  // A section ends in "</" and the stretch before it in ">", so no reference
  // reaches across the cut, and no letters before a reference are lost.
  return OutsideRawSections(
      Count, Source,
      [&](std::int32_t& count, std::u16string_view piece) { return DecodeReferences(count, piece, canHold); },
      [](std::u16string_view section) { return section.find(u'&') != std::u16string_view::npos; });
}

}  // namespace tavi
