/*
 * Tests the helpers that expand wildcard patterns in command-line file arguments. HasWildcard is
 * checked on bare strings, and only the last path component counts as a pattern. ExpandWildcards
 * runs inside a fixture that builds a temporary folder and makes it the current directory, so the
 * relative patterns resolve against it. Each expanded argument carries a name and an error, and
 * one argument may turn into several names.
 */
#include "cli/Wildcards.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/FileIO.h"

namespace tavi::cli {
namespace {

namespace fs = std::filesystem;

TEST(Wildcards, OnlyTheLastComponentCounts) {
  struct Case {
    const char* path;
    bool wildcard;
  };
  const Case cases[] = {{"*.html", true}, {"a?.htm", true}, {"[ab].html", true}, {"site/*.html", true},
                        {"s*/a.html", false}, {"a.html", false}, {"-", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(HasWildcard(c.path), c.wildcard) << c.path;
}

class WildcardsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / "tavi-wildcards";
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    // The files are created out of order so that the sorting is tested. The set holds a bracketed
    // name that also matches [1] as a set, a non-ASCII UTF-8 name passed through PathFromUtf8, a
    // dot file that a plain star must skip, and a file one folder down.
    for (const char* name : {"b.html", "a.html", "c.htm", "x[1].html", "\xC3\xBC" "1.html", ".h.html", "sub/d.html"}) {
      std::ofstream(dir_ / PathFromUtf8(name)) << "x";
    }
    // Every pattern in the cases is relative, so this must come after the files exist and before
    // any expansion runs.
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Step out of the folder first so that the folder being removed is not the current directory.
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(WildcardsFolder, ExpandsPatternsInSortedOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> names;
    std::vector<std::string> errors;
  };
  const std::string none = "no file matches the pattern";
  const Case cases[] = {
      {"star, sorted, dot files left out", {"*.html"}, {"a.html", "b.html", "x[1].html", "\xC3\xBC" "1.html"},
       {"", "", "", ""}},
      {"a set and a question mark", {"[ab].htm?"}, {"a.html", "b.html"}, {"", ""}},
      {"a folder as given", {"sub/*.html", "./*.htm"}, {"sub/d.html", "./c.htm"}, {"", ""}},
      {"a dot matched by a dot", {".*.html"}, {".h.html"}, {""}},
      {"folders match too", {"s*"}, {"sub"}, {""}},
      {"an existing name is taken as it stands", {"x[1].html"}, {"x[1].html"}, {""}},
      {"no match is an error, the rest goes on", {"*.none", "a.html", "-", "gone.html"},
       {"*.none", "a.html", "-", "gone.html"}, {none, "", "", ""}},
      {"a wildcard in a folder's name is not expanded", {"s*/d.html"}, {"s*/d.html"}, {""}},
      {"a missing folder", {"nowhere/*.html"}, {"nowhere/*.html"}, {"cannot read the folder"}},
  };
  for (const Case& c : cases) {
    const std::vector<TArgument> out = ExpandWildcards(c.args);
    ASSERT_EQ(out.size(), c.names.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].name, c.names[i]) << c.name;
      // Only a prefix of each error is compared, so a message may go on with details. The next
      // check is still needed, because an empty expected prefix would match any error.
      EXPECT_EQ(out[i].error.substr(0, c.errors[i].size()), c.errors[i]) << c.name;
      EXPECT_EQ(out[i].error.empty(), c.errors[i].empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace tavi::cli
