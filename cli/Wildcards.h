// Wildcards in tavi's file arguments where no shell expands them: Windows
// passes "*.html" on to the program as it was typed, so tavi expands it
// itself, with the pattern rules of --include (cli/FolderWalk.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavi::cli {

// Whether the program must expand wildcards itself: true where the system's
// shells hand them on untouched.
#ifdef _WIN32
inline constexpr bool kProgramExpandsWildcards = true;
#else
inline constexpr bool kProgramExpandsWildcards = false;
#endif

struct TArgument {
  std::string name;
  // Why the argument names nothing (a pattern without a match), or empty.
  std::string error;
};

// Whether the last component of a path holds "*", "?" or "[".
bool HasWildcard(std::string_view path);

// The file arguments with each pattern expanded: an argument whose last
// component holds a wildcard and that names no existing file is replaced by
// the names in its folder that it matches, in sorted order and written with
// the folder as given; one that matches nothing becomes an argument with an
// error. Everything else, "-" included, stays as it is.
std::vector<TArgument> ExpandWildcards(const std::vector<std::string>& args);

}  // namespace tavi::cli
