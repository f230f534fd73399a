/*
 * Expands wildcard file arguments by listing the folder part of each pattern and keeping the entry
 * names that its last component matches. LastComponent splits an argument into a folder prefix,
 * kept verbatim with its trailing separator, and a pattern. HasWildcard looks only at the pattern.
 * ExpandWildcards turns each argument into one or more TArguments, with error text when the folder
 * cannot be read or nothing matches.
 */
#include "cli/Wildcards.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cli/FileIO.h"
#include "cli/FolderWalk.h"

namespace tavi::cli {
namespace {

namespace fs = std::filesystem;

// Where the last component starts: after the last separator, and on Windows
// after the colon of a drive ("C:*.html").
std::size_t LastComponent(std::string_view path) {
#ifdef _WIN32
  const std::size_t separator = path.find_last_of("/\\");
  // With no separator, "C:*.html" splits after the colon into folder "C:" and pattern "*.html".
  if (separator == std::string_view::npos && path.size() >= 2 && path[1] == ':') return 2;
#else
  const std::size_t separator = path.rfind('/');
#endif
  return separator == std::string_view::npos ? 0 : separator + 1;
}

}  // namespace

bool HasWildcard(std::string_view path) {
  // The search starts at the last component, so "a[1]/x.html" has no wildcard.
  return path.find_first_of("*?[", LastComponent(path)) != std::string_view::npos;
}

std::vector<TArgument> ExpandWildcards(const std::vector<std::string>& args) {
  std::vector<TArgument> out;
  for (const std::string& arg : args) {
    std::error_code error;
    // A name that really holds such a character is taken as it stands.
    if (arg == "-" || !HasWildcard(arg) || fs::exists(PathFromUtf8(arg), error)) {
      out.push_back({arg, {}});
      continue;
    }
    const std::size_t split = LastComponent(arg);
    const std::string folder = arg.substr(0, split);
    const std::string pattern = arg.substr(split);
    std::vector<fs::path> names;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : PathFromUtf8(folder), error);
    // The non-throwing increment ends the loop at the first error, which the check below reports.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      fs::path name = it->path().filename();
      if (MatchesPattern(pattern, Utf8Path(name))) names.push_back(std::move(name));
    }
    if (error) {
      out.push_back({arg, "cannot read the folder: " + error.message()});
      continue;
    }
    if (names.empty()) {
      out.push_back({arg, "no file matches the pattern"});
      continue;
    }
    // Directory order is unspecified, so names are sorted to give a fixed order.
    std::sort(names.begin(), names.end());
    for (const fs::path& name : names) out.push_back({folder + Utf8Path(name), {}});
  }
  return out;
}

}  // namespace tavi::cli
