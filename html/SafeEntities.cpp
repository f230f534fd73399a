#include "html/SafeEntities.h"

#include "html/HtmlSyntax.h"

namespace tavi {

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
    if (from == 0 && end == Source.size()) {
      result = std::move(piece);
    } else {
      result += piece;
    }
    total += count;
  };
  html::THtmlScanner scanner(Source);
  html::TToken token;
  while (scanner.Next(token)) {
    if (token.kind != html::TTokenKind::SectionText || html::DecodesEntities(token.element.section)) continue;
    convertUpTo(token.begin);
    result.append(Source.substr(token.begin, token.end - token.begin));
    from = token.end;
  }
  convertUpTo(Source.size());
  Count = total;
  return result;
}

}  // namespace tavi
