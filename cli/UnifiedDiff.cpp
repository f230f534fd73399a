#include "cli/UnifiedDiff.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace tavi::cli {
namespace {

using TPairs = std::vector<std::pair<std::size_t, std::size_t>>;

// Work past which a part still being compared is given up as changed whole,
// in steps of the search (diagonals tried and lines compared): a fraction of
// a second, so that no pair of texts takes long.
constexpr std::uint64_t kWorkBudget = 30'000'000;

// Myers' comparison on lines given as numbers (equal lines, equal numbers).
// Each call strips the common start and end, finds the middle of a shortest
// edit path by searching from both ends at once, and goes on with the two
// halves; the search holds two arrays of the size of the part.
class TComparison {
 public:
  TComparison(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, TPairs& out)
      : a_(a), b_(b), out_(out) {}

  void Compare(std::size_t aLo, std::size_t aHi, std::size_t bLo, std::size_t bHi) {
    while (aLo < aHi && bLo < bHi && a_[aLo] == b_[bLo]) out_.emplace_back(aLo++, bLo++);
    std::size_t common = 0;
    while (aLo < aHi - common && bLo < bHi - common && a_[aHi - common - 1] == b_[bHi - common - 1]) ++common;
    aHi -= common;
    bHi -= common;
    if (aLo < aHi && bLo < bHi) {
      std::size_t x = 0, y = 0;
      if (Middle(aLo, aHi, bLo, bHi, x, y)) {
        Compare(aLo, x, bLo, y);
        Compare(x, aHi, y, bHi);
      }
    }
    for (std::size_t k = 0; k < common; ++k) out_.emplace_back(aHi + k, bHi + k);
  }

 private:
  // Finds a point (x, y) on a shortest path from (aLo, bLo) to (aHi, bHi)
  // where the forward and the backward search meet, strictly inside the
  // part; false when the part has no line in common or the work is spent.
  bool Middle(std::size_t aLo, std::size_t aHi, std::size_t bLo, std::size_t bHi, std::size_t& x, std::size_t& y) {
    const auto n = static_cast<std::ptrdiff_t>(aHi - aLo);
    const auto m = static_cast<std::ptrdiff_t>(bHi - bLo);
    const std::ptrdiff_t maxD = (n + m + 1) / 2;
    const std::ptrdiff_t offset = maxD;
    const std::ptrdiff_t size = 2 * maxD + 2;
    forward_.assign(static_cast<std::size_t>(size), -1);
    backward_.assign(static_cast<std::size_t>(size), -1);
    forward_[static_cast<std::size_t>(offset + 1)] = 0;
    backward_[static_cast<std::size_t>(offset + 1)] = 0;
    const std::ptrdiff_t delta = n - m;
    // With an odd delta the forward search meets the backward one first.
    const bool odd = delta % 2 != 0;
    std::ptrdiff_t k1Start = 0, k1End = 0, k2Start = 0, k2End = 0;
    auto at = [](std::vector<std::ptrdiff_t>& v, std::ptrdiff_t i) -> std::ptrdiff_t& {
      return v[static_cast<std::size_t>(i)];
    };
    auto A = [&](std::ptrdiff_t i) { return a_[aLo + static_cast<std::size_t>(i)]; };
    auto B = [&](std::ptrdiff_t i) { return b_[bLo + static_cast<std::size_t>(i)]; };
    for (std::ptrdiff_t d = 0; d < maxD; ++d) {
      work_ += static_cast<std::uint64_t>(2 * d + 2);
      if (work_ > kWorkBudget) return false;
      for (std::ptrdiff_t k1 = -d + k1Start; k1 <= d - k1End; k1 += 2) {
        const std::ptrdiff_t i1 = offset + k1;
        std::ptrdiff_t x1 = (k1 == -d || (k1 != d && at(forward_, i1 - 1) < at(forward_, i1 + 1)))
                                ? at(forward_, i1 + 1)
                                : at(forward_, i1 - 1) + 1;
        std::ptrdiff_t y1 = x1 - k1;
        const std::ptrdiff_t from1 = x1;
        while (x1 < n && y1 < m && A(x1) == B(y1)) ++x1, ++y1;
        work_ += static_cast<std::uint64_t>(x1 - from1);
        at(forward_, i1) = x1;
        if (x1 > n) {
          k1End += 2;  // off the right edge
        } else if (y1 > m) {
          k1Start += 2;  // off the bottom edge
        } else if (odd) {
          const std::ptrdiff_t i2 = offset + delta - k1;
          if (i2 >= 0 && i2 < size && at(backward_, i2) != -1 && x1 >= n - at(backward_, i2)) {
            return Split(aLo, bLo, x1, y1, x, y);
          }
        }
      }
      for (std::ptrdiff_t k2 = -d + k2Start; k2 <= d - k2End; k2 += 2) {
        const std::ptrdiff_t i2 = offset + k2;
        std::ptrdiff_t x2 = (k2 == -d || (k2 != d && at(backward_, i2 - 1) < at(backward_, i2 + 1)))
                                ? at(backward_, i2 + 1)
                                : at(backward_, i2 - 1) + 1;
        std::ptrdiff_t y2 = x2 - k2;
        const std::ptrdiff_t from2 = x2;
        while (x2 < n && y2 < m && A(n - x2 - 1) == B(m - y2 - 1)) ++x2, ++y2;
        work_ += static_cast<std::uint64_t>(x2 - from2);
        at(backward_, i2) = x2;
        if (x2 > n) {
          k2End += 2;
        } else if (y2 > m) {
          k2Start += 2;
        } else if (!odd) {
          const std::ptrdiff_t i1 = offset + delta - k2;
          if (i1 >= 0 && i1 < size && at(forward_, i1) != -1) {
            const std::ptrdiff_t x1 = at(forward_, i1);
            const std::ptrdiff_t y1 = offset + x1 - i1;
            if (x1 >= n - x2) return Split(aLo, bLo, x1, y1, x, y);
          }
        }
      }
    }
    return false;
  }

  static bool Split(std::size_t aLo, std::size_t bLo, std::ptrdiff_t x1, std::ptrdiff_t y1, std::size_t& x,
                    std::size_t& y) {
    x = aLo + static_cast<std::size_t>(x1);
    y = bLo + static_cast<std::size_t>(y1);
    return true;
  }

  const std::vector<std::uint32_t>& a_;
  const std::vector<std::uint32_t>& b_;
  TPairs& out_;
  std::vector<std::ptrdiff_t> forward_;
  std::vector<std::ptrdiff_t> backward_;
  std::uint64_t work_ = 0;
};

void AppendLine(std::string& out, char mark, std::string_view line) {
  out += mark;
  out += line;
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

// "start,count" of a hunk's side; diff leaves ",1" out, and an empty side
// names the line before it.
std::string Range(std::size_t start, std::size_t count) {
  if (count == 1) return std::to_string(start + 1);
  return std::to_string(count == 0 ? start : start + 1) + "," + std::to_string(count);
}

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

TPairs CommonLines(const std::vector<std::string_view>& before, const std::vector<std::string_view>& after) {
  // Lines as numbers, and only the lines found on both sides: a line without
  // a partner is changed in every script, and leaving it out spares the
  // search the typical case of tavi, where every changed line is new.
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  std::vector<std::uint8_t> sides;  // bit 1: in before, bit 2: in after
  auto number = [&](std::string_view line, std::uint8_t side) {
    const auto [it, added] = numbers.try_emplace(line, static_cast<std::uint32_t>(numbers.size()));
    if (added) sides.push_back(0);
    sides[it->second] = static_cast<std::uint8_t>(sides[it->second] | side);
    return it->second;
  };
  std::vector<std::uint32_t> a, b;
  a.reserve(before.size());
  b.reserve(after.size());
  for (std::string_view line : before) a.push_back(number(line, 1));
  for (std::string_view line : after) b.push_back(number(line, 2));
  std::vector<std::size_t> aAt, bAt;  // the kept lines' places in before and after
  std::vector<std::uint32_t> aKept, bKept;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (sides[a[i]] == 3) aAt.push_back(i), aKept.push_back(a[i]);
  }
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (sides[b[j]] == 3) bAt.push_back(j), bKept.push_back(b[j]);
  }
  TPairs pairs;
  TComparison(aKept, bKept, pairs).Compare(0, aKept.size(), 0, bKept.size());
  for (auto& [i, j] : pairs) i = aAt[i], j = bAt[j];
  return pairs;
}

std::string UnifiedDiff(std::string_view before, std::string_view after, std::string_view oldName,
                        std::string_view newName, std::size_t context) {
  if (before == after) return {};
  const std::vector<std::string_view> a = SplitLines(before);
  const std::vector<std::string_view> b = SplitLines(after);
  // The changes: the lines between one kept line and the next, on each
  // side. The kept lines between two changes are as many on both sides.
  struct TChange {
    std::size_t aStart, aEnd, bStart, bEnd;
  };
  std::vector<TChange> changes;
  std::size_t i = 0, j = 0;
  TPairs kept = CommonLines(a, b);
  kept.emplace_back(a.size(), b.size());
  for (const auto& [p, q] : kept) {
    if (p > i || q > j) changes.push_back({i, p, j, q});
    i = p + 1;
    j = q + 1;
  }

  std::string out;
  out.append("--- ").append(oldName).append("\n+++ ").append(newName).append("\n");
  for (std::size_t first = 0; first < changes.size();) {
    // A hunk takes the changes whose kept lines between them are no more
    // than twice the context, as diff does.
    std::size_t last = first;
    while (last + 1 < changes.size() && changes[last + 1].aStart - changes[last].aEnd <= 2 * context) ++last;
    const std::size_t keptBefore = changes[first].aStart - (first > 0 ? changes[first - 1].aEnd : 0);
    const std::size_t keptAfter = (last + 1 < changes.size() ? changes[last + 1].aStart : a.size()) - changes[last].aEnd;
    const std::size_t lead = std::min(context, keptBefore);
    const std::size_t trail = std::min(context, keptAfter);
    const std::size_t aStart = changes[first].aStart - lead, bStart = changes[first].bStart - lead;
    const std::size_t aEnd = changes[last].aEnd + trail, bEnd = changes[last].bEnd + trail;
    out.append("@@ -").append(Range(aStart, aEnd - aStart)).append(" +").append(Range(bStart, bEnd - bStart));
    out.append(" @@\n");
    std::size_t line = aStart;
    for (std::size_t c = first; c <= last; ++c) {
      for (; line < changes[c].aStart; ++line) AppendLine(out, ' ', a[line]);
      for (; line < changes[c].aEnd; ++line) AppendLine(out, '-', a[line]);
      for (std::size_t n = changes[c].bStart; n < changes[c].bEnd; ++n) AppendLine(out, '+', b[n]);
    }
    for (; line < aEnd; ++line) AppendLine(out, ' ', a[line]);
    first = last + 1;
  }
  return out;
}

}  // namespace tavi::cli
