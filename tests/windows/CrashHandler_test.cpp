// The crash reporter under Wine: the real Tavi.dll in the test host, whose
// driver reads and closes the exception box.
// Every run gets a report folder of its own through LOCALAPPDATA.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <map>
#include <cwchar>
#include <thread>
#include <cstdint>
#include <string>
#include <vector>

#include "windows/HostProcess.h"

namespace {

using hosttest::HostRun;
using hosttest::Native;

std::wstring Wide(const std::string& text) {
  std::wstring wide;
  for (const char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

// A fresh, empty folder standing for the user's LOCALAPPDATA.
std::wstring FreshFolder(const std::string& name) {
  const std::wstring root = Native(TAVI_TEST_DIR) + L"\\crash";
  CreateDirectoryW(root.c_str(), nullptr);
  const std::wstring folder = root + L"\\" + Wide(name);
  const std::wstring report = folder + L"\\Tavi\\bugreport.txt";
  DeleteFileW(report.c_str());
  RemoveDirectoryW((folder + L"\\Tavi").c_str());
  DeleteFileW((folder + L"\\Tavi").c_str());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::string ReadReport(const std::wstring& folder) {
  std::string bytes;
  hosttest::ReadBytes(folder + L"\\Tavi\\bugreport.txt", bytes);
  return bytes;
}

// The host's report lines, in order (hosttest::MissingInOrder).
std::string Missing(const HostRun& run, const std::vector<std::string>& expected) {
  return hosttest::MissingInOrder(run.lines, expected);
}

const std::string kSecret = "GEHEIMER TEXT";
// Few enough that the reports of two writers stay under the file's cap.
constexpr int kWritesEach = 8;
const std::string kBoxTitle = "press: Schließen in \"Fehler im Sonderzeichen Plug-in\": ";

HostRun RunHost(const std::wstring& plugin, const std::wstring& folder, const std::wstring& fault,
                std::vector<std::wstring> arguments, const std::string& name) {
  SetEnvironmentVariableW(L"LOCALAPPDATA", folder.c_str());
  SetEnvironmentVariableW(L"TAVI_FAULT", fault.empty() ? nullptr : fault.c_str());
  const std::wstring document = folder + L"\\document.txt";
  EXPECT_TRUE(hosttest::WriteBytes(document, kSecret)) << name;
  arguments.push_back(Native(plugin));
  arguments.push_back(document);
  return hosttest::RunProgram(Native(TAVI_HOST_PATH), arguments);
}

// The real Tavi.dll: a dialog that cannot be created throws to the barrier.
TEST(CrashBarrier, CppExceptionIsReported) {
  const std::wstring folder = FreshFolder("CppException");
  const HostRun run = RunHost(TAVI_DLL_PATH, folder, L"",
                              {L"--deny-window", L"TMainSonderZPlugin", L"--script", L"no-dialog; press:Schließen"},
                              "cpp");
  const std::string problems = Missing(
      run, {"denied: TMainSonderZPlugin",
            kBoxTitle + "Im Plug-in ist ein unerwarteter Fehler aufgetreten: nicht behandelte C++-Ausnahme in "
                        "ScrivlexPlugInDoWork.*",
            "returned", "changed: unwritten", "host-window: enabled", "plugin: unloaded"});
  EXPECT_TRUE(problems.empty()) << problems << run.all;
  EXPECT_EQ(run.exitCode, 0u) << run.all;
  const std::string report = ReadReport(folder);
  EXPECT_NE(report.find("\nAusnahme: C++-Ausnahme ("), std::string::npos) << report;
  EXPECT_NE(report.find("\nBarriere: ScrivlexPlugInDoWork\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\nAufruf: Tavi.dll+0x"), std::string::npos) << report;
}

// A run without trouble leaves no trace: no file, no thread.
TEST(CrashBarrier, NormalRunWritesNothing) {
  const std::wstring folder = FreshFolder("NormalRun");
  const HostRun run = RunHost(TAVI_DLL_PATH, folder, L"", {L"--script", L"click:Komprimieren; click:Beenden"}, "normal");
  EXPECT_TRUE(Missing(run, {"returned", "changed: 0", "plugin-threads: 0", "plugin: unloaded"}).empty()) << run.all;
  EXPECT_EQ(GetFileAttributesW((folder + L"\\Tavi").c_str()), INVALID_FILE_ATTRIBUTES);
}

// The test plug-in breaks from inside a dialog action, while the action's
// message box is open (see FaultPlugin.cpp).
struct FaultCase {
  const char* name;
  const wchar_t* fault;
  const wchar_t* action;
  std::string sentence;  // the box's, up to the place
  std::string place;     // where it faulted, as the box names it
  std::string code;      // the report's "Ausnahme:" line
  bool recovers;         // on the host's thread: back to the host
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class CrashFault : public testing::TestWithParam<FaultCase> {};

// A per-monitor aware editor moves the crash box, then the mail assistant,
// to monitors of other DPIs: each is laid out again at the new DPI, its
// fonts and size in proportion to those it opened with at 96, and every
// caption whole, also on the assistant's pages made after the change.
TEST(CrashBoxDpi, BoxAndAssistantLayOutAgainAtTheNewDpi) {
  const std::wstring folder = FreshFolder("BoxDpi");
  const HostRun run = RunHost(
      TAVI_DLL_PATH, folder, L"",
      {L"--dpi-aware", L"--deny-window", L"TMainSonderZPlugin", L"--script",
       L"no-dialog; box-layout; box-dpi-changed:192; box-layout; box-dpi-changed:144; box-layout; "
       L"press:Bericht senden…; box-layout; box-dpi-changed:192; box-layout; press:Weiter; box-layout; "
       L"press:Weiter; box-layout; box-dpi-changed:120; box-layout; press:Abbrechen; press:Schließen"},
      "box-dpi");
  ASSERT_EQ(run.exitCode, 0u) << run.all;
  struct TGroup {
    std::string window;
    int width = 0, height = 0, font = 0;
    std::vector<std::string> controls;
  };
  std::vector<TGroup> groups;
  for (const std::string& line : run.lines) {
    if (line.rfind("box-layout: ", 0) == 0) {
      TGroup group;
      char window[64] = {};
      ASSERT_EQ(std::sscanf(line.c_str(), "box-layout: %63s client=%dx%d font=%d", window, &group.width,
                            &group.height, &group.font),
                4)
          << line;
      group.window = window;
      groups.push_back(group);
    } else if (line.rfind("box-control: ", 0) == 0 && !groups.empty()) {
      groups.back().controls.push_back(line);
    }
  }
  const int dpis[] = {96, 192, 144, 96, 192, 192, 192, 120};
  ASSERT_EQ(groups.size(), std::size(dpis)) << run.all;
  const TGroup* base = nullptr;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const TGroup& group = groups[i];
    if (i == 0 || group.window != groups[i - 1].window) base = &group;  // opened at 96
    const int dpi = dpis[i];
    const std::string at = group.window + " at " + std::to_string(dpi) + " DPI";
    EXPECT_NEAR(group.font, base->font * dpi / 96, 1) << at << "\n" << run.all;
    EXPECT_NEAR(group.width, base->width * dpi / 96, 2) << at << "\n" << run.all;
    EXPECT_NEAR(group.height, base->height * dpi / 96, 2) << at << "\n" << run.all;
    EXPECT_FALSE(group.controls.empty()) << at;
    for (const std::string& control : group.controls) {
      const std::size_t quote = control.rfind("\" ");
      int left = 0, top = 0, width = 0, height = 0, needsWidth = 0, needsHeight = 0, font = 0;
      ASSERT_EQ(std::sscanf(control.c_str() + quote + 2, "%d,%d,%d,%d needs=%d,%d font=%d", &left, &top, &width,
                            &height, &needsWidth, &needsHeight, &font),
                7)
          << control;
      // Whole: the caption fits its control, in a font of the new scale.
      EXPECT_LE(needsWidth, width) << at << ": " << control;
      EXPECT_LE(needsHeight, height) << at << ": " << control;
      EXPECT_GE(font, base->font * dpi / 96 - 1) << at << ": " << control;
      EXPECT_LE(left + width, group.width) << at << ": " << control;
      EXPECT_LE(top + height, group.height) << at << ": " << control;
    }
  }
}

// The longest time the host's window took to answer (--answer-probe), or -1.
long LongestUnanswered(const HostRun& run) {
  for (const std::string& line : run.lines) {
    if (line.rfind("answer: longest ", 0) == 0) return std::stol(line.substr(16));
  }
  return -1;
}

// The editor's thread owns 120 windows of its own besides its main window
// (none may be closed, destroyed or left disabled), a thread of the host
// checks that its window keeps answering while the box is open, and the
// second work runs in the library loaded again at another address, where
// the plug-in still refuses: it stopped for the process.
TEST_P(CrashFault, IsReportedAndRecoveredWhereSound) {
  const FaultCase& c = GetParam();
  const std::wstring folder = FreshFolder(std::string("Fault-") + c.name);
  const std::wstring shot = Native(TAVI_TEST_DIR) + L"\\crash-box-" + Wide(c.name) + L".png";
  const HostRun run = RunHost(TAVI_FAULT_PLUGIN_PATH, folder, c.fault,
                              {L"--work-again", L"--reload", L"--host-windows", L"120", L"--answer-probe", L"--script",
                               std::wstring(L"hold; click:") + c.action + L"; sleep:2000; shot:" + shot +
                                   L"; press:Schließen"},
                              c.name);
  const std::string box = kBoxTitle + "Im Plug-in ist ein unerwarteter Fehler aufgetreten: " + c.sentence +
                          " bei " + c.place + "*";
  if (c.recovers) {
    // The dialog is gone, nothing was handed back, the editor goes on; the
    // plug-in then refuses politely.
    const std::string problems =
        Missing(run, {box, "returned", "answer: longest *", "changed: unwritten", "flag-guard: intact",
                      "input: kept", "host-window: enabled", "host-windows: 120 alive, 0 disabled, 0 closed",
                      "plugin-threads: 0", "result: size=13 room=14 -> 1 size=0 *", "plugin: unloaded",
                      "plugin: reloaded elsewhere", "work: again",
                      "message: Fehler: Das Plug-in wurde nach einem schweren Fehler angehalten. Bitte starten Sie "
                      "Scrivlex neu.",
                      "returned", "changed: unwritten", "plugin: unloaded"});
    EXPECT_TRUE(problems.empty()) << problems << run.all;
    EXPECT_EQ(run.exitCode, 0u) << run.all;
    // The rest of the interrupted action never ran: no count box, no
    // "Komprimierung beendet." was even attempted after the fault.
    EXPECT_EQ(std::find(run.lines.begin(), run.lines.end(), "fault-plugin: later box"), run.lines.end()) << run.all;
    // The box stood open for two seconds; the thread waited only for the
    // walk of its stack (without the fix: for the user, every second of it).
    const long longest = LongestUnanswered(run);
    std::cout << "[ measured ] " << c.name << ": the host's thread answered within " << longest << " ms\n";
    EXPECT_GE(longest, 0) << run.all;
    EXPECT_LT(longest, 1000) << run.all;
  } else {
    // Reported, then left to the system: the editor's own last filter.
    EXPECT_TRUE(Missing(run, {box, "fault: unhandled exception 0xC0000005 *"}).empty()) << run.all;
    EXPECT_EQ(run.exitCode, 4u) << run.all;
  }
  const std::string report = ReadReport(folder);
  for (const std::string& line : std::vector<std::string>{"Bericht: Ausnahme ", "\nAusnahme: " + c.code + "\n", "\nAdresse: " + c.place,
        "\nRegister: RAX=0x", "\nAufruf: FaultPlugin.dll+0x", "\nModul: 0x",
        "\nLetzte Aktion: " + hosttest::Utf8(std::u16string(c.action, c.action + std::wcslen(c.action))) + "\n",
        "\nTextlänge: 13\n"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n--- report:\n" << report;
  }
  EXPECT_EQ(report.find("(abgebrochen)"), std::string::npos) << "a whole stack is walked whole\n" << report;
  // The host's thread, or the plug-in's own worker.
  const std::size_t threadLine = report.find("\nThread: ");
  ASSERT_NE(threadLine, std::string::npos) << report;
  const std::string thread = report.substr(threadLine, report.find('\n', threadLine + 1) - threadLine);
  EXPECT_EQ(thread.find("Oberflächen-Thread") != std::string::npos, c.recovers) << thread;
  EXPECT_EQ(report.find(kSecret), std::string::npos) << "the document's text is the user's";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashFault,
    testing::Values(
        FaultCase{"NullWrite", L"null-write", L"Komprimieren", "Zugriffsverletzung", "FaultPlugin.dll+0x",
                  "0xC0000005 Zugriffsverletzung", true},
        // The compression and its box would follow the count box.
        FaultCase{"NullWriteBeforeCompression", L"null-write", L"Sonderzeichen & Komprimieren", "Zugriffsverletzung",
                  "FaultPlugin.dll+0x", "0xC0000005 Zugriffsverletzung", true},
        FaultCase{"Divide", L"divide", L"Sonderzeichen", "Ganzzahlige Division durch null", "FaultPlugin.dll+0x",
                  "0xC0000094 Ganzzahlige Division durch null", true},
        FaultCase{"StackOverflow", L"overflow", L"Sonderzeichen & Komprimieren", "Stapelüberlauf",
                  "FaultPlugin.dll+0x", "0xC00000FD Stapelüberlauf", true},
        // Ours outside our image: the faulting address is the bad pointer,
        // or inside msvcrt with our code as its caller.
        FaultCase{"BadCall", L"call-bad", L"Komprimieren", "Zugriffsverletzung", "0x",
                  "0xC0000005 Zugriffsverletzung", true},
        FaultCase{"MemcpyOverrun", L"memcpy", L"Sonderzeichen", "Zugriffsverletzung", "msvcrt.dll+0x",
                  "0xC0000005 Zugriffsverletzung", true},
        FaultCase{"WorkerThread", L"thread", L"Komprimieren", "Zugriffsverletzung", "FaultPlugin.dll+0x",
                  "0xC0000005 Zugriffsverletzung", false}),
    [](const testing::TestParamInfo<FaultCase>& tested) { return std::string(tested.param.name); });

// A fault of a window procedure of ours that the compression's own look at
// the queue calls, with no box open: the rest of the action (its box
// "Komprimierung beendet.") never follows, nothing reaches the host, and the
// editor goes on.
TEST(CrashFault, FaultDuringTheCompressionEndsTheAction) {
  const std::wstring folder = FreshFolder("Fault-Busy");
  SetEnvironmentVariableW(L"LOCALAPPDATA", folder.c_str());
  SetEnvironmentVariableW(L"TAVI_FAULT", L"busy");
  const std::wstring document = folder + L"\\document.txt";
  // Line ends that the compression changes: it looks at the queue at once.
  ASSERT_TRUE(hosttest::WriteBytes(document, "GEHEIMER\r\nTEXT \r\n  ZEILE"));
  const HostRun run = hosttest::RunProgram(
      Native(TAVI_HOST_PATH), {L"--work-again", L"--script", L"hold; click:Komprimieren; sleep:1000; press:Schließen",
                               Native(TAVI_FAULT_PLUGIN_PATH), document});
  const std::string problems = Missing(
      run, {"fault-plugin: fault while no box is open",
            kBoxTitle + "Im Plug-in ist ein unerwarteter Fehler aufgetreten: Zugriffsverletzung bei FaultPlugin.dll+0x*",
            "returned", "changed: unwritten", "host-window: enabled", "plugin-threads: 0", "work: again",
            "message: Fehler: Das Plug-in wurde nach einem schweren Fehler angehalten. Bitte starten Sie Scrivlex neu.",
            "returned", "plugin: unloaded"});
  EXPECT_TRUE(problems.empty()) << problems << run.all;
  // Up to the first return: the stopped box of the second work is no step
  // of the first action.
  const auto returned = std::find(run.lines.begin(), run.lines.end(), "returned");
  EXPECT_EQ(std::find(run.lines.begin(), returned, "fault-plugin: later box"), returned) << run.all;
  EXPECT_EQ(run.exitCode, 0u) << run.all;
}

// A fault of the host's own window procedure, called by the system while
// our dialog disables the host's window, is the host's: no box, no report,
// exactly as without the plug-in. What becomes of it is the system's
// affair (Wine, like 64-bit Windows in a callback from the kernel, lets it
// pass); inside lstrcpyW, whose own handler takes it, nothing happens.
TEST(CrashFault, HostWindowProcedureFaultIsLeftToTheHost) {
  const struct {
    const char* name;
    const wchar_t* mode;
    std::vector<std::string> lines;
  } cases[] = {
      {"Own", L"own", {"host-fault: own"}},
      {"Lstrcpy", L"lstrcpy", {"host-fault: lstrcpyW taken", "returned", "changed: 0", "host-window: enabled"}},
  };
  for (const auto& c : cases) {
    const std::wstring folder = FreshFolder(std::string("HostFault-") + c.name);
    const HostRun run = RunHost(TAVI_DLL_PATH, folder, L"",
                                {L"--fault-in-window", c.mode, L"--script", L"click:Komprimieren; click:Beenden"},
                                c.name);
    EXPECT_TRUE(Missing(run, c.lines).empty()) << c.name << "\n" << run.all;
    EXPECT_EQ(run.lines.end(), std::find_if(run.lines.begin(), run.lines.end(), [](const std::string& line) {
                return line.find("Fehler im Sonderzeichen Plug-in") != std::string::npos;
              })) << c.name << "\n" << run.all;
    EXPECT_EQ(GetFileAttributesW((folder + L"\\Tavi").c_str()), INVALID_FILE_ATTRIBUTES) << c.name << "\n"
                                                                                          << ReadReport(folder);
  }
}

// std::terminate reached in our code: the process ends, after a report.
TEST(CrashBarrier, TerminateLeavesAReport) {
  const std::wstring folder = FreshFolder("Terminate");
  const HostRun run = RunHost(TAVI_FAULT_PLUGIN_PATH, folder, L"terminate",
                              {L"--script", L"hold; click:Komprimieren; sleep:3000"}, "terminate");
  EXPECT_NE(run.exitCode, 0u) << run.all;
  EXPECT_TRUE(Missing(run, {"returned"}).size() > 0) << "the process ended\n" << run.all;
  const std::string report = ReadReport(folder);
  EXPECT_EQ(report.rfind("Bericht: Ausnahme ", 0), 0u) << report;
  EXPECT_NE(report.find("\nAusnahme: C++-Ausnahme"), std::string::npos) << report;
  EXPECT_NE(report.find("\nBarriere: std::terminate\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\nAufruf: FaultPlugin.dll+0x"), std::string::npos) << report;
}

// A host's thread that takes no message for three seconds, with a threshold
// of one: one report, the box from the reporter's thread, and the dialog
// goes on when the thread comes back.
TEST(CrashFreeze, IsReportedOnceAndTheDialogGoesOn) {
  const std::wstring folder = FreshFolder("Freeze");
  const std::wstring shot = Native(TAVI_TEST_DIR) + L"\\crash-box-freeze.png";
  const HostRun run = RunHost(
      TAVI_FAULT_PLUGIN_PATH, folder, L"freeze",
      {L"--answer-probe", L"--host-windows", L"120", L"--script",
       L"hold; click:Komprimieren; sleep:2000; shot:" + shot + L"; press:Schließen; answer; click:Beenden"},
      "freeze");
  const std::string problems =
      Missing(run, {kBoxTitle + "Das Plug-in reagiert seit 1 Sekunde nicht mehr.*",
                    "message: Informationen: Komprimierung beendet.", "click: Beenden -> ToolbarWindow32", "returned",
                    "answer: longest *", "changed: 0", "host-window: enabled",
                    "host-windows: 120 alive, 0 disabled, 0 closed", "plugin: unloaded"});
  EXPECT_TRUE(problems.empty()) << problems << run.all;
  EXPECT_EQ(run.exitCode, 0u) << run.all;
  // The plug-in's own freeze is three seconds; the report's suspension of
  // the thread adds next to nothing to it.
  const long longest = LongestUnanswered(run);
  std::cout << "[ measured ] freeze of 3000 ms: the host's thread answered within " << longest << " ms\n";
  EXPECT_GE(longest, 2900) << run.all;
  EXPECT_LT(longest, 3500) << run.all;
  const std::string report = ReadReport(folder);
  EXPECT_EQ(report.rfind("Bericht: Einfrieren ", 0), 0u) << report;
  EXPECT_EQ(report.find("Bericht: ", 1), std::string::npos) << "one report for one freeze\n" << report;
  EXPECT_NE(report.find("\nAufruf: "), std::string::npos) << report;
  EXPECT_NE(report.find("\nLetzte Aktion: Komprimieren\n"), std::string::npos) << report;
}

// The library unloaded and loaded again at another address, after a box of
// the first load: the same fault shows a box again and the editor lives on
// (a class left registered with the first image's procedure would show
// none, or end the process). A freeze first, since it does not stop the
// plug-in; FaultPlugin leaves the fault for the second load.
TEST(CrashReload, FaultAfterReloadShowsTheBox) {
  const std::wstring folder = FreshFolder("Reload");
  const HostRun run = RunHost(
      TAVI_FAULT_PLUGIN_PATH, folder, L"freeze,null-write",
      {L"--work-again", L"--reload", L"--script",
       L"hold; click:Komprimieren; sleep:2000; press:Schließen; answer; click:Beenden", L"--again-script",
       L"hold; click:Sonderzeichen; sleep:1500; press:Schließen"},
      "reload");
  const std::string problems = Missing(
      run, {kBoxTitle + "Das Plug-in reagiert seit 1 Sekunde nicht mehr.*", "returned", "plugin: unloaded",
            "plugin: reloaded elsewhere", "work: again",
            kBoxTitle + "Im Plug-in ist ein unerwarteter Fehler aufgetreten: Zugriffsverletzung bei FaultPlugin.dll+0x*",
            "returned", "changed: unwritten", "host-window: enabled", "plugin: unloaded"});
  EXPECT_TRUE(problems.empty()) << problems << run.all;
  EXPECT_EQ(run.exitCode, 0u) << run.all;
}

// The report's first line ends in the zone's UTC offset, also west of
// Greenwich and off the hour. Wine takes the zone from TZ when it starts a
// process, so CMake runs this once per zone with TZ and the offsets that
// zone may have (standard and summer time) in TAVI_ZONE_OFFSETS.
TEST(CrashRequest, TimeOffsetOfTheZone) {
  const char* offsets = std::getenv("TAVI_ZONE_OFFSETS");
  if (!offsets) GTEST_SKIP() << "run by CMake with a zone";
  HMODULE tavi = LoadLibraryW(Native(TAVI_DLL_PATH).c_str());
  ASSERT_NE(tavi, nullptr);
  using WriteFn = std::uint8_t (*)(const wchar_t*);
  const auto write = reinterpret_cast<WriteFn>(reinterpret_cast<void*>(GetProcAddress(tavi, MAKEINTRESOURCEA(4))));
  ASSERT_NE(write, nullptr);
  const std::wstring folder = FreshFolder(std::string("Zone-") + offsets);
  SetEnvironmentVariableW(L"LOCALAPPDATA", folder.c_str());
  EXPECT_EQ(write(L"Zeitzone"), 1);
  FreeLibrary(tavi);
  const std::string report = ReadReport(folder);
  const std::string first = report.substr(0, report.find('\n'));
  ASSERT_GE(first.size(), 6u) << report;
  const std::string offset = first.substr(first.size() - 6);
  EXPECT_NE(std::string(offsets).find(offset), std::string::npos) << first << " in a zone of " << offsets;
}

// The freeze box left open past the end of the work: the editor's next
// ScrivlexPlugInDoWork does nothing while it is open, instead of a second
// dialog beside it.
TEST(CrashFreeze, NoSecondWorkWhileTheBoxIsOpen) {
  const std::wstring folder = FreshFolder("FreezeAgain");
  const HostRun run = RunHost(TAVI_FAULT_PLUGIN_PATH, folder, L"freeze",
                              {L"--work-again", L"--script", L"hold; click:Komprimieren; sleep:2000; answer; click:Beenden"},
                              "freeze-again");
  const std::string problems =
      Missing(run, {"message: Informationen: Komprimierung beendet.", "returned", "changed: 0", "work: again",
                    "returned", "changed: unwritten", "plugin: unloaded"});
  EXPECT_TRUE(problems.empty()) << problems << run.all;
  EXPECT_EQ(run.exitCode, 0u) << run.all;
  const auto again = std::find(run.lines.begin(), run.lines.end(), "work: again");
  EXPECT_EQ(std::find_if(again, run.lines.end(),
                         [](const std::string& line) { return line.rfind("dialog: ", 0) == 0; }),
            run.lines.end())
      << run.all;
}

// Waiting is not freezing: a message box left open and an idle dialog, each
// three times the one-second threshold, give no report.
TEST(CrashFreeze, WaitingForTheUserIsNoFreeze) {
  const std::wstring folder = FreshFolder("Waiting");
  const HostRun run = RunHost(TAVI_FAULT_PLUGIN_PATH, folder, L"",
                              {L"--script", L"hold; click:Komprimieren; box; sleep:3000; answer; sleep:3000; click:Beenden"},
                              "waiting");
  EXPECT_TRUE(Missing(run, {"message: Informationen: Komprimierung beendet.", "returned", "plugin-threads: 0"}).empty())
      << run.all;
  EXPECT_EQ(GetFileAttributesW((folder + L"\\Tavi").c_str()), INVALID_FILE_ATTRIBUTES) << ReadReport(folder);
}

// The fourth export, called by ordinal in this process, as a support
// script would: reports of kind "Anfrage", the file kept under its cap.
TEST(CrashRequest, OrdinalFourWritesAndCaps) {
  HMODULE tavi = LoadLibraryW(Native(TAVI_DLL_PATH).c_str());
  ASSERT_NE(tavi, nullptr);
  using WriteFn = std::uint8_t (*)(const wchar_t*);
  const auto write = reinterpret_cast<WriteFn>(reinterpret_cast<void*>(GetProcAddress(tavi, MAKEINTRESOURCEA(4))));
  ASSERT_NE(write, nullptr);

  const std::wstring folder = FreshFolder("Request");
  SetEnvironmentVariableW(L"LOCALAPPDATA", folder.c_str());
  EXPECT_EQ(write(L"Support-Anfrage"), 1);
  EXPECT_EQ(write(nullptr), 1);
  std::string report = ReadReport(folder);
  for (const char* line : {"Bericht: Anfrage ", "\nGrund: Support-Anfrage\n", "\nGrund: (keiner)\n",
                           "\nAufruf: CrashHandler_test.exe+0x", "\nBibliotheksversion: 1.1.0.13\n",
                           "\nModul: 0x"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n--- report:\n" << report;
  }
  EXPECT_EQ(report.find("\nRegister:"), std::string::npos);

  // Many reports: never over 100,000 bytes, the newest whole, only whole reports.
  const std::wstring filler(900, L'x');
  for (int i = 0; i < 120; ++i) ASSERT_EQ(write((L"Nummer " + std::to_wstring(i) + L" " + filler).c_str()), 1);
  report = ReadReport(folder);
  EXPECT_LE(report.size(), 100000u);
  EXPECT_GT(report.size(), 50000u);
  EXPECT_EQ(report.rfind("Bericht: Anfrage ", 0), 0u);
  const std::size_t last = report.rfind("Bericht: Anfrage ");
  EXPECT_NE(report.find("Grund: Nummer 119 ", last), std::string::npos);
  EXPECT_EQ(report.find("Grund: Nummer 0 "), std::string::npos);
  EXPECT_EQ(report.substr(report.size() - 2), "\n\n");

  // A folder that cannot be made: 0, and nothing else written.
  const std::wstring blocked = FreshFolder("RequestBlocked");
  hosttest::WriteBytes(blocked + L"\\Tavi", "a file where the folder should be");
  SetEnvironmentVariableW(L"LOCALAPPDATA", blocked.c_str());
  EXPECT_EQ(write(L"blockiert"), 0);
  FreeLibrary(tavi);
}

// The report file held open without sharing by another program (a virus
// scanner, an indexer): the old reports stay as they are, the new one goes
// into a file of its own beside it.
TEST(CrashRequest, HeldFileKeepsTheOldReports) {
  HMODULE tavi = LoadLibraryW(Native(TAVI_DLL_PATH).c_str());
  ASSERT_NE(tavi, nullptr);
  using WriteFn = std::uint8_t (*)(const wchar_t*);
  const auto write = reinterpret_cast<WriteFn>(reinterpret_cast<void*>(GetProcAddress(tavi, MAKEINTRESOURCEA(4))));
  ASSERT_NE(write, nullptr);
  const std::wstring folder = FreshFolder("Held");
  SetEnvironmentVariableW(L"LOCALAPPDATA", folder.c_str());
  WIN32_FIND_DATAW found = {};
  for (HANDLE old = FindFirstFileW((folder + L"\\Tavi\\bugreport-*.txt").c_str(), &found);
       old != INVALID_HANDLE_VALUE && DeleteFileW((folder + L"\\Tavi\\" + found.cFileName).c_str());
       old = FindFirstFileW((folder + L"\\Tavi\\bugreport-*.txt").c_str(), &found)) {
    FindClose(old);
  }
  ASSERT_EQ(write(L"alt"), 1);
  const std::string before = ReadReport(folder);
  HANDLE holder = CreateFileW((folder + L"\\Tavi\\bugreport.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(write(L"neu"), 1);
  CloseHandle(holder);
  EXPECT_EQ(ReadReport(folder), before) << "the old reports are kept as they were";
  HANDLE search = FindFirstFileW((folder + L"\\Tavi\\bugreport-*.txt").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE) << "no report beside the held file";
  FindClose(search);
  std::string beside;
  hosttest::ReadBytes(folder + L"\\Tavi\\" + found.cFileName, beside);
  EXPECT_EQ(beside.rfind("Bericht: Anfrage ", 0), 0u) << beside;
  EXPECT_NE(beside.find("\nGrund: neu\n"), std::string::npos) << beside;
  EXPECT_EQ(beside.find("Grund: alt"), std::string::npos) << beside;
  FreeLibrary(tavi);
}

// Two editors reporting at the same moment: each report whole, none lost.
// The two writers are this program again, each in a process of its own.
TEST(CrashRequest, TwoProcessesAtOnceKeepEveryReport) {
  if (std::getenv("TAVI_REPORT_WRITER")) {
    HMODULE tavi = LoadLibraryW(Native(TAVI_DLL_PATH).c_str());
    ASSERT_NE(tavi, nullptr);
    using WriteFn = std::uint8_t (*)(const wchar_t*);
    const auto write =
        reinterpret_cast<WriteFn>(reinterpret_cast<void*>(GetProcAddress(tavi, MAKEINTRESOURCEA(4))));
    ASSERT_NE(write, nullptr);
    const std::wstring tag = L"Schreiber " + std::to_wstring(GetCurrentProcessId());
    for (int i = 0; i < kWritesEach; ++i) EXPECT_EQ(write((tag + L" " + std::to_wstring(i)).c_str()), 1);
    FreeLibrary(tavi);
    return;
  }
  const std::wstring folder = FreshFolder("TwoWriters");
  SetEnvironmentVariableW(L"LOCALAPPDATA", folder.c_str());
  SetEnvironmentVariableW(L"TAVI_REPORT_WRITER", L"1");
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  HostRun runs[2];
  std::thread writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = std::thread([&, w] {
      runs[w] = hosttest::RunProgram(self, {L"--gtest_filter=CrashRequest.TwoProcessesAtOnceKeepEveryReport"});
    });
  }
  for (std::thread& writer : writers) writer.join();
  SetEnvironmentVariableW(L"TAVI_REPORT_WRITER", nullptr);
  for (const HostRun& run : runs) EXPECT_EQ(run.exitCode, 0u) << run.all;

  // Every reason line once, the numbers of each writer 0 to kWritesEach - 1.
  const std::string report = ReadReport(folder);
  EXPECT_LE(report.size(), 100000u);
  std::map<std::string, std::vector<int>> numbers;
  for (std::size_t at = 0; (at = report.find("\nGrund: Schreiber ", at)) != std::string::npos; ++at) {
    const std::size_t end = report.find('\n', at + 1);
    const std::string reason = report.substr(at + 8, end - at - 8);
    const std::size_t space = reason.rfind(' ');
    numbers[reason.substr(0, space)].push_back(std::stoi(reason.substr(space + 1)));
  }
  ASSERT_EQ(numbers.size(), 2u) << report;
  for (auto& [writer, seen] : numbers) {
    std::sort(seen.begin(), seen.end());
    std::vector<int> all(kWritesEach);
    for (int i = 0; i < kWritesEach; ++i) all[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(seen, all) << writer;
  }
}

}  // namespace
