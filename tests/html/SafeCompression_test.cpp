/*
 * Checks CompressSafely on a table of cases and on random pages, each time against
 * model::ModelCompressSafely from SafeCompressionModel.h. Each table row runs through both, and
 * both must give the row's status and text. The random test demands only that the two agree, and
 * that any status but Changed leaves the page as it was given. A last test feeds a long,
 * repetitive text through CompressSafely alone. Shown turns UTF-16 text into a string gtest can
 * print, so a mismatch shows its line breaks and non-ASCII units.
 */
#include "html/SafeCompression.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/html/SafeCompressionModel.h"

namespace tavi {
namespace {

std::string Shown(std::u16string_view text) {
  std::string shown;
  for (char16_t c : text) {
    if (c == u'\n') {
      shown += "\\n";
    } else if (c < 0x80) {
      shown += static_cast<char>(c);
    } else {
      shown += "\\u" + std::to_string(static_cast<unsigned>(c));
    }
  }
  return shown;
}

// For each status but kChanged, expected equals the input, since the call must leave the text
// untouched.
struct Case {
  const char* name;
  std::u16string_view text;
  std::u16string_view expected;
  TSafeStatus status;
};

constexpr TSafeStatus kChanged = TSafeStatus::Changed;
constexpr TSafeStatus kUnchanged = TSafeStatus::Unchanged;

// In the second row, "  " and "\t" hold no line break and become blanks, while "\r\n", " \n\t "
// and "\r" each become one line break.
const Case kCases[] = {
    // Whitespace in text.
    {"empty", u"", u"", kUnchanged},
    {"runs become one blank, a line break where they hold one", u"a  b\tc\r\nd \n\t e\rf",
     u"a b c\nd\ne\nf", kChanged},
    {"single spaces stay", u"a b c", u"a b c", kUnchanged},
    {"a lone line break stays", u"a\nb", u"a\nb", kUnchanged},
    {"between East Asian characters", u"\u65E5\u672C\n  \u8A9E", u"\u65E5\u672C\n\u8A9E", kChanged},
    {"start and end of the text", u" \n a b \r\n", u"a b", kChanged},
    {"only whitespace", u" \t\n ", u"", kChanged},
    {"form feed and controls are not collapsed", u"a\f b\x01  c", u"a\f b\x01 c", kChanged},
    {"no-break space is text", u"a\u00A0 \u00A0b", u"a\u00A0 \u00A0b", kUnchanged},
    // Next to phrasing elements the space stays.
    {"between two code elements", u"</code> <code>", u"</code> <code>", kUnchanged},
    {"between b and i", u"<b>x</b>\n <i>y</i>", u"<b>x</b>\n<i>y</i>", kChanged},
    {"between images", u"<img src=a>  <img src=b>", u"<img src=a> <img src=b>", kChanged},
    {"word, line break, tag", u"Modul\n  <code>x</code>", u"Modul\n<code>x</code>", kChanged},
    {"custom elements are phrasing", u"a \n<my-el>b</my-el>\t\nc", u"a\n<my-el>b</my-el>\nc", kChanged},
    {"before a lower-case a as before any other", u"<b>x</b> <a href=y>z</a>", u"<b>x</b> <a href=y>z</a>",
     kUnchanged},
    // Next to block elements it goes.
    {"paragraphs", u"<p>\n  a\n</p>\n<p> b </p>", u"<p>a</p><p>b</p>", kChanged},
    {"list items", u"<ul>\n <li>a</li>\n <li>b</li>\n</ul>", u"<ul><li>a</li><li>b</li></ul>", kChanged},
    {"line break element", u"a <br> b", u"a<br>b", kChanged},
    {"table cells", u"<tr> <td> a </td>  <td>b</td> </tr>", u"<tr><td>a</td><td>b</td></tr>", kChanged},
    {"upper-case block tags", u"x <DIV> y </Div> z", u"x<DIV>y</Div>z", kChanged},
    {"block beside phrasing", u"<p> <b>a</b> </p>", u"<p><b>a</b></p>", kChanged},
    // Comments and declarations are phrasing-like: the space stays.
    {"comment between words", u"a <!-- x  y --> b", u"a <!-- x  y --> b", kUnchanged},
    {"comment beside a block", u"<p> <!--x--> </p>", u"<p><!--x--></p>", kChanged},
    {"doctype", u"<!DOCTYPE html>\n<html>\n<body>", u"<!DOCTYPE html><html><body>", kChanged},
    // Inside tags.
    {"attributes over lines", u"<div\n   class=\"a\"\n   id=b\n>x</div>", u"<div class=\"a\" id=b>x</div>", kChanged},
    {"quoted values untouched", u"<img alt=\"a  b\" title='c\n d'  >", u"<img alt=\"a  b\" title='c\n d'>", kChanged},
    {"quoted > in a value", u"<a title=\"x > y\"  href=z>w</a>", u"<a title=\"x > y\" href=z>w</a>", kChanged},
    {"space before /> kept", u"<br  />", u"<br />", kChanged},
    {"space after / kept", u"<br/ >", u"<br/ >", kUnchanged},
    {"unquoted value then >", u"<a href=x >y</a>", u"<a href=x>y</a>", kChanged},
    {"end tag", u"<b>x</b\n>", u"<b>x</b>", kChanged},
    // Sections pass through untouched.
    {"script", u"a <script> x  =  1;\n</script>  b", u"a <script> x  =  1;\n</script> b", kChanged},
    {"style", u"<style>\n p  { }\n</style>\n<p>", u"<style>\n p  { }\n</style><p>", kChanged},
    {"textarea", u"<textarea>\n a  b\n</textarea>", u"<textarea>\n a  b\n</textarea>", kUnchanged},
    {"pre with markup", u"<pre>\n a  <b> c </b>\n</pre>\n x", u"<pre>\n a  <b> c </b>\n</pre>x", kChanged},
    {"nested pre", u"<pre><pre> a </pre>  b  </pre> c", u"<pre><pre> a </pre>  b  </pre>c", kChanged},
    {"pre tag itself compacted", u"<pre  class=x>  a</pre>", u"<pre class=x>  a</pre>", kChanged},
    {"letter case kept", u"<SCRIPT>x</SCRIPT>  y", u"<SCRIPT>x</SCRIPT> y", kChanged},
    {"script with escapes", u"<script><!-- <script>  </script> --></script>  a",
     u"<script><!-- <script>  </script> --></script> a", kChanged},
    {"script end tag cut off by the end of the text", u"<script>a</script x", u"<script>a</script x", kUnchanged},
    {"plaintext to the end", u"<plaintext> a  b", u"<plaintext> a  b", kUnchanged},
    {"title untouched", u"<title> a  b </title>", u"<title> a  b </title>", kUnchanged},
    {"unclosed comment", u"a  b<!--  c", u"a b<!--  c", kChanged},
    {"cut-off tag at the end", u"a  <b class=\"x  y", u"a <b class=\"x  y", kChanged},
    // A missing section end leaves the text as it was.
    {"missing script end", u"a  b<script>  x", u"a  b<script>  x", TSafeStatus::MissingScriptEnd},
    {"missing style end", u"a  <style>x", u"a  <style>x", TSafeStatus::MissingStyleEnd},
    {"missing textarea end", u"<textarea>  x", u"<textarea>  x", TSafeStatus::MissingTextareaEnd},
    {"missing pre end", u"a  <pre> x", u"a  <pre> x", TSafeStatus::MissingPreEnd},
    {"missing inner pre end", u"<pre><pre></pre>  a", u"<pre><pre></pre>  a", TSafeStatus::MissingPreEnd},
    {"a script end in an escape still ends it", u"<script><!-- </script> -->  x",
     u"<script><!-- </script> --> x", kChanged},
};

TEST(SafeCompression, Cases) {
  for (const Case& c : kCases) {
    // Each side works on its own copy of the input, so one result cannot feed the other.
    std::u16string text(c.text);
    EXPECT_EQ(CompressSafely(text), c.status) << c.name;
    // Both sides pass through Shown, so a difference prints readably.
    EXPECT_EQ(Shown(text), Shown(c.expected)) << c.name;
    std::u16string byModel(c.text);
    EXPECT_EQ(model::ModelCompressSafely(byModel), c.status) << "model: " << c.name;
    EXPECT_EQ(Shown(byModel), Shown(c.expected)) << "model: " << c.name;
  }
}

// Pages made of pieces that meet each other in every order: markup of every
// kind, whitespace of every kind, long words for the vector loops.
std::u16string RandomPage(std::mt19937& random) {
  // Half tags, stray quotes, lone dashes and comment openers let tokens meet in odd ways;
  // "<script><!--" opens an escape inside a script.
  static const std::u16string_view kPieces[] = {
      u"word", u"Straße", u"abcdefghijklmnopqrstuvwxyz", u"x", u" ", u"  ", u"\n", u"\r\n", u"\t", u"\n    ",
      u"                  ", u"\f", u"\u00A0", u"<p>", u"</p>", u"<P class=\"a  b\">", u"<b>", u"</b>",
      u"<code>", u"</code>", u"<br/>", u"<br />", u"<img src=\"a b\">", u"<a href='x>y'>", u"</a>",
      u"<div\n class = \"x\"  >", u"</div >", u"<li>", u"<td>", u"<my-el>", u"<pre>", u"</pre>",
      u"<PRE class=x>", u"</pre >", u"<listing>", u"</listing>", u"<script>", u"</script>", u"</SCRIPT >",
      u"<!--", u"-->", u"--!>", u"-", u"<style>", u"</style>", u"<textarea>", u"</textarea>", u"<title>",
      u"</title>", u"<xmp>", u"</xmp>", u"<plaintext>", u"<!DOCTYPE html>", u"<?x?>", u"</>", u"</ x>", u"<",
      u">", u"\"", u"'", u"=", u"/", u"</", u"<a", u"<a =", u"<script><!--", u"<!-->", u" >", u"/ >",
  };
  // Each closer, added at the end with odds of one in two, can close a section, a comment, a
  // quoted value or a tag that the pieces left open.
  static const std::u16string_view kClosers[] = {u"</script>", u"</style>", u"</textarea>", u"</pre>", u"-->",
                                                  u"\">", u"'>", u">"};
  std::u16string page;
  // From 0 to 39 pieces, so empty pages occur too.
  const std::size_t count = random() % 40;
  for (std::size_t k = 0; k < count; ++k) page += kPieces[random() % std::size(kPieces)];
  // Mostly closed sections, so that most pages are compressed.
  if (random() % 4 != 0) {
    for (std::u16string_view closer : kClosers) {
      if (random() % 2 == 0) page += closer;
    }
  }
  return page;
}

TEST(SafeCompression, MatchesTheModelOnRandomPages) {
  // A fixed seed gives the same 30000 pages on every run, and a failure prints the page that
  // caused it.
  std::mt19937 random(20261212);
  int compressed = 0;
  for (int i = 0; i < 30000; ++i) {
    const std::u16string page = RandomPage(random);
    std::u16string fast = page;
    std::u16string slow = page;
    const TSafeStatus fastStatus = CompressSafely(fast);
    const TSafeStatus slowStatus = model::ModelCompressSafely(slow);
    // ASSERT stops at the first difference, so only one failing page is reported.
    ASSERT_EQ(fastStatus, slowStatus) << Shown(page);
    ASSERT_EQ(Shown(fast), Shown(slow)) << Shown(page);
    // Any status but Changed must leave the text as given, whatever the two sides agree on.
    if (fastStatus == TSafeStatus::Unchanged || fastStatus != TSafeStatus::Changed) {
      ASSERT_EQ(fast, page) << "a text not compressed stays as it was: " << Shown(page);
    }
    compressed += fastStatus == TSafeStatus::Changed;
  }
  // The pages reach the compression, not only its stops.
  EXPECT_GT(compressed, 10000);
}

// The engine alone, on a text of 2000 pieces, long enough for the vector loop the test name refers
// to.
TEST(SafeCompression, LongTextRunsThroughTheVectorLoop) {
  constexpr std::u16string_view kLetters = u"abcdefghijklmnopqrstuvwxyz";
  std::u16string text;
  std::u16string expected;
  for (int i = 0; i < 2000; ++i) {
    // Each piece is "Wort", i % 5 blanks, a line break and a letter. The run holds a line break,
    // so it becomes one: for i = 3, "Wort   \nd" gives "Wort\nd". When i % 5 is 0, the run is the
    // lone "\n", which stays.
    text += u"Wort" + std::u16string(static_cast<std::size_t>(i % 5), u' ') + u"\n" + kLetters[i % 26];
    expected += u"Wort\n" + std::u16string(1, kLetters[i % 26]);
  }
  EXPECT_EQ(CompressSafely(text), TSafeStatus::Changed);
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace tavi
