/*
 * Tests the crash-report text writers, which append German report lines from a TReportFacts into a
 * TTextBuffer of fixed size. Fault builds one access-violation fixture, and each test changes only
 * the fields its case needs. The tests cover the UTC offset in the time, truncation that keeps
 * whole lines, the marker for a cut stack, report kinds with their summaries, exception names,
 * durations, and the buffer never writing past its capacity.
 */
#include "crash/CrashReport.h"

#include <gtest/gtest.h>

#include <string>

namespace tavi::crash {
namespace {

// Runs one writer into a static 8192-byte store and returns a copy of what it wrote. The next call
// reuses the same store, so the result must not be a view into it.
std::string Text(void (*write)(TTextBuffer&, const TReportFacts&), const TReportFacts& facts) {
  static char storage[8192];
  TTextBuffer out(storage, sizeof storage);
  write(out, facts);
  return std::string(out.View());
}

// The host has an empty version, which the report prints as "(ohne Version)". The stack holds one
// frame inside the library (base + 0x1A2B), one inside the host (+0x1000) and one outside every
// module, which is printed as a raw address.
const TModuleInfo kModules[] = {
    {"scrivlex-host.exe", "Z:\\b\\scrivlex-host.exe", "", 0x140000000, 0x20000},
    {"Tavi.dll", "Z:\\b\\Tavi.dll", "1.1.0.13", 0x3D5A00000, 0x80000},
};
const std::uint64_t kStack[] = {0x3D5A01A2B, 0x140001000, 0x7000};
// The last value, equal to the fault address, is the one the report prints as RIP.
const std::uint64_t kRegisters[kRegisterCount] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x3D5A01A2B};

TReportFacts Fault() {
  TReportFacts facts;
  facts.time = "2026-12-11T15:23:00+01:00";
  facts.libraryPath = "Z:\\b\\Tavi.dll";
  facts.libraryVersion = "1.1.0.13";
  facts.libraryBase = 0x3D5A00000;
  facts.hostPath = "Z:\\b\\scrivlex-host.exe";
  facts.windowsVersion = "10.0.19045";
  facts.wineVersion = "8.0";
  facts.code = 0xC0000005;
  facts.address = 0x3D5A01A2B;
  facts.hasAccess = true;
  // Kind 1 is printed as "Schreiben", with the access address left at its default of zero.
  facts.accessKind = 1;
  facts.threadId = 32;
  // Marks the faulting thread as the program's UI thread. The divide case clears this to get
  // "anderer Thread".
  facts.hostThread = true;
  facts.registers = kRegisters;
  facts.stack = kStack;
  facts.modules = kModules;
  facts.lastAction = "Komprimieren";
  facts.textLength = 5;
  return facts;
}

// Local minus UTC as two clocks read a moment apart give it: a few
// milliseconds off the zone's offset either way, on both sides of Greenwich.
TEST(CrashReport, UtcOffsetOfEveryZone) {
  // The offsets are in 100 ns ticks: 60 s × 10,000,000 = 600,000,000 per minute and 10,000 per
  // millisecond.
  constexpr std::int64_t kMinute = 600000000;
  constexpr std::int64_t kMilli = 10000;
  const struct {
    std::int64_t minutes;
    const char* text;
  } zones[] = {
      {0, "+00:00"},     {-300, "-05:00"},  {-240, "-04:00"}, {330, "+05:30"}, {345, "+05:45"},
      {-210, "-03:30"},  {-570, "-09:30"},  {765, "+12:45"},  {840, "+14:00"}, {-720, "-12:00"},
      {60, "+01:00"},    {-60, "-01:00"},
  };
  for (const auto& zone : zones) {
    // OffsetMinutes must round to the nearest minute. For -300 min with a skew of -3 ms,
    // truncation would give -301 or -300 depending on direction, yet both skews must yield exactly
    // -300.
    for (const std::int64_t skew : {-999 * kMilli, -3 * kMilli, std::int64_t{0}, 2 * kMilli, 999 * kMilli}) {
      const std::int64_t minutes = OffsetMinutes(zone.minutes * kMinute + skew);
      EXPECT_EQ(minutes, zone.minutes) << zone.text << " skew " << skew;
      // The longest text, "+05:30", needs six bytes, so 16 bytes leave room.
      char storage[16];
      TTextBuffer out(storage, sizeof storage);
      AppendUtcOffset(out, minutes);
      EXPECT_EQ(out.View(), zone.text) << skew;
    }
  }
}

// A report too long for its buffer ends at its last whole line: never
// inside a line, never inside a UTF-8 character.
TEST(CrashReport, TruncationKeepsWholeLines) {
  const struct {
    std::size_t capacity;
    const char* appended;
    const char* kept;
  } cases[] = {
      {8, "ab\ncdefgh\n", "ab\n"},
      {8, "ab\ncd\u00e4\u00e4\n", "ab\n"},  // the cut would split the second \u00e4
      {6, "ab\nc\u00e4\u00e4", "ab\n"},
      {4, "abcdef", ""},
      {8, "ab\ncd\n", "ab\ncd\n"},  // fits: nothing dropped
  };
  for (const auto& c : cases) {
    char storage[16];
    // The capacity given is smaller than the array, so the cut happens before the real storage
    // runs out.
    TTextBuffer out(storage, c.capacity);
    out.Append(c.appended);
    out.DropPartialLine();
    // A report that fit is left alone by DropPartialLine, and so is checked against the full text
    // instead.
    if (!out.Truncated()) {
      EXPECT_EQ(out.View(), c.appended);
      continue;
    }
    EXPECT_EQ(out.View(), c.kept) << c.appended;
  }
}

// A walk cut by a fault of its own says so after the frames it had.
TEST(CrashReport, CutStackIsMarked) {
  TReportFacts facts = Fault();
  facts.stackCut = true;
  const std::string text = Text(AppendReport, facts);
  // The cut marker must follow the last frame the walk produced, on a line of its own.
  EXPECT_NE(text.find("\nAufruf: scrivlex-host.exe+0x1000\nAufruf: 0x0000000000007000\nAufruf: (abgebrochen)\n"),
            std::string::npos)
      << text;
}

TEST(CrashReport, FaultReportHasItsLines) {
  // Each expected piece begins with "\n" so that it matches at the start of a line, not as the
  // tail of a longer line.
  const std::string text = Text(AppendReport, Fault());
  const char* lines[] = {
      "Bericht: Ausnahme 2026-12-11T15:23:00+01:00\n",
      "\nZusammenfassung: Im Plug-in ist ein unerwarteter Fehler aufgetreten: Zugriffsverletzung bei "
      "Tavi.dll+0x1A2B.\n",
      "\nBibliothek: Z:\\b\\Tavi.dll\n", "\nBibliotheksversion: 1.1.0.13\n",
      "\nBibliotheksbasis: 0x00000003D5A00000\n", "\nProgramm: Z:\\b\\scrivlex-host.exe\n",
      "\nProgrammversion: unbekannt\n", "\nWindows: 10.0.19045\n", "\nWine: 8.0\n",
      "\nAusnahme: 0xC0000005 Zugriffsverletzung\n", "\nAdresse: Tavi.dll+0x1A2B\n",
      "\nZugriff: Schreiben bei 0x0000000000000000\n", "\nThread: 32 (Oberflächen-Thread des Programms)\n",
      "\nRegister: RAX=0x0000000000000001 RBX=0x0000000000000002 RCX=0x0000000000000003 "
      "RDX=0x0000000000000004\n",
      "\nRegister: RIP=0x00000003D5A01A2B\n", "\nAufruf: Tavi.dll+0x1A2B\nAufruf: scrivlex-host.exe+0x1000\n"
      "Aufruf: 0x0000000000007000\n",
      "\nModul: 0x0000000140000000 Z:\\b\\scrivlex-host.exe (ohne Version)\n",
      "\nModul: 0x00000003D5A00000 Z:\\b\\Tavi.dll 1.1.0.13\n", "\nLetzte Aktion: Komprimieren\n",
      "\nTextlänge: 5\n\n"};
  for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n--- in:\n" << text;
  // Exactly one "Bericht:" header, at the very start, and the report ends with an empty line.
  EXPECT_EQ(text.rfind("Bericht: ", 0), 0u);
  EXPECT_EQ(text.find("\nBericht: "), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST(CrashReport, KindsAndSummaries) {
  struct Case {
    const char* name;
    TReportFacts facts;
    const char* firstLine;
    const char* summary;
    const char* detail;
  };
  TReportFacts freeze = Fault();
  freeze.kind = TReportKind::Freeze;
  // 300000 ms is a whole five minutes and is spelled out. 1000 ms falls to the seconds form.
  freeze.freezeMs = 300000;
  TReportFacts freezeSecond = freeze;
  freezeSecond.freezeMs = 1000;
  TReportFacts request = Fault();
  request.kind = TReportKind::Request;
  // The reason holds a line break followed by a fake header. The report must join it onto one line
  // with a space, which the check at the end of the loop confirms.
  request.reason = "Support\nBericht: falsch";
  // With no registers, the report leaves out the Register lines entirely.
  request.registers = nullptr;
  TReportFacts cpp = Fault();
  cpp.cppException = true;
  // A C++ exception with code 0: both the summary and the detail name the barrier instead of an
  // address.
  cpp.code = 0;
  cpp.cppWhat = "cannot create the dialog";
  cpp.barrier = "ScrivlexPlugInDoWork";
  TReportFacts divide = Fault();
  divide.code = 0xC0000094;
  divide.hasAccess = false;
  divide.hostThread = false;
  const Case cases[] = {
      {"freeze", freeze, "Bericht: Einfrieren ", "Das Plug-in reagiert seit fünf Minuten nicht mehr.",
       "Keine Antwort seit: 300000 ms\n"},
      {"freeze of a second", freezeSecond, "Bericht: Einfrieren ",
       "Das Plug-in reagiert seit 1 Sekunde nicht mehr.", "Keine Antwort seit: 1000 ms\n"},
      // The caller's reason stays on its line.
      {"request", request, "Bericht: Anfrage ", "Ein Fehlerbericht wurde angefordert.",
       "Grund: Support Bericht: falsch\n"},
      {"C++ exception", cpp, "Bericht: Ausnahme ",
       "Im Plug-in ist ein unerwarteter Fehler aufgetreten: nicht behandelte C++-Ausnahme in ScrivlexPlugInDoWork.",
       "Ausnahme: C++-Ausnahme (cannot create the dialog)\nBarriere: ScrivlexPlugInDoWork\n"},
      {"divide on another thread", divide, "Bericht: Ausnahme ",
       "Im Plug-in ist ein unerwarteter Fehler aufgetreten: Ganzzahlige Division durch null bei Tavi.dll+0x1A2B.",
       "Ausnahme: 0xC0000094 Ganzzahlige Division durch null\nAdresse: Tavi.dll+0x1A2B\nThread: 32 (anderer Thread)\n"},
  };
  for (const Case& c : cases) {
    const std::string text = Text(AppendReport, c.facts);
    EXPECT_EQ(text.rfind(c.firstLine, 0), 0u) << c.name << "\n" << text;
    EXPECT_EQ(Text(AppendSummary, c.facts), c.summary) << c.name;
    EXPECT_NE(text.find(c.detail), std::string::npos) << c.name << "\n" << text;
    EXPECT_EQ(text.find("\nBericht: "), std::string::npos) << c.name;
  }
  EXPECT_EQ(Text(AppendReport, request).find("Register:"), std::string::npos);
}

TEST(CrashReport, ExceptionNamesAndDurations) {
  EXPECT_EQ(ExceptionName(0xC00000FD), "Stapelüberlauf");
  EXPECT_EQ(ExceptionName(0xC0000006), "Seitenfehler beim Einlesen");
  EXPECT_EQ(ExceptionName(0x80000002), "Falsch ausgerichtete Daten");
  EXPECT_EQ(ExceptionName(0x20474343), "unbekannte Ausnahme");
  struct Case {
    std::uint32_t ms;
    const char* text;
  };
  // Whole minutes up to two are spelled out and larger ones use digits. 90000 ms is not a whole
  // minute, so it is given in seconds, and 1400 ms rounds down to "1 Sekunde".
  for (const Case& c : {Case{60000, "einer Minute"}, Case{120000, "zwei Minuten"}, Case{900000, "15 Minuten"},
                        Case{1000, "1 Sekunde"}, Case{90000, "90 Sekunden"}, Case{1400, "1 Sekunde"}}) {
    char storage[64];
    TTextBuffer out(storage, sizeof storage);
    AppendDuration(out, c.ms);
    EXPECT_EQ(out.View(), c.text) << c.ms;
  }
}

TEST(CrashReport, BufferNeverOverflows) {
  // Index 39 holds a sentinel outside the 39 bytes the buffer is given. The report fills the
  // buffer exactly to capacity, truncates, and must leave the sentinel untouched.
  char storage[40] = {};
  storage[39] = '#';
  TTextBuffer out(storage, 39);
  AppendReport(out, Fault());
  EXPECT_EQ(out.Size(), 39u);
  EXPECT_TRUE(out.Truncated());
  EXPECT_EQ(storage[39], '#');
}

}  // namespace
}  // namespace tavi::crash
