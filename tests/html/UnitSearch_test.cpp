#include "html/UnitSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace tavi::html {
namespace {

// Texts of the units the searches decide on, in runs long enough to cross
// several vectors.
std::u16string RandomText(std::mt19937& random, std::size_t length) {
  static constexpr char16_t kUnits[] = {u'a', u'<', u'&', u' ', u' ', u'\n', u'\t', 0x01, 0xE4, 0x20AC, u'-', u'>'};
  std::u16string text;
  while (text.size() < length) {
    const char16_t unit = kUnits[random() % std::size(kUnits)];
    text.append(1 + random() % 24, unit == u' ' && random() % 2 ? u' ' : unit);
    if (random() % 3 == 0) text.push_back(u'x');
  }
  text.resize(length);
  return text;
}

// Where the copy of plain units, one at a time as the definition says,
// stops.
std::size_t PlainEnd(const std::u16string& s, std::size_t i, std::size_t end) {
  while (i < end && (s[i] > u' ' || (s[i] == u' ' && i + 1 < end && s[i + 1] > u' '))) ++i;
  return i;
}

TEST(UnitSearch, FindFindsTheFirstFromAnyPlace) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    const std::u16string text = RandomText(random, random() % 200);
    const std::size_t from = text.empty() ? 0 : random() % (text.size() + 2);
    for (const char16_t c : {u'<', u'&', u'-', u'q'}) {
      const std::size_t expected = from >= text.size() ? text.size() : std::min(text.size(), text.find(c, from));
      ASSERT_EQ(UnitSearch().find(text.data(), from, text.size(), c), expected) << round;
    }
  }
}

// The copy may stop early, never late; what it wrote is the text's units in
// order, and no unit not yet read is overwritten, also when it writes into
// the text's own buffer a few units behind the reading.
TEST(UnitSearch, CopyPlainCopiesAPrefixAndNeverOverwritesWhatIsStillToRead) {
  std::mt19937 random(11);
  for (int round = 0; round < 4000; ++round) {
    const std::u16string text = RandomText(random, 1 + random() % 160);
    const std::size_t behind = random() % 3 == 0 ? 0 : random() % 40;
    const std::size_t i = behind + random() % 8;
    std::u16string buffer = std::u16string(i, u'#') + text;
    const std::size_t start = i;
    const std::size_t end = buffer.size();
    const std::u16string before = buffer;
    char16_t* w = buffer.data() + (start - behind);
    char16_t* const from = w;
    const std::size_t stop = UnitSearch().copyPlain(buffer.data(), start, end, w);
    const std::size_t plainEnd = PlainEnd(before, start, end);
    ASSERT_LE(stop, plainEnd) << round;
    ASSERT_EQ(static_cast<std::size_t>(w - from), stop - start) << round;
    ASSERT_EQ(std::u16string(from, w), before.substr(start, stop - start)) << round;
    ASSERT_EQ(buffer.substr(stop), before.substr(stop)) << round;
    // Written in its own place or a whole vector or more behind, nothing
    // makes it stop before the end of the plain units.
    if (behind == 0 || behind >= 16) {
      ASSERT_EQ(stop, plainEnd) << round;
    }
  }
}

}  // namespace
}  // namespace tavi::html
