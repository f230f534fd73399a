// The entity steps for tavi's --safe: ConvertSpecialChars (html/HTMTools.h)
// and DecodeReferences (html/CharacterReferences.h) everywhere except in the
// content of script, style and the other elements whose text a browser takes
// as it stands, where an entity does not mean its character: converted,
// 'alert("Grüße")' would show "Gr&uuml;&szlig;e"; decoded,
// 'alert("&auml;")' would show "ä" instead of "&auml;". Sections are found
// by html/HtmlSyntax.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "html/CharacterReferences.h"
#include "html/HTMTools.h"

namespace tavi {

// As ConvertSpecialChars, but the content of script, style, xmp, iframe,
// noembed, noframes and plaintext elements is copied unchanged and not
// counted.
std::u16string ConvertSpecialCharsOutsideScripts(std::int32_t& Count, std::u16string_view Source,
                                                 bool ConvertMarkup, const TCharCodeSet& MarkupChars);

// As ConvertDocument: the dialog's "Sonderzeichen" on a whole text, outside
// those sections.
std::int32_t ConvertDocumentOutsideScripts(std::u16string& text);

// As DecodeReferences, but the content of those sections is copied
// unchanged and not counted.
std::u16string DecodeReferencesOutsideScripts(std::int32_t& Count, std::u16string_view Source,
                                              const TCanHold& canHold);

}  // namespace tavi
