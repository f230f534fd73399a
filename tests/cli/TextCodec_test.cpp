/*
 * Tests a text codec that turns bytes in UTF-8, UTF-16LE, windows-1252 or ISO-8859-1 into UTF-16
 * text with a byte-order-mark flag (Decode, TDecoder) and turns text back into bytes (Encode,
 * EncodedSize, EncodeInPlace). Table cases check exact round trips and the offset that each
 * TCodecError reports through where(). The piecewise tests keep a pending buffer and erase from it
 * the prefix that each Feed reports as consumed. A slow model, one code point at a time, together
 * with a seeded generator, checks the fast paths on random text from shifted alignments. The last
 * tests cover inputs of several megabytes and in-place encoding across 16 K-unit steps, with and
 * without a per-step conversion.
 */
#include "cli/TextCodec.h"

#include <gtest/gtest.h>

#include <random>

namespace tavi::cli {
namespace {

// With requested left empty, Decode picks the encoding itself: the rows show that leading EF BB BF
// gives Utf8 and leading FF FE gives Utf16Le, both with mark true. Otherwise the input is plain
// UTF-8.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::optional<TEncoding> requested;
  std::u16string text;
  TEncoding encoding;
  bool mark;
};

// Each row must round-trip to the same bytes, so mark bytes are kept out of the text. In the
// windows-1252 row with undefined bytes, 0x81 and 0x9D decode to the units of the same value and
// must encode back to those bytes.
const DecodeCase kDecodeCases[] = {
    {"utf-8 default", "Gr\xC3\xBC\xC3\x9F" "e", std::nullopt, u"Grüße", TEncoding::Utf8, false},
    {"utf-8 mark kept apart", "\xEF\xBB\xBFx", std::nullopt, u"x", TEncoding::Utf8, true},
    {"utf-8 astral", "\xF0\x9F\x98\x80", std::nullopt, u"\U0001F600", TEncoding::Utf8, false},
    {"utf-8 nul survives", std::string("a\0b", 3), std::nullopt, std::u16string(u"a\0b", 3), TEncoding::Utf8, false},
    {"utf-16le by its mark", std::string("\xFF\xFE" "a\0\xE4\0", 6), std::nullopt, u"aä", TEncoding::Utf16Le, true},
    {"utf-16le asked, no mark", std::string("a\0", 2), TEncoding::Utf16Le, u"a", TEncoding::Utf16Le, false},
    {"cp1252 euro and trade", "\x80\x99\xE4", TEncoding::Windows1252, u"\u20AC\u2122ä", TEncoding::Windows1252, false},
    {"cp1252 undefined bytes", "\x81\x9D", TEncoding::Windows1252, u"\u0081\u009D", TEncoding::Windows1252, false},
    {"latin-1 controls", "\x80\x99\xE4", TEncoding::Iso88591, u"\u0080\u0099ä", TEncoding::Iso88591, false},
};

TEST(TextCodec, DecodesAndEncodesBack) {
  for (const DecodeCase& c : kDecodeCases) {
    const TDecoded decoded = Decode(c.bytes, c.requested);
    EXPECT_EQ(decoded.text, c.text) << c.name;
    EXPECT_EQ(decoded.encoding, c.encoding) << c.name;
    EXPECT_EQ(decoded.byteOrderMark, c.mark) << c.name;
    // The mark is written only when byteOrderMark is true, so the mark flag is part of what makes
    // the bytes come back exact.
    EXPECT_EQ(Encode(decoded.text, decoded.encoding, decoded.byteOrderMark), c.bytes) << c.name;
  }
}

// offset is counted from the first byte of the whole input, mark included.
struct BadCase {
  const char* name;
  std::string bytes;
  std::optional<TEncoding> requested;
  std::size_t offset;
};

// Overlong, surrogate and out-of-range sequences are reported at their lead byte, for example 1 in
// "x\xC0\xAF". A bad continuation byte is reported at its own index, 1 in "\xC3(". A sequence cut
// off by the end is reported at its lead, 3. The odd UTF-16LE input is 2 mark bytes plus one unit,
// so its leftover byte sits at offset 4.
const BadCase kBadInput[] = {
    {"stray continuation", "ab\x80", std::nullopt, 2},
    {"overlong slash", "x\xC0\xAF", std::nullopt, 1},
    {"overlong three bytes", "\xE0\x80\x80", std::nullopt, 0},
    {"encoded surrogate", "\xED\xA0\x80", std::nullopt, 0},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", std::nullopt, 0},
    {"truncated at end", "abc\xE2\x82", std::nullopt, 3},
    {"bad second byte", "\xC3(", std::nullopt, 1},
    {"offset counts the mark", "\xEF\xBB\xBF\xFF", std::nullopt, 3},
    {"odd utf-16le", std::string("\xFF\xFE" "a\0b", 5), std::nullopt, 4},
};

// Only the offset is checked in the catch; a call that does not throw is recorded by ADD_FAILURE.
TEST(TextCodec, RejectsInvalidInputAtItsOffset) {
  for (const BadCase& c : kBadInput) {
    try {
      Decode(c.bytes, c.requested);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const TCodecError& error) {
      EXPECT_EQ(error.where(), c.offset) << c.name;
    }
  }
}

TEST(TextCodec, RefusesCharactersTheEncodingCannotHold) {
  EXPECT_THROW(Encode(u"a\u0100", TEncoding::Iso88591, false), TCodecError);
  EXPECT_THROW(Encode(u"\u20AC", TEncoding::Iso88591, false), TCodecError);
  EXPECT_THROW(Encode(u"\u0100", TEncoding::Windows1252, false), TCodecError);
  EXPECT_THROW(Encode(u"\xD800", TEncoding::Utf8, false), TCodecError);
  try {
    Encode(u"ab\u4E2D", TEncoding::Windows1252, false);
  } catch (const TCodecError& error) {
    EXPECT_EQ(error.where(), 2u);
    EXPECT_STREQ(error.what(), "character U+4E2D cannot be written in windows-1252");
  }
}

// The accepted spellings differ in case, "latin1" is taken as ISO-8859-1, and an unknown name
// gives nullopt instead of throwing.
TEST(TextCodec, ParsesEncodingNames) {
  EXPECT_EQ(ParseEncoding("UTF-8"), TEncoding::Utf8);
  EXPECT_EQ(ParseEncoding("utf-16le"), TEncoding::Utf16Le);
  EXPECT_EQ(ParseEncoding("Windows-1252"), TEncoding::Windows1252);
  EXPECT_EQ(ParseEncoding("latin1"), TEncoding::Iso88591);
  EXPECT_EQ(ParseEncoding("ebcdic"), std::nullopt);
}

}  // namespace
}  // namespace tavi::cli

namespace tavi::cli {
namespace {

// Input read in pieces may cut a character or a mark anywhere: every cut
// must give the text of the whole, and an error the offset of the whole.
TEST(TextCodec, PiecewiseDecodingMatchesTheWhole) {
  for (const DecodeCase& c : kDecodeCases) {
    // Piece sizes of 1 to 4 bytes put a cut at every position inside the longest sequence and
    // inside the three-byte mark.
    for (std::size_t piece = 1; piece <= 4; ++piece) {
      TDecoder decoder(c.requested);
      std::string pending;
      for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
        // Feed returns how many bytes of pending it used. The unused tail, such as half a
        // character, stays in pending and is offered again together with the next piece. The flag
        // marks the last piece, after which nothing may be left over.
        pending += c.bytes.substr(at, piece);
        pending.erase(0, decoder.Feed(pending, at + piece >= c.bytes.size()));
      }
      // Empty input never enters the loop, so the final Feed has to be made here before Finish.
      if (c.bytes.empty()) decoder.Feed("", true);
      const TDecoded decoded = std::move(decoder).Finish();
      EXPECT_EQ(decoded.text, c.text) << c.name << " in pieces of " << piece;
      EXPECT_EQ(decoded.byteOrderMark, c.mark) << c.name << " in pieces of " << piece;
    }
  }
  // Bad input is fed one byte at a time. The expected offset is still that of the whole input, so
  // the decoder has to count the bytes it has already consumed.
  for (const BadCase& c : kBadInput) {
    TDecoder decoder(c.requested);
    std::string pending;
    try {
      for (std::size_t at = 0; at < c.bytes.size(); ++at) {
        pending += c.bytes[at];
        pending.erase(0, decoder.Feed(pending, at + 1 == c.bytes.size()));
      }
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const TCodecError& error) {
      EXPECT_EQ(error.where(), c.offset) << c.name;
    }
  }
}

}  // namespace
}  // namespace tavi::cli

namespace tavi::cli {
namespace {

// A slow model of the codecs, one code point at a time, for the checks of
// the fast paths below on generated text.
struct TModelDecoded {
  std::u16string text;
  // An absolute offset: base is added to the position inside the view given to the model.
  std::optional<std::size_t> error;  // byte offset
};

// Lead bytes C2–DF, E0–EF and F0–F4 start sequences of 2, 3 and 4 bytes. C0, C1, F5–FF and stray
// continuation bytes fail at once. For E2 82 AC the code point grows from 0x2 to 0x82 to 0x20AC,
// which is at least 0x800 and so valid.
TModelDecoded ModelDecodeUtf8(std::string_view bytes, std::size_t base) {
  TModelDecoded out;
  std::size_t i = 0;
  // The model stops at the first error and returns the text decoded so far with that offset.
  auto fail = [&](std::size_t at) {
    out.error = base + at;
    return out;
  };
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.text += static_cast<char16_t>(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t cp = 0;
    std::uint32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, cp = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, cp = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, cp = lead & 0x07u, minimum = 0x10000;
    } else {
      return fail(i);
    }
    for (std::size_t k = 1; k < length; ++k) {
      // A sequence that runs past the end is reported at its lead byte, as in the "truncated at
      // end" case.
      if (i + k >= bytes.size()) return fail(i);  // cut off by the end
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      // A byte that is not a continuation byte is reported at its own index, not at the lead.
      if ((next & 0xC0) != 0x80) return fail(i + k);
      cp = (cp << 6) | (next & 0x3Fu);
    }
    // Overlong forms, values above U+10FFFF and encoded surrogates fail at the lead byte; E0 80
    // 80, for example, builds 0, which is below 0x800.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail(i);
    // For U+1F600, 0xF600 >> 10 is 0x3D, giving D83D, and 0xF600 & 0x3FF is 0x200, giving DE00.
    if (cp >= 0x10000) {
      out.text += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out.text += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out.text += static_cast<char16_t>(cp);
    }
    i += length;
  }
  return out;
}

// The bytes of text in encoding, or the index of the first unit it cannot hold.
std::pair<std::string, std::optional<std::size_t>> ModelEncode(std::u16string_view text, TEncoding encoding) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = text[i];
    if (encoding == TEncoding::Utf16Le) {
      out += static_cast<char>(cp & 0xFF);
      out += static_cast<char>(cp >> 8);
      continue;
    }
    if (encoding != TEncoding::Utf8) {
      // Latin-1 maps units up to 0xFF to the byte of the same value. For windows-1252 the range
      // 80–9F is refused first, then the 32-entry table for bytes 80..9F decides: a unit found at
      // position at is written as byte 0x80 + at.
      int byte = cp <= 0xFF ? static_cast<int>(cp) : -1;
      if (encoding == TEncoding::Windows1252) {
        if (cp >= 0x80 && cp <= 0x9F) byte = -1;
        static const std::u16string_view high =
            u"\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D\u017D\u008F"
            u"\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\u009D\u017E\u0178";
        const std::size_t at = high.find(static_cast<char16_t>(cp));
        if (at != std::u16string_view::npos) byte = 0x80 + static_cast<int>(at);
      }
      if (byte < 0) return {out, i};
      out += static_cast<char>(byte);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A high surrogate must be followed by a low one. An unpaired high or a lone low unit fails
      // at its own index, with the bytes written so far.
      if (cp > 0xDBFF || i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return {out, i};
      // For D83D DE00: (0x3D << 10) + 0x200 + 0x10000 = 0x1F600. The ++i skips the low unit.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00u);
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return {out, std::nullopt};
}

// Generated input: runs of ASCII of every length from 0 to 40 between other
// pieces, so that every piece meets every position in a block of the fast
// paths; a few pieces are invalid on purpose. Long inputs cross the steps
// (16 K units) of the encoders.
class TGenerator {
 public:
  // A fixed seed makes every run generate the same inputs.
  explicit TGenerator(std::uint32_t seed) : random_(seed) {}

  // The result is uniform in [0, n-1]; the callers shown pass n of at least 1, since pieces is
  // positive inside the loops.
  std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  std::string Ascii() {
    // Run lengths go from 0 to 40 and the characters from 0 to 0x7F, so NUL bytes occur too.
    std::string run(Below(41), 'a');
    for (char& c : run) c = static_cast<char>(Below(0x80));
    return run;
  }

  std::string Utf8(std::size_t pieces, bool withInvalid) {
    static const std::string_view kValid[] = {"\xC3\xBC", "\xC2\x80", "\xDF\xBF", "\xE2\x82\xAC", "\xE0\xA0\x80",
                                              "\xEF\xBF\xBF", "\xED\x9F\xBF", "\xEE\x80\x80", "\xF0\x9F\x98\x80",
                                              "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBB\xBF"};
    static const std::string_view kInvalid[] = {"\x80", "\xBF", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80",
                                                "\xED\xBF\xBF", "\xF0\x80\x80\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
                                                "\xFF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xC3\xC3", "\xE2\x41\x80"};
    // About one input in eight starts with the mark. The same three bytes are also in kValid, so
    // they occur mid-text, where they must decode as an ordinary character.
    std::string bytes = Below(8) == 0 ? "\xEF\xBB\xBF" : "";
    for (std::size_t k = 0; k < pieces; ++k) {
      bytes += Ascii();
      // Below(pieces) == 0 adds on average about one invalid piece to each input that allows them.
      if (withInvalid && Below(pieces) == 0) {
        bytes += kInvalid[Below(std::size(kInvalid))];
      } else {
        bytes += kValid[Below(std::size(kValid))];
      }
    }
    return bytes;
  }

  // Builds text from the same ASCII runs and units at encoding edges. Rarely it adds a lone
  // surrogate from kLone, which UTF-8, windows-1252 and Latin-1 must refuse and UTF-16LE writes as
  // it is.
  std::u16string Utf16(std::size_t pieces, bool withLone) {
    static const std::u16string_view kValid[] = {u"\u00FC", u"\u0080", u"\u00FF", u"\u0100", u"\u07FF", u"\u0800",
                                                 u"\u20AC", u"\u2122", u"\u0178", u"\uFFFF", u"\U0001F600", u"\U0010FFFF"};
    static const std::u16string_view kLone[] = {u"\xD800", u"\xDBFF", u"\xDC00", u"\xDFFF"};
    std::u16string text;
    for (std::size_t k = 0; k < pieces; ++k) {
      for (char c : Ascii()) text += static_cast<char16_t>(c);
      text += withLone && Below(pieces) == 0 ? kLone[Below(std::size(kLone))] : kValid[Below(std::size(kValid))];
    }
    return text;
  }

 private:
  std::mt19937 random_;
};

// Every hundredth round uses 2000 pieces so that the input crosses the encoders' steps, and odd
// rounds allow invalid pieces.
TEST(TextCodec, FastCodecsMatchTheModelOnGeneratedText) {
  TGenerator generate(20240611);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t pieces = round % 100 == 0 ? 2000 : generate.Below(12);
    const bool invalid = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round));

    // Decoding, whole and in pieces, from every alignment.
    const std::string bytes = generate.Utf8(pieces, invalid);
    const bool mark = bytes.starts_with("\xEF\xBB\xBF");
    // The model gets the bytes after the mark with base 3, so its offsets count the mark the way
    // the decoder's do.
    const TModelDecoded model = ModelDecodeUtf8(std::string_view(bytes).substr(mark ? 3 : 0), mark ? 3 : 0);
    const std::size_t shift = generate.Below(16);
    // Prefixing 0 to 15 bytes and then taking substr starts the decoded view at varying addresses,
    // while offsets still count from the view's start.
    const std::string shifted = std::string(shift, 'x') + bytes;
    try {
      const TDecoded decoded = Decode(std::string_view(shifted).substr(shift), std::nullopt);
      EXPECT_FALSE(model.error) << "accepted, the model stops at " << *model.error;
      EXPECT_EQ(decoded.text, model.text);
      EXPECT_EQ(decoded.byteOrderMark, mark);
    } catch (const TCodecError& error) {
      // If the model found no error, this comparison with nullopt fails, so a throw is wrong
      // there.
      EXPECT_EQ(std::optional<std::size_t>(error.where()), model.error);
    }
    try {
      TDecoder decoder(std::nullopt);
      std::string pending;
      // Piece sizes from 1 to 40 bytes, drawn once per round.
      const std::size_t piece = 1 + generate.Below(40);
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        pending += bytes.substr(at, piece);
        pending.erase(0, decoder.Feed(pending, at + piece >= bytes.size()));
      }
      if (bytes.empty()) decoder.Feed("", true);
      EXPECT_FALSE(model.error);
      EXPECT_EQ(std::move(decoder).Finish().text, model.text);
    } catch (const TCodecError& error) {
      EXPECT_EQ(std::optional<std::size_t>(error.where()), model.error);
    }

    // Encoding, to a string and in place, in every encoding.
    const std::u16string text = generate.Utf16(pieces, invalid);
    const std::size_t unitShift = generate.Below(8);
    const std::u16string shiftedText = std::u16string(unitShift, u'x') + text;
    // The same alignment shift for text, by 0 to 7 units. The model encodes the unshifted text,
    // which holds the same units.
    const std::u16string_view view = std::u16string_view(shiftedText).substr(unitShift);
    for (TEncoding encoding : {TEncoding::Utf8, TEncoding::Utf16Le, TEncoding::Windows1252, TEncoding::Iso88591}) {
      SCOPED_TRACE(EncodingName(encoding));
      const auto [expected, unencodable] = ModelEncode(text, encoding);
      const bool withMark = round % 3 == 0;
      // Only UTF-8 and UTF-16LE get a mark; the single-byte encodings get none even when withMark
      // is true.
      const std::string markBytes = !withMark                         ? ""
                                    : encoding == TEncoding::Utf8    ? "\xEF\xBB\xBF"
                                    : encoding == TEncoding::Utf16Le ? "\xFF\xFE"
                                                                     : "";
      try {
        // EncodedSize is compared with the model's bytes without the mark. When the model finds an
        // unencodable unit, these calls must throw with that index.
        EXPECT_EQ(EncodedSize(view, encoding), expected.size());
        EXPECT_EQ(Encode(view, encoding, withMark), markBytes + expected);
        EXPECT_FALSE(unencodable);
      } catch (const TCodecError& error) {
        EXPECT_EQ(std::optional<std::size_t>(error.where()), unencodable);
      }
      try {
        // The in-place encoding of text must give the same bytes as the copying Encode.
        EXPECT_EQ(EncodeInPlace(text, encoding, withMark).bytes(), markBytes + expected);
        EXPECT_FALSE(unencodable);
      } catch (const TCodecError& error) {
        EXPECT_EQ(std::optional<std::size_t>(error.where()), unencodable);
      }
    }
    // The loop stops after the first failing round, so one fault does not flood the output.
    if (HasFailure()) break;
  }
}

// A text of several megabytes gets huge pages on Linux, and the spare end
// of the last one is given back: the text must come out whole all the same,
// up to its last unit, for every length of that spare end.
TEST(TextCodec, BigTextsDecodeWhole) {
  // Builds at least 5u << 20 = 5,242,880 bytes of valid UTF-8, with a possible leading mark.
  TGenerator generate(7);
  std::string bytes;
  while (bytes.size() < (5u << 20)) bytes += generate.Utf8(1000, false);
  // Each cut shortens the input so that a different amount of its last page is left spare.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{4097}, std::size_t{777777}}) {
    const std::string_view input = std::string_view(bytes).substr(0, bytes.size() - cut);
    // Dropping the last 4 bytes and then stepping back over continuation bytes ends the text just
    // before a lead byte, so it holds only whole characters.
    const std::size_t end = input.size() - (input.size() > 4 ? 4 : 0);
    // Whole characters only: the cut may have split one.
    std::size_t whole = end;
    while (whole > 0 && (static_cast<unsigned char>(input[whole]) & 0xC0) == 0x80) --whole;
    const std::string_view text = input.substr(0, whole);
    const bool mark = text.starts_with("\xEF\xBB\xBF");
    const TModelDecoded model = ModelDecodeUtf8(text.substr(mark ? 3 : 0), mark ? 3 : 0);
    ASSERT_FALSE(model.error);
    // EXPECT_TRUE with == keeps a mismatch of megabyte texts from being printed in full.
    EXPECT_TRUE(Decode(text, std::nullopt).text == model.text) << "cut " << cut;
    // The second argument gives the decoder the total input size up front.
    TDecoder decoder(std::nullopt, text.size());
    std::size_t used = 0;
    while (used < text.size()) used += decoder.Feed(text.substr(used, 300000), used + 300000 >= text.size());
    EXPECT_TRUE(std::move(decoder).Finish().text == model.text) << "cut " << cut << " in pieces";
  }
}

// The edges of the steps the encoders take and of the room in place: a pair
// across a step's end, a lone surrogate at it, and text that needs more
// bytes than its UTF-16 had (three a unit), which must leave the buffer.
TEST(TextCodec, EncodesInPlaceAcrossStepsAndOutOfRoom) {
  const std::size_t kStepUnits = 16 * 1024;
  struct TCase {
    const char* name;
    std::u16string text;
  };
  // With step - 1 units before it, the pair's high unit is the last unit of the first step; with
  // step - 2, the step ends right after the pair. U+4E2D needs 3 UTF-8 bytes per 2 bytes of
  // UTF-16, so its output outgrows the buffer, while the ASCII run first leaves room to spare.
  const TCase cases[] = {
      {"pair across a step", std::u16string(kStepUnits - 1, u'a') + u"\U0001F600" + u"b"},
      {"pair ending a step", std::u16string(kStepUnits - 2, u'a') + u"\U0001F600" + u"b"},
      {"all three bytes", std::u16string(3 * kStepUnits, u'\u4E2D')},
      {"ascii, then three bytes", std::u16string(5 * kStepUnits, u'a') + std::u16string(4 * kStepUnits, u'\u20AC')},
      {"empty", u""},
      {"one unit", u"a"},
  };
  for (const TCase& c : cases) {
    for (bool mark : {false, true}) {
      const std::string expected = (mark ? "\xEF\xBB\xBF" : "") + ModelEncode(c.text, TEncoding::Utf8).first;
      TEncodedText encoded = EncodeInPlace(c.text, TEncoding::Utf8, mark);
      EXPECT_EQ(encoded.bytes(), expected) << c.name;
      // Compact must leave the bytes unchanged.
      encoded.Compact();
      EXPECT_EQ(encoded.bytes(), expected) << c.name << ", compacted";
      EXPECT_EQ(Encode(c.text, TEncoding::Utf8, mark), expected) << c.name;
    }
  }
  // A lone high surrogate just before, at and just after the first step boundary; the index is
  // counted in the whole text, not in the step.
  for (std::size_t at : {kStepUnits - 1, kStepUnits, kStepUnits + 1}) {
    std::u16string text(2 * kStepUnits, u'a');
    text[at] = u'\xD800';
    try {
      EncodeInPlace(text, TEncoding::Utf8, false);
      ADD_FAILURE() << "lone surrogate at " << at << " accepted";
    } catch (const TCodecError& error) {
      EXPECT_EQ(error.where(), at);
    }
  }
}

// A conversion a step at a time: what is encoded is the steps' answers
// joined, also where they are far longer than the steps (the bytes must
// leave the text's buffer before they overtake the reading) and where the
// encoding cannot hold a unit of an answer (its index counts converted units).
TEST(TextCodec, EncodesConvertedStepsInPlace) {
  const std::size_t kStepUnits = 16 * 1024;
  struct TCase {
    const char* name;
    std::u16string text;
    std::size_t grow;  // each 'x' becomes this many 'y' (and one in a hundred a euro sign)
  };
  const TCase cases[] = {
      {"unchanged", std::u16string(3 * kStepUnits + 7, u'a'), 1},
      {"a little longer", std::u16string(5 * kStepUnits, u'x'), 2},
      {"eight times as long", std::u16string(4 * kStepUnits + 1, u'x'), 8},
      {"long only at the end", std::u16string(6 * kStepUnits, u'a') + std::u16string(kStepUnits, u'x'), 8},
      {"pair across a step", std::u16string(kStepUnits - 1, u'x') + u"\U0001F600" + u"x", 3},
      {"empty", u"", 8},
  };
  for (const TCase& c : cases) {
    for (TEncoding encoding : {TEncoding::Utf8, TEncoding::Utf16Le, TEncoding::Iso88591}) {
      for (bool mark : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", " + EncodingName(encoding) + (mark ? ", with mark" : ""));
        std::u16string whole;
        std::size_t euros = 0;
        // The euro count runs across calls, so the euro signs fall in the same places only if the
        // steps see the 'x' units in the same order as the whole pass. That is why euros is reset
        // before the steps run.
        const auto convertOne = [&](char16_t unit, std::u16string& out) {
          if (unit != u'x') return void(out += unit);
          out.append(c.grow, u'y');
          if (++euros % 100 == 0) out += u'\u20AC';
        };
        for (char16_t unit : c.text) convertOne(unit, whole);
        euros = 0;
        std::u16string converted;
        std::size_t steps = 0;
        // The returned view points into converted, which is cleared on the next call, so each
        // answer is valid only until the next step. The check makes sure no step ends on a high
        // surrogate, so a pair is never split between two steps.
        const TStepConversion convert = [&](std::u16string_view step) -> std::u16string_view {
          ++steps;
          EXPECT_FALSE(step.back() >= 0xD800 && step.back() <= 0xDBFF) << "a step ends between a pair";
          converted.clear();
          for (char16_t unit : step) convertOne(unit, converted);
          return converted;
        };
        // The expectation comes from the whole converted text. Latin-1 cannot hold the euro sign,
        // so once 100 'x' units have been converted the error index counts converted units.
        const auto [expected, unencodable] = ModelEncode(whole, encoding);
        const std::string markBytes = !mark ? "" : encoding == TEncoding::Utf8 ? "\xEF\xBB\xBF"
                                                 : encoding == TEncoding::Utf16Le ? "\xFF\xFE" : "";
        try {
          TEncodedText encoded = EncodeInPlace(c.text, encoding, mark, convert);
          EXPECT_FALSE(unencodable) << "accepted, the model stops at " << *unencodable;
          EXPECT_TRUE(encoded.bytes() == markBytes + expected);
          encoded.Compact();
          EXPECT_TRUE(encoded.bytes() == markBytes + expected) << "compacted";
          // The number of steps is the ceiling of units over kStepUnits: 3 * 16384 + 7 units take
          // 4 steps, and empty text takes none.
          EXPECT_EQ(steps, (c.text.size() + kStepUnits - 1) / kStepUnits);
        } catch (const TCodecError& error) {
          EXPECT_EQ(std::optional<std::size_t>(error.where()), unencodable);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavi::cli
