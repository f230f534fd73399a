/*
 * Runs the tavi command line through RunTavi with in-memory streams and checks its exit status,
 * standard output and standard error. Most tests feed standard input through RunCli. The
 * TaviCliFiles fixture gives each test its own temporary folder, writes byte-exact files with Make
 * and reads them back. TaviCliSite builds a small tree inside that folder and makes it the working
 * folder, so the paths in messages are relative. The statuses checked are 0 for success, 1 for a
 * missing section end or a change found by --check or --diff, and 2 for bad usage or a file that
 * cannot be read or decoded.
 */
#include "cli/TaviCli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli/FileIO.h"
#include "cli/TextCodec.h"
#include "html/HTMTools.h"

namespace tavi::cli {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Standard input is the given bytes, and what the run writes is collected from the two string
// streams, so no console is touched.
Result RunCli(std::vector<std::string> args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int status = RunTavi(args, {in, out, err, false});
  return {status, out.str(), err.str()};
}

class TaviCliFiles : public ::testing::Test {
 protected:
  // The folder is named after the running test, so tests do not share files; remove_all first
  // clears anything left by an earlier run that stopped before TearDown.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tavi-cli-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode writes the bytes exactly as given, with no line-end translation, which the
  // encoding and diff tests depend on.
  std::string Make(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  static std::string Read(const std::string& path) { return ReadWholeFile(path); }
  // False where the system has no symbolic links (MinGW's runtime under Wine).
  static bool Symlink(const fs::path& target, const fs::path& link, bool folder = false) {
    std::error_code error;
    if (folder) {
      fs::create_directory_symlink(target, link, error);
    } else {
      fs::create_symlink(target, link, error);
    }
    return !error;
  }
  // Counts the folder's direct entries, links and subfolders included; tests use it to show that
  // no temporary file was left behind.
  std::size_t FilesInDir() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

TEST(TaviCli, StandardInputToStandardOutput) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input, out, err;
  };
  // Each case runs alone on standard input; when several steps are given, err lists their messages
  // in the order the steps run.
  const Case cases[] = {
      {"entities", {"-e"}, "<p>K\xC3\xB6ln &amp;</p>", "<p>K&ouml;ln &amp;</p>", "1 Sonderzeichen konvertiert.\n"},
      {"compress", {"--compress"}, "a  b\r\nc", "a b c", "Komprimierung beendet.\n"},
      {"both, entities first", {"-ec"}, "\xC3\xA4  \xC3\xBC", "&auml; &uuml;",
       "2 Sonderzeichen konvertiert.\nKomprimierung beendet.\n"},
      {"mark kept", {"-e"}, "\xEF\xBB\xBF\xC3\xA4", "\xEF\xBB\xBF&auml;", "1 Sonderzeichen konvertiert.\n"},
      {"cp1252 euro and trade", {"-e", "--encoding", "windows-1252"}, "\x80\x99", "&euro;&trade;",
       "2 Sonderzeichen konvertiert.\n"},
      {"latin-1 controls stay", {"-e", "--encoding=iso-8859-1"}, "\x80\x99", "\x80\x99",
       "0 Sonderzeichen konvertiert.\n"},
      {"nul survives", {"-ec"}, std::string("a\0  b", 5), std::string("a\0 b", 4),
       "0 Sonderzeichen konvertiert.\nKomprimierung beendet.\n"},
      // Decoding, markup references kept; with -c it comes first.
      {"decode", {"--decode"}, "K&ouml;ln &amp; &#228;&#x20AC;", "K\xC3\xB6ln &amp; \xC3\xA4\xE2\x82\xAC",
       "3 Zeichen dekodiert.\n"},
      {"decode, then compress", {"-dc"}, "&auml;&nbsp; <b> <i>", "\xC3\xA4\xC2\xA0 <b><i>",
       "2 Zeichen dekodiert.\nKomprimierung beendet.\n"},
      {"decode keeps what latin-1 cannot hold", {"-d", "--encoding", "iso-8859-1"}, "&auml;&euro;&#x80;",
       "\xE4&euro;&#x80;", "1 Zeichen dekodiert.\n"},
      {"decode to windows-1252", {"-d", "--encoding", "windows-1252"}, "&euro;&OElig;&#x100;", "\x80\x8C&#x100;",
       "2 Zeichen dekodiert.\n"},
      {"decode to utf-16", {"-d"}, std::string("\xFF\xFE&\0#\0x\0""1\0F\0""6\0""0\0""0\0;\0", 20),
       std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "1 Zeichen dekodiert.\n"},
  };
  // The case name is streamed into every expectation so a failure says which row broke.
  for (const Case& c : cases) {
    const Result r = RunCli(c.args, c.input);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// For every text without references of its own, -d gives back what -e was
// given, byte for byte, in each encoding.
TEST(TaviCli, DecodeUndoesEntities) {
  struct Encoding {
    const char* name;
    std::vector<std::string> pieces;
  };
  // Each encoding gets seven non-ASCII pieces it can hold; the ASCII pieces are chosen so that
  // random joins can form references such as "&amp;" or "&#12;".
  const Encoding encodings[] = {
      {"utf-8", {"\xC3\xA4", "\xC2\xA0", "\xC3\xBF", "\xE2\x82\xAC", "\xE2\x84\xA2", "\xC5\x92", "\xF0\x9F\x98\x80"}},
      {"windows-1252", {"\xE4", "\xA0", "\xFF", "\x80", "\x99", "\x8C", "\x81"}},
      {"iso-8859-1", {"\xE4", "\xA0", "\xFF", "\x80", "\x99", "\xA9", "\xD7"}},
  };
  const std::vector<std::string> ascii = {"&", "#", "x", ";", "a", "uml", "amp", "lt;", "12", " ", "<p>", "\r\n"};
  // The fixed seed makes the texts the same on every run; each text has 0 to 30 pieces, about one
  // in three drawn from the encoding's pieces.
  std::mt19937 random(7);
  int tried = 0;
  for (const Encoding& encoding : encodings) {
    for (int round = 0; round < 300; ++round) {
      std::string text;
      for (int n = std::uniform_int_distribution<int>(0, 30)(random); n > 0; --n) {
        const bool special = random() % 3 == 0;
        const auto& from = special ? encoding.pieces : ascii;
        text += from[random() % from.size()];
      }
      const Result own = RunCli({"-d", "--encoding", encoding.name}, text);
      // A text that -d would already change cannot be expected back after -e then -d, so it is
      // skipped and not counted.
      if (own.out != text) continue;  // the text holds references of its own
      ++tried;
      const Result entities = RunCli({"-e", "--encoding", encoding.name}, text);
      const Result back = RunCli({"-d", "--encoding", encoding.name}, entities.out);
      ASSERT_EQ(back.status, 0) << encoding.name << " " << round;
      ASSERT_EQ(back.out, text) << encoding.name << " " << round;
    }
  }
  // 3 encodings times 300 rounds gives 900 texts, and at least 600 of them must have been
  // round-tripped, so the skip cannot quietly empty the test.
  EXPECT_GT(tried, 600);
}

TEST(TaviCli, BadUsageIsStatusTwo) {
  // Among these are -ed, where the two steps conflict; -j 0 and a -j too large to hold; --check,
  // --diff and -r combined with -i or -o; and -i with "-" for standard input.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--bogus"}, {"-ex"}, {"-e", "--encoding", "ebcdic"}, {"-e", "-i"}, {"-e", "-i", "-o", "x", "f"},
      {"-e", "-o"}, {"-e", "-o", "out", "a", "b"}, {"-e", "-i", "-"}, {"-e", "-j", "0"}, {"-e", "-jx"},
      {"-e", "--jobs"}, {"-e", "-j", "99999999999999999999"}, {"-e", "--check", "-i", "f"},
      {"-e", "--check", "-o", "x"}, {"-e", "-r", "-o", "x", "f"}, {"-e", "--include"}, {"-ed"},
      {"--decode", "--entities"}, {"-e", "--diff", "-i", "f"}, {"-e", "--diff", "-o", "x"}};
  for (const auto& args : cases) {
    const Result r = RunCli(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    // Every usage error is reported with the "tavi: " prefix, and nothing reaches standard output.
    EXPECT_NE(r.err.find("tavi: "), std::string::npos);
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(TaviCli, HelpAndVersion) {
  // rfind(x, 0) == 0 tests that the output begins with x.
  EXPECT_EQ(RunCli({"--help"}).out.rfind("Usage: tavi", 0), 0u);
  EXPECT_EQ(RunCli({"-V"}).out.rfind("tavi 1.1.0.13", 0), 0u);
}

TEST(TaviCli, MissingSectionEndIsStatusOneAndLeavesTheText) {
  // The two spaces after "<script>" lie in an unclosed section, so compression stops and the text
  // is written out unchanged.
  const Result r = RunCli({"-c"}, "<script>  x");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "<script>  x");
  EXPECT_EQ(r.err, "Im Text fehlt das Ende des Scripts! Bearbeitung abgebrochen!\nKomprimierung beendet.\n");
}

TEST(TaviCli, SafeModeChangesNothingABrowserShows) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input, out, err;
    int status;
  };
  // The -s in "-cs" and "-ecs" is the short form of --safe.
  const Case cases[] = {
      {"phrasing keeps its space, blocks lose theirs", {"-cs"},
       "Modul\n<code>a</code> <code>b</code>\n<p> x </p>", "Modul\n<code>a</code> <code>b</code><p>x</p>",
       "Komprimierung beendet.\n", 0},
      {"no entities in scripts", {"-e", "--safe"}, "<script>\"\xC3\xA4\"</script>\xC3\xA4",
       "<script>\"\xC3\xA4\"</script>&auml;", "1 Sonderzeichen konvertiert.\n", 0},
      {"both", {"-ecs"}, "\xC3\xBC  <style> \xC3\xBC </style>", "&uuml; <style> \xC3\xBC </style>",
       "1 Sonderzeichen konvertiert.\nKomprimierung beendet.\n", 0},
      {"encodings", {"-cs", "--encoding", "windows-1252"}, "\xE4  \x80", "\xE4 \x80", "Komprimierung beendet.\n", 0},
      {"check lists a text that would change", {"-cs", "--check"}, "a  b", "-\n", "Komprimierung beendet.\n", 1},
      {"check passes a compressed text", {"-cs", "--check"}, "a b", "", "Komprimierung beendet.\n", 0},
      {"no decoding in scripts", {"-ds"}, "&auml;<script>\"&auml;\"</script>",
       "\xC3\xA4<script>\"&auml;\"</script>", "1 Zeichen dekodiert.\n", 0},
      {"missing script end", {"-cs"}, "a  <script>", "a  <script>",
       "Im Text fehlt das Ende des Scripts! Bearbeitung abgebrochen!\nKomprimierung beendet.\n", 1},
      {"missing pre end", {"-cs"}, "a  <pre>", "a  <pre>",
       "Im Text fehlt das Ende des Pre-Bereichs! Bearbeitung abgebrochen!\nKomprimierung beendet.\n", 1},
      {"missing style end", {"-cs"}, "<style>", "<style>",
       "Im Text fehlt das Ende des Style-Bereichs! Bearbeitung abgebrochen!\nKomprimierung beendet.\n", 1},
      {"missing textarea end", {"-cs"}, "<textarea>", "<textarea>",
       "Im Text fehlt das Ende des Textarea-Bereichs! Bearbeitung abgebrochen!\nKomprimierung beendet.\n", 1},
  };
  // In the --check cases, "-" on standard output names standard input as the text that would
  // change.
  for (const Case& c : cases) {
    const Result r = RunCli(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
  // --safe says how, not what.
  EXPECT_EQ(RunCli({"--safe"}, "a").status, 2);
}

TEST(TaviCli, InvalidUtf8NamesTheOffsetAndWritesNothing) {
  // The lead byte 0xC3 sits at offset 2, and the offset reported is 3, where "(" breaks the
  // sequence.
  const Result r = RunCli({"-e"}, "ab\xC3(");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("at byte offset 3"), std::string::npos) << r.err;
}

// -e converts the text a step at a time as it encodes it: on long
// generated texts, in every encoding, its output and count must be those of
// the dialog's whole conversion, also in files and with several jobs, and
// from standard input read in several pieces.
TEST_F(TaviCliFiles, EntitiesMatchTheWholeConversion) {
  std::mt19937 random(1913);
  const std::u16string_view kUnits[] = {u"a", u" ", u"<", u"&", u"\u00A0", u"\u00E4", u"\u00FF", u"\u00BE",
                                        u"\u20AC", u"\u2122", u"\u0152", u"\u009F", u"\U0001F600", u"\u4E2D"};
  // A size is reached or passed by one, since a surrogate pair adds two units; texts of 0 and 1
  // units are included.
  for (const std::size_t units : {std::size_t{0}, std::size_t{1}, std::size_t{16383}, std::size_t{16385},
                                  std::size_t{70000}, std::size_t{150000}}) {
    for (const TEncoding encoding : {TEncoding::Utf8, TEncoding::Utf16Le, TEncoding::Windows1252,
                                     TEncoding::Iso88591}) {
      SCOPED_TRACE(std::to_string(units) + " units, " + EncodingName(encoding));
      std::u16string text;
      while (text.size() < units) {
        // A two-unit piece is checked as U+1F600 and any other piece by its single unit, so
        // windows-1252 and ISO-8859-1 texts get only characters those encodings can hold.
        const std::u16string_view unit = kUnits[std::uniform_int_distribution<std::size_t>(0, 13)(random)];
        if (!CanEncode(encoding, unit.size() == 2 ? 0x1F600 : unit[0])) continue;
        text += unit;
      }
      // With a byte-order mark for odd sizes only, UTF-8 is tested both with and without one.
      const bool mark = encoding == TEncoding::Utf8 && units % 2 == 1;
      const std::string input = Encode(text, encoding, mark);
      // The expected output comes from ConvertDocument on the whole text, so a conversion done in
      // steps must match the conversion done at once, count included.
      std::u16string converted = text;
      const std::int32_t count = ConvertDocument(converted);
      const std::string expected = Encode(converted, encoding, mark);
      const std::string told = std::to_string(count) + " Sonderzeichen konvertiert.\n";
      const std::vector<std::string> args = {"-e", "--encoding", EncodingName(encoding)};

      Result r = RunCli(args, input);
      EXPECT_EQ(r.status, 0);
      // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing texts of up to 150000
      // units.
      EXPECT_TRUE(r.out == expected);
      EXPECT_EQ(r.err, told);

      const std::string first = Make("eins.html", input);
      const std::string second = Make("zwei.html", input);
      std::vector<std::string> both = args;
      // With two jobs, both results must still be written to standard output in argument order.
      both.insert(both.end(), {"-j", "2", first, second});
      r = RunCli(both);
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.out == expected + expected);

      std::vector<std::string> inPlace = args;
      inPlace.insert(inPlace.end(), {"-i", first});
      EXPECT_EQ(RunCli(inPlace).status, 0);
      EXPECT_TRUE(Read(first) == expected);
    }
  }
}

// Characters of windows-1252 outside Latin-1 (here the OE ligature) have no
// entity and must come back as their own byte.
TEST(TaviCli, Cp1252KeepsItsOwnCharacters) {
  // In windows-1252 the byte 0x8C is kept, while 0xE4 becomes "&auml;".
  const Result r = RunCli({"-e", "--encoding", "windows-1252"}, "\x8C\xE4");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\x8C&auml;");
}

TEST_F(TaviCliFiles, InPlaceRewritesChangedFilesOnly) {
  const std::string changed = Make("a.html", "<p>\xC3\xA4</p>");
  const std::string same = Make("b.html", "<p>plain</p>");
  // An unchanged file must keep its modification time, which shows that it was not written at all.
  const auto before = fs::last_write_time(same);
  const Result r = RunCli({"-e", "-i", changed, same});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Read(changed), "<p>&auml;</p>");
  EXPECT_EQ(Read(same), "<p>plain</p>");
  EXPECT_EQ(fs::last_write_time(same), before);
  EXPECT_EQ(r.err, changed + ": 1 Sonderzeichen konvertiert.\n" + same + ": 0 Sonderzeichen konvertiert.\n");
  EXPECT_EQ(FilesInDir(), 2u);
}

TEST_F(TaviCliFiles, OneBadFileDoesNotStopTheOthers) {
  const std::string good1 = Make("1.html", "\xC3\xBC");
  const std::string bad = Make("2.html", "x\xFFy");
  const std::string stopped = Make("3.html", "<pre>  a");
  const std::string good2 = Make("4.html", "a  b");
  const std::string missing = (dir_ / "nope.html").string();
  // Status 2 is kept even though a section stop alone gives 1: the invalid UTF-8 file and the
  // missing file weigh more. The good files are still rewritten, and the failing ones are left
  // byte for byte.
  const Result r = RunCli({"-ec", "-i", good1, bad, stopped, missing, good2});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Read(good1), "&uuml;");
  EXPECT_EQ(Read(bad), "x\xFFy");
  EXPECT_EQ(Read(stopped), "<pre>  a");
  EXPECT_EQ(Read(good2), "a b");
  EXPECT_NE(r.err.find("tavi: " + bad + ": invalid UTF-8 byte 0xFF at byte offset 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(stopped + ": Im Text fehlt das Ende des Pre-Bereichs!"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tavi: " + missing + ": cannot read"), std::string::npos) << r.err;
}

TEST_F(TaviCliFiles, SectionStopAloneIsStatusOne) {
  const std::string stopped = Make("s.html", "<script>");
  const std::string fine = Make("f.html", "x");
  EXPECT_EQ(RunCli({"-c", "-i", stopped, fine}).status, 1);
}

TEST_F(TaviCliFiles, OutputFileAndUtf16RoundTrip) {
  // With no --encoding, the UTF-16LE byte-order mark decides the encoding, and the output keeps
  // both the mark and the encoding.
  const std::string input = Make("in.html", std::string("\xFF\xFE\xE4\0 \0 \0x\0", 10));
  const std::string output = (dir_ / "out.html").string();
  const Result r = RunCli({"-ec", "-o", output, input});
  EXPECT_EQ(r.status, 0);
  const std::string expected = std::string("\xFF\xFE", 2) + std::string("&\0a\0u\0m\0l\0;\0 \0x\0", 16);
  EXPECT_EQ(Read(output), expected);
}

#ifndef _WIN32
// -o into a pipe (or a device such as /dev/null) writes into it; a file
// renamed over it would take its place for every other program.
TEST_F(TaviCliFiles, OutputIntoAPipeKeepsThePipe) {
  const fs::path pipe = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Held open for reading and writing, the pipe lets tavi open it at once.
  const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const Result r = RunCli({"-e", "-o", pipe.string(), Make("in.html", "K\xC3\xB6ln")});
  EXPECT_EQ(r.status, 0) << r.err;
  char buffer[64] = {};
  // read returns -1 when nothing was written, so got is only used when positive.
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "K&ouml;ln");
  EXPECT_TRUE(fs::is_fifo(pipe));
  // Two entries, the pipe and in.html, so no temporary file was left and the pipe was not replaced
  // by a file.
  EXPECT_EQ(FilesInDir(), 2u);
}
#else
// -o NUL throws the result away, as on any device, and leaves no file.
TEST_F(TaviCliFiles, OutputIntoNulSucceeds) {
  const Result r = RunCli({"-e", "-o", "NUL", Make("in.html", "K\xC3\xB6ln")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The one entry is in.html: writing to NUL created nothing in the folder.
  EXPECT_EQ(FilesInDir(), 1u);
}
#endif

TEST_F(TaviCliFiles, FailedReplacementKeepsTheOldFile) {
  const std::string target = Make("keep.html", "old content");
  // When the callable given as the third argument throws, the exception passes out, the old
  // content stays and no temporary file is left; without it the replacement then succeeds.
  EXPECT_THROW(ReplaceFileAtomically(target, "new content", [] { throw std::runtime_error("disk gone"); }),
               std::runtime_error);
  EXPECT_EQ(Read(target), "old content");
  EXPECT_EQ(FilesInDir(), 1u);
  ReplaceFileAtomically(target, "new content");
  EXPECT_EQ(Read(target), "new content");
  EXPECT_EQ(FilesInDir(), 1u);
}

// A small site: pages at two depths, a page of another kind, a hidden
// folder, a link to a folder and a link to a page.
class TaviCliSite : public TaviCliFiles {
 protected:
  void SetUp() override {
    // The folder link is made only where symbolic links work; its return value is ignored because
    // the expected output does not include it either way.
    TaviCliFiles::SetUp();
    fs::create_directories(dir_ / "site" / "sub");
    fs::create_directories(dir_ / "site" / ".git");
    fs::create_directories(dir_ / "elsewhere");
    Make("site/b.html", "\xC3\xA4");
    Make("site/a.htm", "\xC3\xB6");
    Make("site/sub/c.xhtml", "\xC3\xBC");
    Make("site/sub/d.html", "plain");
    Make("site/notes.txt", "\xC3\xA4");
    Make("site/.git/e.html", "\xC3\xA4");
    Make("elsewhere/f.html", "\xC3\xA4");
    Symlink(dir_ / "elsewhere", dir_ / "site" / "linked", true);
    // Relative arguments such as "site/b.html" resolve from here, and messages repeat them as
    // given; TearDown leaves the folder before it is removed.
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(fs::temp_directory_path());
    TaviCliFiles::TearDown();
  }
};

TEST_F(TaviCliSite, FoldersAndPatterns) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The "sorted" case shows that a.htm comes before b.html, that .git, the linked folder and
  // notes.txt are skipped, and that d.html is listed with 0. Status 1 comes from --check finding
  // changes.
  const Case cases[] = {
      {"folder without -r", {"-e", "--check", "site", "site/b.html"}, 2,
       "tavi: site: is a folder; use -r\nsite/b.html: 1 Sonderzeichen konvertiert.\n"},
      {"sorted, hidden folder and folder link left out", {"-e", "--check", "-r", "site/"}, 1,
       "site/a.htm: 1 Sonderzeichen konvertiert.\nsite/b.html: 1 Sonderzeichen konvertiert.\n"
       "site/sub/c.xhtml: 1 Sonderzeichen konvertiert.\nsite/sub/d.html: 0 Sonderzeichen konvertiert.\n"},
      {"include replaces the defaults", {"-e", "--check", "-r", "--include", "*.txt", "--include=*.xhtml", "site"}, 1,
       "site/notes.txt: 1 Sonderzeichen konvertiert.\nsite/sub/c.xhtml: 1 Sonderzeichen konvertiert.\n"},
      {"exclude files and folders", {"-e", "--check", "-r", "--exclude", "b.*", "--exclude=sub", "site"}, 1,
       "site/a.htm: 1 Sonderzeichen konvertiert.\n"},
      {"a hidden folder named itself is entered", {"-e", "--check", "-r", "site/.git"}, 1,
       "site/.git/e.html: 1 Sonderzeichen konvertiert.\n"},
      {"a folder with nothing to do", {"-e", "--check", "-r", "--include", "*.none", "site"}, 0, ""},
  };
  for (const Case& c : cases) {
    const Result r = RunCli(c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST_F(TaviCliSite, CheckListsWhatWouldChangeAndWritesNothing) {
  const auto before = fs::last_write_time("site/b.html");
  // Only files that would change are printed on standard output; sub/d.html holds "plain" and is
  // left out.
  Result r = RunCli({"-ec", "--check", "-r", "site"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "site/a.htm\nsite/b.html\nsite/sub/c.xhtml\n");
  EXPECT_EQ(Read("site/b.html"), "\xC3\xA4");
  EXPECT_EQ(fs::last_write_time("site/b.html"), before);

  r = RunCli({"-ec", "-i", "-r", "site"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Read("site/b.html"), "&auml;");
  // After the in-place run nothing would change, so --check gives status 0 and prints nothing.
  r = RunCli({"-ec", "--check", "-r", "site"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Read("elsewhere/f.html"), "\xC3\xA4") << "a link to a folder was followed";
}

// --diff shows each change in UTF-8, with the file's own line breaks, in the
// order of the input whatever the jobs, writes nothing and says 1 when
// anything would change; --check beside it changes nothing of that.
TEST_F(TaviCliSite, DiffShowsTheChangesAndWritesNothing) {
  // The CRLF line breaks show that the diff marks removed lines with their own "\r\n" while the
  // new text becomes one line.
  Make("site/sub/d.html", "<p>\r\n  x</p>\r\n");
  const auto before = fs::last_write_time("site/b.html");
  const std::string expected =
      "--- a/site/a.htm\n+++ b/site/a.htm\n@@ -1 +1 @@\n-\xC3\xB6\n\\ No newline at end of file\n"
      "+&ouml;\n\\ No newline at end of file\n"
      "--- a/site/b.html\n+++ b/site/b.html\n@@ -1 +1 @@\n-\xC3\xA4\n\\ No newline at end of file\n"
      "+&auml;\n\\ No newline at end of file\n"
      "--- a/site/sub/c.xhtml\n+++ b/site/sub/c.xhtml\n@@ -1 +1 @@\n-\xC3\xBC\n\\ No newline at end of file\n"
      "+&uuml;\n\\ No newline at end of file\n"
      "--- a/site/sub/d.html\n+++ b/site/sub/d.html\n@@ -1,2 +1 @@\n-<p>\r\n-  x</p>\r\n"
      "+<p> x</p>\n\\ No newline at end of file\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-ec", "--diff", "-r", "-j", "1", "site"}, {"-ec", "--diff", "--check", "-r", "-j4", "site"}}) {
    const Result r = RunCli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected) << ::testing::PrintToString(args);
  }
  EXPECT_EQ(Read("site/b.html"), "\xC3\xA4");
  EXPECT_EQ(fs::last_write_time("site/b.html"), before);

  const Result unchanged = RunCli({"-c", "--diff"}, "<p>x</p>");
  EXPECT_EQ(unchanged.status, 0);
  EXPECT_EQ(unchanged.out, "");
  const Result piped = RunCli({"-d", "--diff"}, "&auml;\n");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "--- a/-\n+++ b/-\n@@ -1 +1 @@\n-&auml;\n+\xC3\xA4\n");
  EXPECT_EQ(piped.err, "1 Zeichen dekodiert.\n");
  // The windows-1252 byte 0xE4 appears in the diff as its UTF-8 form.
  const Result cp1252 = RunCli({"-e", "--diff", "--encoding", "windows-1252"}, "a\xE4\n");
  EXPECT_EQ(cp1252.out, "--- a/-\n+++ b/-\n@@ -1 +1 @@\n-a\xC3\xA4\n+a&auml;\n");
}

TEST_F(TaviCliFiles, InPlaceKeepsLinks) {
  const std::string target = Make("page.html", "\xC3\xA4");
  const std::string link = (dir_ / "link.html").string();
  // Where no symbolic link can be made, a plain file takes its name, so the final count of four
  // entries holds either way.
  if (Symlink("page.html", link)) {
    EXPECT_EQ(RunCli({"-e", "-i", link}).status, 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Read(target), "&auml;");
  } else {
    Make("link.html", "");
  }

  const std::string first = Make("first.html", "\xC3\xBC");
  const std::string second = (dir_ / "second.html").string();
  // Both names of the hard link show the new text, so the file is written in place, not replaced
  // by a new file under one name.
  fs::create_hard_link(first, second);
  EXPECT_EQ(RunCli({"-e", "-i", second}).status, 0);
  EXPECT_EQ(Read(first), "&uuml;");
  EXPECT_EQ(Read(second), "&uuml;");
  EXPECT_EQ(FilesInDir(), 4u) << "a temporary file was left";
}

TEST_F(TaviCliFiles, InterruptedInPlaceRewriteKeepsTheNewTextBeside) {
  const std::string target = Make("shared.html", "old text, longer than the new");
  fs::create_hard_link(target, dir_ / "other.html");
  try {
    RewriteInPlace(target, "new text", [] { throw std::runtime_error("disk gone"); });
    ADD_FAILURE() << "no error";
  } catch (const TFileError& error) {
    const std::string message = error.what();
    // 19 is the length of "its new text is in ", so the rest of the message is the path of the
    // file holding the new text.
    const std::size_t at = message.find("its new text is in ");
    ASSERT_NE(at, std::string::npos) << message;
    EXPECT_EQ(Read(message.substr(at + 19)), "new text");
  }
  // Three entries: shared.html, other.html and the file named in the message.
  EXPECT_EQ(FilesInDir(), 3u);
}

TEST_F(TaviCliFiles, JobsKeepTheOrderOfTheInput) {
  fs::create_directories(dir_ / "many");
  for (int i = 0; i < 50; ++i) {
    std::string page = "<p>  Seite " + std::to_string(i) + " \xC3\xA4</p>\r\n";
    // Pages of very different sizes finish out of order.
    for (int k = 0; k < (i % 7) * 400; ++k) page += "<li> \xE2\x82\xAC </li>\r\n";
    if (i == 17) page = "x\xFFy";
    if (i == 33) page = "<script>  offen";
    // Names run from p100 to p149, so page 17 is p117 and page 33 is p133; names compare in number
    // order.
    Make("many/p" + std::to_string(100 + i) + ".html", page);
  }
  // A broken link among them cannot be read.
  const bool broken = Symlink("nowhere.html", dir_ / "many" / "p125b.html");
  const std::string folder = (dir_ / "many").string();
  const Result one = RunCli({"-ec", "-r", "-j", "1", folder});
  const Result four = RunCli({"-ec", "-r", "-j4", folder});
  EXPECT_EQ(one.status, 2);
  EXPECT_EQ(four.status, 2);
  // One job and four must give the same output and messages, byte for byte.
  EXPECT_EQ(one.out, four.out);
  EXPECT_EQ(one.err, four.err);
  EXPECT_NE(one.err.find("p117.html: invalid UTF-8 byte 0xFF"), std::string::npos) << one.err;
  EXPECT_TRUE(!broken || one.err.find("p125b.html: cannot read") != std::string::npos) << one.err;
  EXPECT_NE(one.err.find("p133.html: Im Text fehlt das Ende des Scripts!"), std::string::npos);
  EXPECT_NE(one.out.find("Seite 49 &auml;"), std::string::npos);

  // In place, every other page is still converted.
  const Result inPlace = RunCli({"-ec", "-i", "-r", "-j4", folder});
  EXPECT_EQ(inPlace.status, 2);
  EXPECT_EQ(inPlace.err, one.err);
  // The two spaces after "<p>" become one, and ä becomes "&auml;", at the start of the rewritten
  // page.
  EXPECT_EQ(Read((dir_ / "many" / "p149.html").string()).rfind("<p> Seite 49 &auml;</p>", 0), 0u);
  EXPECT_EQ(Read((dir_ / "many" / "p117.html").string()), "x\xFFy");
}

TEST_F(TaviCliFiles, ReplacementIntoAMissingFolderFailsCleanly) {
  // Neither the folder "no" nor any temporary file may be created by the failed replacement.
  EXPECT_THROW(ReplaceFileAtomically((dir_ / "no" / "such.html").string(), "x"), TFileError);
  EXPECT_EQ(FilesInDir(), 0u);
}

}  // namespace
}  // namespace tavi::cli
