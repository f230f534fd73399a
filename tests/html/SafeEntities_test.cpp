/*
 * Tests the entity functions that leave the contents of script, style, xmp and plaintext as they
 * stand. ConvertSpecialCharsOutsideScripts turns units into named references everywhere else,
 * including textarea, title, attribute values and comments, and reports how many it converted.
 * DecodeReferencesOutsideScripts goes the other way, and ConvertDocumentOutsideScripts converts a
 * string in place and returns the count.
 */
#include "html/SafeEntities.h"

#include <gtest/gtest.h>

#include <string>

namespace tavi {
namespace {

TEST(SafeEntities, NoneInScriptsAndStyles) {
  struct Case {
    const char* name;
    std::u16string_view source;
    std::u16string_view expected;
    std::int32_t count;
  };
  const Case cases[] = {
      {"empty", u"", u"", 0},
      {"text as ConvertSpecialChars", u"Grüße aus Köln", u"Gr&uuml;&szlig;e aus K&ouml;ln", 3},
      {"script untouched and not counted", u"ä<script>alert(\"Grüße\")</script>ö",
       u"&auml;<script>alert(\"Grüße\")</script>&ouml;", 2},
      {"style untouched", u"<STYLE>p::after{content:\"ß\"}</Style >ß", u"<STYLE>p::after{content:\"ß\"}</Style >&szlig;",
       1},
      {"raw text elements untouched", u"<xmp>ä</xmp><plaintext>ä</plaintext>", u"<xmp>ä</xmp><plaintext>ä</plaintext>",
       0},
      {"textarea and title decode entities", u"<textarea>ä</textarea><title>ü</title>",
       u"<textarea>&auml;</textarea><title>&uuml;</title>", 2},
      {"attributes and comments as today", u"<img alt=\"ä\"><!-- ü -->", u"<img alt=\"&auml;\"><!-- &uuml; -->", 2},
      {"a script tag in a comment is none", u"<!--<script>-->ä", u"<!--<script>-->&auml;", 1},
      {"unclosed script: the rest is script", u"ä<script>ö", u"&auml;<script>ö", 1},
      {"script with escapes", u"<script><!--<script>ä</script>ö--></script>ü",
       u"<script><!--<script>ä</script>ö--></script>&uuml;", 1},
  };
  // '&', '<' and '>' form the markup set; with the flag false they are not converted, so tags stay
  // tags and the count covers only the other characters.
  TCharCodeSet markup;
  markup.set('&').set('<').set('>');
  for (const Case& c : cases) {
    // Starting at -1 makes the empty case, which expects 0, prove that the function writes the
    // count.
    std::int32_t count = -1;
    EXPECT_EQ(ConvertSpecialCharsOutsideScripts(count, c.source, false, markup), c.expected) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
  }
}

TEST(SafeEntities, MarkupRowsAsConvertSpecialChars) {
  TCharCodeSet markup;
  markup.set('&');
  std::int32_t count = 0;
  // With the flag true, the markup set is converted too, here only "&", and only outside the
  // script.
  EXPECT_EQ(ConvertSpecialCharsOutsideScripts(count, u"&<script>&</script>", true, markup),
            u"&amp;<script>&</script>");
  EXPECT_EQ(count, 1);
}

TEST(SafeEntities, DecodingLeavesScriptsAndStyles) {
  struct Case {
    const char* name;
    std::u16string_view source;
    std::u16string_view expected;
    std::int32_t count;
  };
  const Case cases[] = {
      {"text as DecodeReferences", u"Gr&uuml;&szlig;e &amp; &lt;", u"Grüße &amp; &lt;", 2},
      {"script and style as they stand", u"&auml;<script>alert(\"&auml;\")</script><style>p{content:\"&ouml;\"}</style>&ouml;",
       u"ä<script>alert(\"&auml;\")</script><style>p{content:\"&ouml;\"}</style>ö", 2},
      {"textarea and attributes decoded", u"<textarea>&auml;</textarea><img alt=\"&uuml;\">",
       u"<textarea>ä</textarea><img alt=\"ü\">", 2},
      {"reference right after a section", u"<script>x</script>&euro;", u"<script>x</script>€", 1},
  };
  // Accepts every code point, so no reference stays encoded for want of a character; "&amp;" and
  // "&lt;" still stay, and the count holds only the two references that were decoded.
  const TCanHold any = [](char32_t) { return true; };
  for (const Case& c : cases) {
    std::int32_t count = -1;
    EXPECT_EQ(DecodeReferencesOutsideScripts(count, c.source, any), c.expected) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
  }
}

TEST(SafeEntities, DocumentConvertedInItsOwnString) {
  std::u16string text = u"ä<script>ö</script>";
  // The string itself is changed, and the return value is the count of converted characters.
  EXPECT_EQ(ConvertDocumentOutsideScripts(text), 1);
  EXPECT_EQ(text, u"&auml;<script>ö</script>");
}

}  // namespace
}  // namespace tavi
