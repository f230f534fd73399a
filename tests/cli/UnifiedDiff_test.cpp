#include "cli/UnifiedDiff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tavi::cli {
namespace {

struct DiffCase {
  const char* name;
  std::string before, after, expected;
};

const std::string kTen = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";

const DiffCase kDiffCases[] = {
    {"equal texts give nothing", "a\nb\n", "a\nb\n", ""},
    {"three lines of context", kTen, "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n",
     "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
    {"changes six kept lines apart share a hunk", kTen, "one\n2\n3\n4\n5\n6\n7\nEIGHT\n9\n10\n",
     "@@ -1,10 +1,10 @@\n-1\n+one\n 2\n 3\n 4\n 5\n 6\n 7\n-8\n+EIGHT\n 9\n 10\n"},
    {"seven apart make two hunks", kTen, "one\n2\n3\n4\n5\n6\n7\n8\nNINE\n10\n",
     "@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -6,5 +6,5 @@\n 6\n 7\n 8\n-9\n+NINE\n 10\n"},
    {"no line break at the end", "a", "b",
     "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file\n"},
    {"line break taken away at the end", "a\nb\n", "a\nb",
     "@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
    {"from empty", "", "x\n", "@@ -0,0 +1 @@\n+x\n"},
    {"to empty", "x\ny\n", "", "@@ -1,2 +0,0 @@\n-x\n-y\n"},
    {"CR LF lines kept as they are", "a\r\nb\r\n", "a\r\nc\r\n", "@@ -1,2 +1,2 @@\n a\r\n-b\r\n+c\r\n"},
    {"lines put together, as -c does", "<p>\n  a\n</p>\n", "<p> a</p>",
     "@@ -1,3 +1 @@\n-<p>\n-  a\n-</p>\n+<p> a</p>\n\\ No newline at end of file\n"},
    {"insertion keeps the lines before", "a\nb\nc\n", "a\nb\nx\nc\n", "@@ -1,3 +1,4 @@\n a\n b\n+x\n c\n"},
};

TEST(UnifiedDiff, WritesTheFormatOfDiffU) {
  for (const DiffCase& c : kDiffCases) {
    const std::string header = c.expected.empty() ? "" : "--- a/f.html\n+++ b/f.html\n";
    EXPECT_EQ(UnifiedDiff(c.before, c.after, "a/f.html", "b/f.html"), header + c.expected) << c.name;
  }
}

// Applies a unified diff to before, as patch does, checking that every
// context and removed line is there; fails the test where it is not.
std::string Apply(const std::string& before, const std::string& diff) {
  const std::vector<std::string_view> old = SplitLines(before);
  const std::vector<std::string_view> lines = SplitLines(diff);
  std::string out;
  std::size_t next = 0;  // the next line of before not yet copied
  for (std::size_t k = 2; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    if (line.starts_with("@@ -")) {
      std::size_t start = std::stoul(std::string(line.substr(4)));
      const std::size_t comma = line.find(',');
      const bool empty = comma < line.find(' ', 4) && line[comma + 1] == '0';
      if (!empty) --start;
      EXPECT_GE(start, next) << "hunks out of order";
      for (; next < start; ++next) out += old[next];
      continue;
    }
    std::string text(line.substr(1));
    if (k + 1 < lines.size() && lines[k + 1].starts_with("\\ No newline")) text.pop_back(), ++k;
    if (line[0] == '+') {
      out += text;
    } else {
      EXPECT_LT(next, old.size());
      if (next >= old.size()) return out;
      EXPECT_EQ(old[next], text) << "line " << next;
      if (line[0] == ' ') out += text;
      ++next;
    }
  }
  for (; next < old.size(); ++next) out += old[next];
  return out;
}

std::size_t LongestCommon(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::vector<std::vector<std::size_t>> table(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      table[i][j] = a[i] == b[j] ? table[i + 1][j + 1] + 1 : std::max(table[i + 1][j], table[i][j + 1]);
    }
  }
  return table[0][0];
}

std::string RandomText(std::mt19937& random, int lines) {
  static const char* pieces[] = {"a\n", "b\n", "c\n", "a\r\n", "<p>\n", "d\n", "e\n"};
  std::string text;
  for (int n = std::uniform_int_distribution<int>(0, lines)(random); n > 0; --n) text += pieces[random() % 7];
  if (random() % 4 == 0) text += "end";
  return text;
}

// Shortest scripts, checked against the quadratic table of the longest
// common subsequence, and diffs that patch the first text into the second.
TEST(UnifiedDiff, ShortestAndCorrectOnGeneratedTexts) {
  std::mt19937 random(3);
  for (int round = 0; round < 3000; ++round) {
    const std::string before = RandomText(random, 30);
    std::string after = before;
    // Mostly small edits of the same text, sometimes another text.
    if (round % 5 == 0) {
      after = RandomText(random, 30);
    } else {
      for (int edits = random() % 4; edits >= 0; --edits) {
        const std::size_t at = after.empty() ? 0 : random() % after.size();
        if (random() % 2) after.insert(at, random() % 2 ? "x\n" : "a\n");
        else if (!after.empty()) after.erase(at, 1 + random() % 5);
      }
    }
    const auto a = SplitLines(before), b = SplitLines(after);
    const auto kept = CommonLines(a, b);
    ASSERT_EQ(kept.size(), LongestCommon(a, b)) << round;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      ASSERT_EQ(a[kept[k].first], b[kept[k].second]) << round;
      if (k > 0) {
        ASSERT_TRUE(kept[k - 1].first < kept[k].first && kept[k - 1].second < kept[k].second) << round;
      }
    }
    const std::string diff = UnifiedDiff(before, after, "a/x", "b/x", round % 4);
    ASSERT_EQ(Apply(before, diff), after) << round << "\n" << diff;
  }
}

// A whole page that -c puts on one line, and two long texts with hardly a
// line in common order, where the search gives up part of the way: both
// quick, and the diff still correct.
TEST(UnifiedDiff, LargeTextsStayQuick) {
  std::string page, pageOneLine;
  for (int i = 0; i < 200000; ++i) page += "<li> item " + std::to_string(i) + " </li>\n";
  pageOneLine = page;
  std::erase(pageOneLine, '\n');
  std::mt19937 random(4);
  std::string mixedA, mixedB;
  for (int i = 0; i < 100000; ++i) {
    mixedA += random() % 2 ? "a\n" : "b\n";
    mixedB += random() % 2 ? "a\n" : "b\n";
  }
  for (const auto& [before, after] : {std::pair{page, pageOneLine}, std::pair{mixedA, mixedB}}) {
    const auto start = std::chrono::steady_clock::now();
    const std::string diff = UnifiedDiff(before, after, "a/x", "b/x");
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("%zu bytes: %.3f s\n", before.size(), std::chrono::duration<double>(took).count());
    // A second or less in a release build, a few under the sanitizers; a
    // search without its limits takes many minutes on these texts.
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_EQ(Apply(before, diff), after);
  }
}

}  // namespace
}  // namespace tavi::cli
