// The "Sonderzeichen" conversion for tavi's --safe: ConvertSpecialChars
// (html/HTMTools.h) everywhere except in the content of script, style and
// the other elements whose text a browser takes as it stands, where an
// entity would no longer mean its character ('alert("Grüße")' would show
// "Gr&uuml;&szlig;e"). Sections are found by html/HtmlSyntax.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "html/HTMTools.h"

namespace tavi {

// As ConvertSpecialChars, but the content of script, style, xmp, iframe,
// noembed, noframes and plaintext elements is copied unchanged and not
// counted.
std::u16string ConvertSpecialCharsOutsideScripts(std::int32_t& Count, std::u16string_view Source,
                                                 bool ConvertMarkup, const TCharCodeSet& MarkupChars);

}  // namespace tavi
