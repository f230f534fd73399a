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

}  // namespace

std::u16string ConvertSpecialCharsOutsideScripts(std::int32_t& Count, std::u16string_view Source,
                                                 bool ConvertMarkup, const TCharCodeSet& MarkupChars) {
  Count = 0;
  std::u16string result;
  std::int32_t total = 0;
  // The converted text is the stretches between raw sections, converted,
  // with the sections between them as they stand.
  std::size_t from = 0;
  auto convertUpTo = [&](std::size_t end) {
    if (end == from) return;
    std::int32_t count = 0;
    std::u16string piece = ConvertSpecialChars(count, Source.substr(from, end - from), ConvertMarkup, MarkupChars);
    total += count;
    if (from == 0 && end == Source.size()) {
      result = std::move(piece);
      return;
    }
    // Room for a text in which one unit in twenty is replaced, as
    // ConvertSpecialChars reserves it.
    if (result.capacity() == 0) result.reserve(Source.size() + Source.size() / 4);
    result += piece;
  };
  html::THtmlScanner scanner(Source);
  html::TToken token;
  while (scanner.Next(token)) {
    if (token.kind != html::TTokenKind::SectionText || html::DecodesEntities(token.element.section)) continue;
    // A section that the conversion would leave as it is may stay inside
    // the stretch converted at once: most scripts are ASCII.
    if (!Converts(Source.substr(token.begin, token.end - token.begin), ConvertMarkup, MarkupChars)) continue;
    convertUpTo(token.begin);
    if (result.capacity() == 0) result.reserve(Source.size() + Source.size() / 4);
    result.append(Source.substr(token.begin, token.end - token.begin));
    from = token.end;
  }
  convertUpTo(Source.size());
  Count = total;
  return result;
}

}  // namespace tavi
