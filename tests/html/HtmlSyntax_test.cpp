/*
 * Tests ElementInfo, which sorts a tag name into block or phrasing and names the section whose
 * content is read in its own way, DecodesEntities, which tells which sections decode references,
 * and THtmlScanner, which cuts text into tokens. Tokens turns the scanner's output into short
 * strings of kind letter and text for the case tables to compare, and on the way checks that
 * tokens follow each other without gaps and cover the whole text.
 */
#include "html/HtmlSyntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavi::html {
namespace {

// Names match without regard to ASCII case but exactly otherwise: a longer name, a prefix, an
// empty name or a non-ASCII letter gives phrasing with no section.
TEST(HtmlSyntax, ElementCategories) {
  struct Case {
    std::u16string_view name;
    bool block;
    TSection section;
  };
  // Block and section are independent: title, xmp, noframes, plaintext, pre and listing are both,
  // while script, style, textarea, iframe and noembed are phrasing.
  const Case cases[] = {
      // Not phrasing content: whitespace beside their tags shows nothing.
      {u"p", true, TSection::None},
      {u"div", true, TSection::None},
      {u"li", true, TSection::None},
      {u"td", true, TSection::None},
      {u"h1", true, TSection::None},
      {u"h6", true, TSection::None},
      {u"br", true, TSection::None},
      {u"hr", true, TSection::None},
      {u"blockquote", true, TSection::None},
      {u"figcaption", true, TSection::None},
      {u"html", true, TSection::None},
      {u"head", true, TSection::None},
      {u"body", true, TSection::None},
      // Letter case does not matter.
      {u"DIV", true, TSection::None},
      {u"Td", true, TSection::None},
      // Phrasing content, known or not.
      {u"b", false, TSection::None},
      {u"code", false, TSection::None},
      {u"a", false, TSection::None},
      {u"img", false, TSection::None},
      {u"span", false, TSection::None},
      {u"meta", false, TSection::None},
      {u"link", false, TSection::None},
      {u"h7", false, TSection::None},
      {u"my-widget", false, TSection::None},
      {u"divx", false, TSection::None},
      {u"d", false, TSection::None},
      {u"blockquotes", false, TSection::None},
      {u"", false, TSection::None},
      {u"p\u00E4", false, TSection::None},
      // Sections.
      {u"script", false, TSection::Script},
      {u"SCRIPT", false, TSection::Script},
      {u"style", false, TSection::Style},
      {u"textarea", false, TSection::Textarea},
      {u"title", true, TSection::Title},
      {u"xmp", true, TSection::RawText},
      {u"iframe", false, TSection::RawText},
      {u"noembed", false, TSection::RawText},
      {u"noframes", true, TSection::RawText},
      {u"plaintext", true, TSection::PlainText},
      {u"pre", true, TSection::Pre},
      {u"Listing", true, TSection::Pre},
      {u"preview", false, TSection::None},
      {u"scripts", false, TSection::None},
  };
  for (const Case& c : cases) {
    const TElementInfo info = ElementInfo(c.name);
    EXPECT_EQ(info.block, c.block) << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(info.section, c.section) << std::string(c.name.begin(), c.name.end());
  }
}

// Script, style, raw text and plaintext content is kept as written; textarea, title and pre
// content decodes references like ordinary text.
TEST(HtmlSyntax, EntitiesDecodedOnlyOutsideRawSections) {
  EXPECT_TRUE(DecodesEntities(TSection::None));
  EXPECT_TRUE(DecodesEntities(TSection::Textarea));
  EXPECT_TRUE(DecodesEntities(TSection::Title));
  EXPECT_TRUE(DecodesEntities(TSection::Pre));
  EXPECT_FALSE(DecodesEntities(TSection::Script));
  EXPECT_FALSE(DecodesEntities(TSection::Style));
  EXPECT_FALSE(DecodesEntities(TSection::RawText));
  EXPECT_FALSE(DecodesEntities(TSection::PlainText));
}

// Tokens written as kind letter and text: T text, S start tag, E end tag,
// M other markup, R section text; a "!" after the letter marks a token cut
// off by the end of the text.
std::vector<std::u16string> Tokens(std::u16string_view text) {
  std::vector<std::u16string> tokens;
  THtmlScanner scanner(text);
  TToken token;
  // End of the previous token, where the next must begin.
  std::size_t at = 0;
  while (scanner.Next(token)) {
    // A token starting anywhere else would mean text skipped or read twice; after the loop at must
    // reach the text's end.
    EXPECT_EQ(token.begin, at) << "tokens cover the text in order";
    at = token.end;
    // Indexed by the kind's integer value, so the letters are right only if the enumerators run in
    // this order.
    const char16_t kinds[] = {u'T', u'S', u'E', u'M', u'R'};
    std::u16string shown(1, kinds[static_cast<int>(token.kind)]);
    // A token the end of the text cut off is not closed and shows a "!".
    if (!token.closed) shown += u'!';
    shown += u':';
    shown += text.substr(token.begin, token.end - token.begin);
    tokens.push_back(shown);
  }
  EXPECT_EQ(at, text.size());
  return tokens;
}

TEST(HtmlSyntax, Sections) {
  struct Case {
    const char* name;
    std::u16string_view text;
    std::vector<std::u16string> tokens;
  };
  // A "<" before a blank, a digit or the end stays text, as does a trailing "</"; a tag cut off by
  // the end is unclosed other markup, while cut-off section content is unclosed section text, even
  // when empty.
  const Case cases[] = {
      {"empty", u"", {}},
      {"text and tags", u"a <b>c</b>", {u"T:a ", u"S:<b>", u"T:c", u"E:</b>"}},
      // Tags.
      {"quoted > in a value", u"<a title=\"x>y\" href='>'>z", {u"S:<a title=\"x>y\" href='>'>", u"T:z"}},
      {"quote inside an unquoted value", u"<a b=c\"d>e\">", {u"S:<a b=c\"d>", u"T:e\">"}},
      {"= starting a name is no value", u"<a =\"x>y\">", {u"S:<a =\"x>", u"T:y\">"}},
      {"tag over lines", u"<div\n  class=\"a\"\n>", {u"S:<div\n  class=\"a\"\n>"}},
      {"cut-off tag", u"a<p class=\"x>", {u"T:a", u"M!:<p class=\"x>"}},
      {"less-than as text", u"a < b <3 <", {u"T:a < b <3 <"}},
      {"end tag open at the end", u"x</", {u"T:x</"}},
      {"empty end tag", u"</>x", {u"M:</>", u"T:x"}},
      {"bogus comment", u"</ x>y<?php a ?>", {u"M:</ x>", u"T:y", u"M:<?php a ?>"}},
      {"doctype", u"<!DOCTYPE html>", {u"M:<!DOCTYPE html>"}},
      // Comments.
      {"comment", u"<!-- a -> b -->c", {u"M:<!-- a -> b -->", u"T:c"}},
      {"abrupt comments", u"<!-->a<!--->b", {u"M:<!-->", u"T:a", u"M:<!--->", u"T:b"}},
      {"comment ended by --!>", u"<!-- x --!>y", {u"M:<!-- x --!>", u"T:y"}},
      {"comment hides tags", u"<!-- <script> -->x", {u"M:<!-- <script> -->", u"T:x"}},
      {"unclosed comment", u"<!-- x", {u"M!:<!-- x"}},
      // Section content ends at its end tag only.
      {"script", u"<script>if (a<b) x();</script>", {u"S:<script>", u"R:if (a<b) x();", u"E:</script>"}},
      {"script end tag in any case, with blanks", u"<SCRIPT>x</Script >",
       {u"S:<SCRIPT>", u"R:x", u"E:</Script >"}},
      {"longer name is no end", u"<script>x</scripts></script>",
       {u"S:<script>", u"R:x</scripts>", u"E:</script>"}},
      {"empty script", u"<script></script>", {u"S:<script>", u"R:", u"E:</script>"}},
      {"script escape, nested script", u"<script><!--<script>a</script>b--></script>",
       {u"S:<script>", u"R:<!--<script>a</script>b-->", u"E:</script>"}},
      {"script escape ends at its end tag", u"<script><!--a</script>b",
       {u"S:<script>", u"R:<!--a", u"E:</script>", u"T:b"}},
      {"escape closed before a script", u"<script><!-- --> <script></script>",
       {u"S:<script>", u"R:<!-- --> <script>", u"E:</script>"}},
      {"unclosed script", u"<script>x", {u"S:<script>", u"R!:x"}},
      {"unclosed script, nothing after", u"<script>", {u"S:<script>", u"R!:"}},
      {"style", u"<style>a>b{}</style>", {u"S:<style>", u"R:a>b{}", u"E:</style>"}},
      {"textarea holds tags as text", u"<textarea><b>x</textarea>",
       {u"S:<textarea>", u"R:<b>x", u"E:</textarea>"}},
      {"title", u"<title>a<b</title>", {u"S:<title>", u"R:a<b", u"E:</title>"}},
      {"plaintext runs to the end", u"<plaintext>a</plaintext>b",
       {u"S:<plaintext>", u"R:a</plaintext>b"}},
      {"pre content is markup", u"<pre>a<b>c</pre>", {u"S:<pre>", u"T:a", u"S:<b>", u"T:c", u"E:</pre>"}},
      {"script in a comment is none", u"<!--<script>-->a", {u"M:<!--<script>-->", u"T:a"}},
      {"script in an attribute is none", u"<a title=\"<script>\">b", {u"S:<a title=\"<script>\">", u"T:b"}},
  };
  // Every case also goes through the contiguity and coverage checks inside Tokens, so a wrong
  // boundary fails there before the lists are compared.
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.name;
}

}  // namespace
}  // namespace tavi::html
