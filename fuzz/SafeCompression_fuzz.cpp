// tavi --safe's compression and entity steps on arbitrary text: the
// compression never crashes, never makes the text longer, leaves a text it
// does not compress as it was, and agrees with the tests' model of the
// tokenizer's states; the entity steps equal ConvertSpecialChars and
// DecodeReferences applied outside the model's raw sections.
//
// Each input byte picks a token, so that the fuzzer reaches tags, quoted
// values, comments and section ends far sooner than from raw code units.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz/TokenText.h"
#include "html/SafeCompression.h"
#include "html/SafeEntities.h"
#include "tests/html/SafeCompressionModel.h"

namespace {

constexpr std::u16string_view kTokens[] = {
    u" ",         u"  ",        u"\r\n",     u"\n",        u"\t",        u"\f",       u"=",          u"<",
    u">",         u"/",         u"\"",       u"'",         u"-",         u"!",        u"a",          u"x",
    u"\u00e4",    u"\u20ac",    std::u16string_view(u"\0", 1), u"<p>",  u"</p>",     u"<b>",        u"</b>",
    u"<br/>",     u"<div ",     u"<code",    u"<script>",  u"</script>", u"<SCRIPT ", u"</script ", u"<style>",
    u"</style>",  u"<textarea>", u"</textarea>", u"<pre>",  u"</pre>",    u"<PRE ",    u"<listing>", u"<title>",
    u"</title>",  u"<xmp>",     u"</xmp>",   u"<plaintext>", u"<!--",   u"-->",      u"--!>",       u"<!",
    u"<?",        u"</",        u"<a ",      u"</a>",      u"<my-el>",  u"<!DOCTYPE html>", u"<li>", u"<td>",
    u"&",         u"&auml;",    u"&#109;",   u"&amp;",     u";",        u"au",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The model is slow; a few hundred tokens reach every rule.
  size = std::min<std::size_t>(size, 400);
  const std::u16string source = tavi::fuzz::TokenText(kTokens, data, size);

  std::u16string fast = source;
  std::u16string slow = source;
  const tavi::TSafeStatus status = tavi::CompressSafely(fast);
  if (status != tavi::model::ModelCompressSafely(slow)) std::abort();
  if (fast != slow) std::abort();
  if (fast.size() > source.size()) std::abort();
  if (status != tavi::TSafeStatus::Changed && fast != source) std::abort();

  tavi::TCharCodeSet markup;
  markup.set('&').set('<').set('>');
  std::int32_t count = 0;
  const std::u16string converted = tavi::ConvertSpecialCharsOutsideScripts(count, source, false, markup);
  std::u16string expected;
  std::int32_t expectedCount = 0;
  for (const tavi::model::TModelToken& token : tavi::model::ModelTokens(source)) {
    if (token.kind == tavi::model::TModelToken::Section && !tavi::html::DecodesEntities(token.element.section)) {
      expected += token.text;
      continue;
    }
    std::int32_t pieceCount = 0;
    expected += tavi::ConvertSpecialChars(pieceCount, token.text, false, markup);
    expectedCount += pieceCount;
  }
  if (converted != expected || count != expectedCount) std::abort();

  // Decoding the conversion's result outside the sections, as the model
  // cuts the text: a reference never reaches across a tag.
  const tavi::TCanHold any = [](char32_t) { return true; };
  const std::u16string decoded = tavi::DecodeReferencesOutsideScripts(count, converted, any);
  std::u16string expectedDecoded;
  expectedCount = 0;
  for (const tavi::model::TModelToken& token : tavi::model::ModelTokens(converted)) {
    if (token.kind == tavi::model::TModelToken::Section && !tavi::html::DecodesEntities(token.element.section)) {
      expectedDecoded += token.text;
      continue;
    }
    std::int32_t pieceCount = 0;
    expectedDecoded += tavi::DecodeReferences(pieceCount, token.text, any);
    expectedCount += pieceCount;
  }
  if (decoded != expectedDecoded || count != expectedCount) std::abort();
  return 0;
}
