// Replacement of special characters by HTML named entities. Pure C++ on
// UTF-16 code units; the dialog (dialog/TaviMainPluginUnit.h) and tavi are its
// callers.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavi {

// A set over the character codes 0 to 255.
using TCharCodeSet = std::bitset<256>;

// Returns Source with every code unit U+00A0..U+00FF, U+20AC and U+2122
// replaced by its HTML 4 named entity, and, when ConvertMarkup is true,
// "&", "<" and ">" by "&amp;", "&lt;", "&gt;" where MarkupChars holds them.
// Count receives the number of code units replaced. Surrogates and every
// other code unit, U+0000 included, are copied unchanged. Throws only
// std::bad_alloc, in which case Count is 0 and nothing else has changed.
std::u16string ConvertSpecialChars(std::int32_t& Count, std::u16string_view Source,
                                   bool ConvertMarkup, const TCharCodeSet& MarkupChars);

// What the dialog's "Sonderzeichen" reports after the count.
inline constexpr std::u16string_view kConvertedSuffix = u" Sonderzeichen konvertiert.";

// The conversion as the dialog's "Sonderzeichen" runs it: ConvertSpecialChars
// with "&", "<" and ">" left as they are, text replaced only once the
// conversion has completed. Returns the number of code units replaced.
std::int32_t ConvertDocument(std::u16string& text);

// The entity that replaces a code unit under the given markup rule, or an
// empty view when the code unit is copied unchanged.
std::u16string_view EntityFor(char16_t c, bool ConvertMarkup, const TCharCodeSet& MarkupChars);

}  // namespace tavi
