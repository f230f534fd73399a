// Line differences between two texts and the unified diff that tavi --diff
// prints (the format of diff -u and git diff, which patch applies). The
// comparison is Myers' O(ND) algorithm with linear space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavi::cli {

// The lines of text, each with its own line break ("\n" or "\r\n"); only the
// last may lack one. An empty text has no lines.
std::vector<std::string_view> SplitLines(std::string_view text);

// The pairs (i, j) of lines before[i] == after[j] that a shortest edit
// script keeps, in increasing order of both. Past a fixed amount of work a
// part of the texts that is still being compared is given up as changed
// whole: the result is then still a correct script, only a longer one.
std::vector<std::pair<std::size_t, std::size_t>> CommonLines(const std::vector<std::string_view>& before,
                                                            const std::vector<std::string_view>& after);

// The unified diff from before to after with the given lines of context,
// under the header "--- oldName" / "+++ newName"; empty when the texts are
// equal. A last line without a line break is marked "\ No newline at end of
// file", as diff does.
std::string UnifiedDiff(std::string_view before, std::string_view after, std::string_view oldName,
                        std::string_view newName, std::size_t context = 3);

}  // namespace tavi::cli
