/*
 * Tests DecodeReferences, which replaces character references in UTF-16 text with the characters
 * they stand for and reports through its first argument how many it replaced. A predicate tells
 * which code points the target encoding can hold, and a reference whose characters do not fit
 * stays as written. Fixed cases cover named, decimal and hexadecimal forms and the forms that must
 * stay. A slow model that tries every table name at each "&" is compared with the fast function on
 * generated text under three predicates. A round trip checks that decoding undoes
 * ConvertSpecialChars on text that has no references of its own.
 */
#include "html/CharacterReferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "html/HTMTools.h"

namespace tavi {
namespace {

// Predicates passed as canHold: every code point fits, or only those up to U+00FF.
bool AnyCharacter(char32_t) { return true; }
bool Latin1(char32_t c) { return c <= 0xFF; }
// Windows-1252 beyond Latin-1, as far as these tests use it.
bool Cp1252(char32_t c) { return (c <= 0xFF && (c < 0x80 || c > 0x9F)) || c == 0x20AC || c == 0x2019 || c == 0x2122; }

// One fixed case: the source, the text DecodeReferences must return, and the count it must report,
// which is 0 wherever source and expected are equal.
struct DecodeCase {
  const char* name;
  std::u16string source;
  std::u16string expected;
  std::int32_t count;
};

const DecodeCase kDecodeCases[] = {
    // Named, decimal and hexadecimal references.
    {"empty", u"", u"", 0},
    {"named", u"K&ouml;ln &auml;&Auml;&szlig;", u"Köln äÄß", 4},
    {"decimal and hex", u"&#228;&#xE4;&#XE4;&#0000228;&#x000e4;", u"äääää", 5},
    {"two code points", u"&fjlig;&NotEqualTilde;", u"fj\u2242\u0338", 2},
    {"outside the BMP", u"&#x1F600;&Afr;", u"\U0001F600\U0001D504", 2},
    {"longest name", u"&CounterClockwiseContourIntegral;", u"\u2233", 1},
    {"whitespace numbers", u"a&#9;b&#10;c&#x0C;d", u"a\tb\nc\fd", 3},
    {"euro and trade", u"&euro;&trade;&#8364;", u"€™€", 3},
    {"after a lone ampersand", u"&&auml;;", u"&ä;", 1},
    {"next to each other", u"&auml;&ouml;&uuml;", u"äöü", 3},
    // Markup characters stay references, in any form.
    {"markup names", u"&amp;&lt;&gt;&quot;&apos;&AMP;&LT;&GT;&QUOT;", u"&amp;&lt;&gt;&quot;&apos;&AMP;&LT;&GT;&QUOT;", 0},
    {"markup numbers", u"&#38;&#x26;&#60;&#62;&#34;&#39;&#x27;&#060;", u"&#38;&#x26;&#60;&#62;&#34;&#39;&#x27;&#060;", 0},
    {"markup as part of two", u"&nvlt;&nvgt;", u"&nvlt;&nvgt;", 0},
    // Not references, or not decodable.
    {"no semicolon", u"&auml &auml", u"&auml &auml", 0},
    {"unknown name", u"&AUML;&foo;&auml_;", u"&AUML;&foo;&auml_;", 0},
    {"empty forms", u"&;&#;&#x;&#xG;&# 1;", u"&;&#;&#x;&#xG;&# 1;", 0},
    {"numbers without semicolon", u"&#228 &#xE4", u"&#228 &#xE4", 0},
    {"nul", u"&#0;&#x0;", u"&#0;&#x0;", 0},
    {"surrogates", u"&#xD800;&#xDFFF;&#55296;", u"&#xD800;&#xDFFF;&#55296;", 0},
    {"past the last code point", u"&#x110000;&#99999999999999999999999;", u"&#x110000;&#99999999999999999999999;", 0},
    {"controls and CR", u"&#13;&#1;&#x7F;&#128;&#x9F;", u"&#13;&#1;&#x7F;&#128;&#x9F;", 0},
    {"noncharacters", u"&#xFFFE;&#xFFFF;&#xFDD0;&#x10FFFF;", u"&#xFFFE;&#xFFFF;&#xFDD0;&#x10FFFF;", 0},
    {"name too long", u"&CounterClockwiseContourIntegralX;", u"&CounterClockwiseContourIntegralX;", 0},
    {"at the very end", u"x&", u"x&", 0},
    // A decoded character never joins what stands before it into a new
    // reference.
    {"letter behind an open name", u"&au&#109;l;", u"&au&#109;l;", 0},
    {"semicolon behind a name", u"&auml&#59;", u"&auml&#59;", 0},
    {"digit behind an open number", u"&#&#51;8;", u"&#&#51;8;", 0},
    {"two letters behind an open name", u"&x&fjlig;", u"&x&fjlig;", 0},
    {"letters where nothing is open", u"x&#109;&#65;&#65; &#35;&#59;", u"xmAA #;", 5},
    {"a closed reference is not open", u"&amp;&#109;&auml;&#109;", u"&amp;mäm", 3},
    {"text around stays", u"<p title=\"&auml;\">\u00e4</p>", u"<p title=\"ä\">\u00e4</p>", 1},
};

TEST(CharacterReferences, DecodesTheCases) {
  for (const DecodeCase& c : kDecodeCases) {
    // Starts at -1 so that a call which never writes the count fails every expected value, 0
    // included.
    std::int32_t count = -1;
    EXPECT_EQ(DecodeReferences(count, c.source, AnyCharacter), c.expected) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
  }
}

TEST(CharacterReferences, KeepsWhatTheEncodingCannotHold) {
  std::int32_t count = 0;
  // Only &auml; fits Latin-1; the euro sign, U+0100 and the OE ligature stay as references, so the
  // count is 1.
  EXPECT_EQ(DecodeReferences(count, u"&auml;&euro;&#8364;&#x100;&OElig;", Latin1), u"ä&euro;&#8364;&#x100;&OElig;");
  EXPECT_EQ(count, 1);
  // Under Cp1252 the euro sign and right quote decode, U+0100 does not, and &fjlig; gives two
  // ASCII letters, so four references are replaced; the count is this call's alone, not 1 + 4.
  EXPECT_EQ(DecodeReferences(count, u"&auml;&euro;&rsquo;&#x100;&fjlig;", Cp1252), u"ä€’&#x100;fj");
  EXPECT_EQ(count, 4);
  // Both code points of a pair must fit.
  EXPECT_EQ(DecodeReferences(count, u"&NotEqualTilde;", Latin1), u"&NotEqualTilde;");
  EXPECT_EQ(count, 0);
}

TEST(CharacterReferences, TableIsTheStandardsList) {
  const auto table = NamedReferences();
  ASSERT_EQ(table.size(), 2125u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(table[i - 1].name, table[i].name) << "binary search needs the sorted order";
    }
    // Names are checked with isalnum, so no entry holds a ";" or other punctuation.
    for (char c : table[i].name) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << table[i].name;
    }
  }
}

// The slow model: at each "&", every name of the table is tried in turn,
// and a number is read as text and converted by the library.
std::u16string Model(std::int32_t& count, std::u16string_view s, bool (*canHold)(char32_t)) {
  // Code points a numeric reference may yield: NUL, the C0 controls other than tab, LF and FF, C1
  // controls, surrogates, U+FDD0 to U+FDEF and the last two of each plane are refused; e.g.
  // 0x1FFFE % 0x10000 is 0xFFFE, so it is refused.
  auto inRanges = [](char32_t c) {
    const std::pair<char32_t, char32_t> refused[] = {{0x00, 0x08}, {0x0B, 0x0B}, {0x0D, 0x1F}, {0x7F, 0x9F},
                                                     {0xD800, 0xDFFF}, {0xFDD0, 0xFDEF}};
    for (auto [low, high] : refused) {
      if (c >= low && c <= high) return false;
    }
    return c <= 0x10FFFF && c % 0x10000 < 0xFFFE;
  };
  // Zero passes so that the empty second half of a single code point result fits; the five markup
  // characters never fit, so their references stay as written.
  auto fits = [&](char32_t c) { return c == 0 || (canHold(c) && std::u32string_view(U"&<>\"'").find(c) == std::u32string_view::npos); };
  // Above U+FFFF a surrogate pair is built: U+1F600 minus 0x10000 is 0xF600, giving 0xD800 + 0x3D
  // = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
  auto utf16 = [](char32_t c) {
    return c < 0x10000 ? std::u16string(1, static_cast<char16_t>(c))
                       : std::u16string{static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                                        static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
  };
  std::u16string out;
  count = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == u'&') {
      // Only the nearest ";" is tried, so in "&foo&auml;" the body "foo&auml" matches nothing, the
      // first "&" is copied, and the second is tried on its own later.
      const std::size_t semicolon = s.find(u';', i);
      if (semicolon != std::u16string_view::npos) {
        std::string body;
        // Non-ASCII units become '?', which matches no name and no digit.
        for (char16_t c : s.substr(i + 1, semicolon - i - 1)) body += c < 0x80 ? static_cast<char>(c) : '?';
        std::optional<std::pair<char32_t, char32_t>> chars;
        if (body.size() >= 2 && body[0] == '#') {
          const bool hex = body[1] == 'x' || body[1] == 'X';
          const std::string digits = body.substr(hex ? 2 : 1);
          const bool wellFormed = !digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos;
          const std::size_t nonZero = digits.find_first_not_of('0');
          const std::string significant = nonZero == std::string::npos ? "0" : digits.substr(nonZero);
          // Leading zeros are dropped first, so &#0000228; reads as 228; eight significant digits
          // keep stoul and the cast within 0xFFFFFFFF, and anything longer is past U+10FFFF
          // anyway. All zeros give "0", which inRanges refuses.
          if (wellFormed && significant.size() <= 8) {
            const auto value = static_cast<char32_t>(std::stoul(significant, nullptr, hex ? 16 : 10));
            if (inRanges(value)) chars = {value, 0};
          }
        } else {
          // The whole body must equal a name, so "auml_" or "AUML" finds no row.
          for (const TNamedReference& row : NamedReferences()) {
            if (row.name == body) chars = {row.first, row.second};
          }
        }
        // A letter, digit, "#" or ";" behind "&" and letters, digits and
        // "#" would make a new reference.
        if (chars && chars->first < 0x80 && (std::isalnum(static_cast<int>(chars->first)) || chars->first == '#' ||
                                             chars->first == ';')) {
          // If everything after the last "&" of the output is letters, digits or "#", the decoded
          // character would extend an open name or number: in "&au&#109;l;" the "m" would complete
          // "&auml;", so the reference stays.
          const std::size_t lastAmp = out.rfind(u'&');
          if (lastAmp != std::u16string::npos &&
              std::all_of(out.begin() + static_cast<std::ptrdiff_t>(lastAmp) + 1, out.end(),
                          [](char16_t c) { return c < 0x80 && (std::isalnum(c) || c == u'#'); })) {
            chars.reset();
          }
        }
        // Both halves must fit; for a single code point the second is 0.
        if (chars && fits(chars->first) && fits(chars->second)) {
          out += utf16(chars->first);
          if (chars->second != 0) out += utf16(chars->second);
          ++count;
          // Skips the whole reference; without a match only the "&" is copied below, and scanning
          // goes on at the next unit, so a later "&" inside the body is still tried.
          i = semicolon + 1;
          continue;
        }
      }
    }
    out += s[i++];
  }
  return out;
}

// Pieces that make references, near misses and plain text.
std::u16string RandomText(std::mt19937& random) {
  // Reference starts, digits with and without ";", names, non-ASCII text and a lone surrogate, so
  // random joins give references, near misses and decoded characters that land behind open names.
  static const std::u16string pieces[] = {
      u"&", u"#", u"x", u"X", u";", u"&#", u"&#x", u"&#X", u"0", u"1", u"9", u"e4;", u"D800;", u"110000;",
      u"FFFE;", u"13;", u"38;", u"99999;", u"9;", u"159;", u"8364;", u"fdd0;", u"1F600;", u"&#59;", u"&#x6D;",
      u"&#35;", u"&#65;", u"&au", u"ml;",
      u"a", u"auml", u"Auml;", u"&auml;", u"&lt;", u"&euro;", u"amp", u"lt", u"nvlt", u"fjlig", u"euro", u"trade", u"NotEqualTilde", u"Afr",
      u"quot", u"szlig", u"ä", u"€", u"\u0100", u"\U0001F600", u" ", u"<p>", u"\xD800"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), length(0, 40);
  std::u16string text;
  for (std::size_t n = length(random); n > 0; --n) text += pieces[pick(random)];
  return text;
}

TEST(CharacterReferences, MatchesTheSlowModelOnGeneratedText) {
  // A fixed seed makes a failing round, reported by number, reproducible.
  std::mt19937 random(20);
  for (int round = 0; round < 20000; ++round) {
    const std::u16string text = RandomText(random);
    for (auto canHold : {AnyCharacter, Latin1, Cp1252}) {
      std::int32_t fast = -1, slow = -1;
      ASSERT_EQ(DecodeReferences(fast, text, canHold), Model(slow, text, canHold)) << round;
      ASSERT_EQ(fast, slow) << round;
    }
  }
}

// What "-e" writes, "-d" reads back: for a text without references of its
// own, decoding undoes the conversion exactly.
TEST(CharacterReferences, UndoesTheConversion) {
  std::mt19937 random(21);
  TCharCodeSet markup;
  markup.set('&').set('<').set('>');
  std::u16string latin1;
  // The 96 units U+00A0 to U+00FF; round % 96 picks the start of a three-unit run, which substr
  // clips near the end.
  for (char16_t c = 0xA0; c <= 0xFF; ++c) latin1 += c;
  int tried = 0;
  for (int round = 0; round < 20000; ++round) {
    std::u16string text = RandomText(random);
    text.insert(text.size() / 2, latin1.substr(round % 96, 3));
    std::int32_t found = 0, converted = 0, decoded = 0;
    // A text the decoder would change already holds references, which conversion would not give
    // back, so only texts that decode to themselves are tried.
    if (DecodeReferences(found, text, AnyCharacter) != text || found != 0) continue;
    ++tried;
    const std::u16string entities = ConvertSpecialChars(converted, text, false, markup);
    ASSERT_EQ(DecodeReferences(decoded, entities, AnyCharacter), text) << round;
    // Each entity written by the conversion must be counted once when decoded.
    ASSERT_EQ(decoded, converted) << round;
  }
  EXPECT_GT(tried, 5000) << "too few texts without references to say much";
}

}  // namespace
}  // namespace tavi
