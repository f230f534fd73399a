// The exception box's mail assistant under Wine: the real Tavi.dll in the
// test host throws to its barrier, the driver goes through the assistant's
// pages by their buttons, and FakeMapi.dll, registered for the run as the
// machine's mail program, writes down what Simple MAPI handed it.
// Every run gets folders of its own for the report (LOCALAPPDATA), the
// temporary copy (TMP) and the fake's record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TaviVersion.h"
#include "windows/HostProcess.h"

namespace {

using hosttest::HostRun;
using hosttest::Native;

std::string Utf8(const std::wstring& text) {
  return hosttest::Utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// A text as the host prints it in a line (HostIO's EscapeForLine).
std::string Escaped(const std::string& text) {
  std::string line;
  for (const char c : text) line += c == '\\' ? std::string("\\\\") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return line;
}

std::wstring FreshFolder(const std::wstring& name) {
  const std::wstring root = Native(TAVI_TEST_DIR) + L"\\mail";
  CreateDirectoryW(root.c_str(), nullptr);
  const std::wstring folder = root + L"\\" + name;
  for (const wchar_t* file : {L"\\Tavi\\bugreport.txt", L"\\tmp\\Tavi-bugreport.txt", L"\\record.txt"}) {
    DeleteFileW((folder + file).c_str());
  }
  RemoveDirectoryW((folder + L"\\Tavi").c_str());
  DeleteFileW((folder + L"\\Tavi").c_str());
  CreateDirectoryW(folder.c_str(), nullptr);
  CreateDirectoryW((folder + L"\\tmp").c_str(), nullptr);
  return folder;
}

// Makes FakeMapi.dll the machine's mail program for one run, or leaves no
// mail program at all, and puts back what the prefix had. Wine's own prefix
// names winemapi.dll, which would hand the mail to xdg-email or a browser.
class TMailProgram {
 public:
  explicit TMailProgram(const wchar_t* dll) {
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMailKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    DWORD size = sizeof before_;
    had_ = RegQueryValueExW(key_, nullptr, nullptr, &type_, reinterpret_cast<BYTE*>(before_), &size) ==
           ERROR_SUCCESS;
    beforeSize_ = size;
    if (!dll) {
      RegDeleteValueW(key_, nullptr);
      return;
    }
    HKEY client = nullptr;
    RegCreateKeyExW(key_, kClient, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &client, nullptr);
    const std::wstring path = Native(dll);
    RegSetValueExW(client, L"DLLPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(client);
    RegSetValueExW(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kClient), sizeof kClient);
  }
  TMailProgram(const TMailProgram&) = delete;
  TMailProgram& operator=(const TMailProgram&) = delete;
  ~TMailProgram() {
    RegDeleteKeyW(key_, kClient);
    if (had_) {
      RegSetValueExW(key_, nullptr, 0, type_, reinterpret_cast<const BYTE*>(before_), beforeSize_);
    } else {
      RegDeleteValueW(key_, nullptr);
    }
    RegCloseKey(key_);
  }

 private:
  static constexpr wchar_t kMailKey[] = L"Software\\Clients\\Mail";
  static constexpr wchar_t kClient[] = L"Tavi Testpost";
  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD type_ = REG_SZ;
  wchar_t before_[512] = {};
  DWORD beforeSize_ = 0;
};

struct TMailCase {
  const char* name;
  const wchar_t* plugin;
  bool mailProgram;  // FakeMapi.dll registered; false: no mail program at all
  bool failing;      // the fake answers MAPI_E_FAILURE
  bool unsaved;      // the report folder cannot be made, so the report is not saved
  std::string script;
  std::vector<std::string> lines;   // the host's, in order; {report}, {copy}: escaped paths
  std::vector<std::string> record;  // the fake's, in order; empty: it must not be called
};

const std::string kSubject = "Tavi " TAVI_VERSION_TEXT " Fehlerbericht";
const std::string kWizard = "\"Fehlerbericht senden\": ";
const std::string kPageWhat = "Was ist passiert? | Im Plug-in ist ein unerwarteter Fehler aufgetreten: nicht "
                              "behandelte C++-Ausnahme in ScrivlexPlugInDoWork. | ";
const std::string kPageDetails = "Ihre Angaben | Ihre E-Mail-Adresse, falls wir nachfragen dürfen (freiwillig): | "
                                 "Was haben Sie zuletzt getan?";
const std::string kUnaddressed = "An: (tragen Sie die Adresse im E-Mail-Programm ein) | ";
const std::string kCloseBox = "press:Schließen";

const TMailCase kCases[] = {
    // The three pages forth and back: what was typed stays, and the mail
    // program gets this report alone as a file, the subject and the user's
    // texts.
    {"ThreePages", TAVI_DLL_PATH, true, false, false,
     "no-dialog; press:Bericht senden…; shot:{shots}\\mail-page1.png; press:Weiter; type:pruefer@example.invalid; "
     "type:Zuletzt Sonderzeichen geklickt; shot:{shots}\\mail-page2.png; press:Zurück; press:Weiter; press:Weiter; "
     "shot:{shots}\\mail-page3.png; press:Senden; " + kCloseBox,
     {"press: Weiter in " + kWizard + kPageWhat + "Dieser Bericht wird als Datei angehängt:",
      "type: pruefer@example.invalid in \"Fehlerbericht senden\"",
      "type: Zuletzt Sonderzeichen geklickt in \"Fehlerbericht senden\"",
      "press: Zurück in " + kWizard + kPageDetails,
      "press: Weiter in " + kWizard + kPageWhat + "*",
      "press: Weiter in " + kWizard + kPageDetails,
      "press: Senden in " + kWizard + "Senden | " + kUnaddressed + "Betreff: " + kSubject + " | Anhang: {copy} | *",
      "returned", "plugin: unloaded"},
     {"call: MAPISendMailW", "owner: window", "flags: dialog logon-ui", "to: (none)", "subject: " + kSubject,
      "body: Was haben Sie zuletzt getan?\\nZuletzt Sonderzeichen geklickt\\n\\nE-Mail-Adresse für Rückfragen: "
      "pruefer@example.invalid\\n\\nIm Plug-in ist ein unerwarteter Fehler aufgetreten*",
      "attachment: {copyPath} as bugreport.txt", "attachment-first-line: {firstLine}"}},

    // A build with a recipient, and a report that could not be saved: the
    // attachment is a copy in the temporary folder.
    {"RecipientAndUnsavedReport", TAVI_MAIL_PLUGIN_PATH, true, false, true,
     "no-dialog; press:Bericht senden…; press:Weiter; press:Weiter; press:Senden; " + kCloseBox,
     {"press: Senden in " + kWizard + "Senden | An: berichte@example.invalid | Betreff: " + kSubject +
          " | Anhang: {copy} | *",
      "returned", "plugin: unloaded"},
     {"call: MAPISendMailW", "flags: dialog logon-ui", "to: berichte@example.invalid <SMTP:berichte@example.invalid>",
      "subject: " + kSubject, "attachment: {copyPath} as bugreport.txt", "attachment-first-line: Bericht: Ausnahme *"}},

    // A mail program that fails: the box names the file, and the assistant
    // stays on its last page until the user cancels.
    {"FailingMailProgram", TAVI_DLL_PATH, true, true, false,
     "no-dialog; press:Bericht senden…; press:Weiter; press:Weiter; press:Senden; press:OK; press:Abbrechen; " +
         kCloseBox,
     {"press: OK in " + kWizard + "Es konnte kein E-Mail-Programm gestartet werden (Fehler 2).\\n\\nBitte senden Sie "
                                  "die Datei\\n{copy}\\nvon Hand an den Hersteller des Plug-ins.",
      "press: Abbrechen in " + kWizard + "Senden | " + kUnaddressed + "*", "returned", "plugin: unloaded"},
     {"call: MAPISendMailW", "flags: dialog logon-ui"}},

    // No mail program at all: Wine's mapi32 says so in a box of its own and
    // answers MAPI_E_NOT_SUPPORTED (26); then the assistant's box.
    {"NoMailProgram", TAVI_DLL_PATH, false, false, false,
     "no-dialog; press:Bericht senden…; press:Weiter; press:Weiter; press:Senden; press:OK; press:OK; "
     "press:Abbrechen; " + kCloseBox,
     {"press: OK in *",
      "press: OK in " + kWizard + "Es konnte kein E-Mail-Programm gestartet werden (Fehler 26).\\n\\nBitte senden "
                                  "Sie die Datei\\n{copy}\\nvon Hand an den Hersteller des Plug-ins.",
      "press: Abbrechen in " + kWizard + "Senden | *", "returned", "plugin: unloaded"},
     {}},
};

class MailAssistant : public testing::TestWithParam<TMailCase> {};

TEST_P(MailAssistant, HandsTheReportToTheMailProgram) {
  const TMailCase& c = GetParam();
  const std::wstring folder = FreshFolder(std::wstring(c.name, c.name + std::char_traits<char>::length(c.name)));
  const std::wstring report = folder + L"\\Tavi\\bugreport.txt";
  const std::wstring copy = folder + L"\\tmp\\Tavi-bugreport.txt";
  const std::wstring record = folder + L"\\record.txt";
  const std::wstring document = folder + L"\\document.txt";
  ASSERT_TRUE(hosttest::WriteBytes(document, "GEHEIMER TEXT"));
  // A file where the report folder should be: the report cannot be saved.
  // Otherwise the report file holds an older report already, which the
  // mail must not take along.
  const std::string older = "Bericht: Anfrage 2026-01-01T00:00:00+00:00\nGrund: ALTER BERICHT\n\n";
  if (c.unsaved) {
    ASSERT_TRUE(hosttest::WriteBytes(folder + L"\\Tavi", "blockiert"));
  } else {
    CreateDirectoryW((folder + L"\\Tavi").c_str(), nullptr);
    ASSERT_TRUE(hosttest::WriteBytes(report, older));
  }
  SetEnvironmentVariableW(L"LOCALAPPDATA", folder.c_str());
  SetEnvironmentVariableW(L"TMP", (folder + L"\\tmp").c_str());
  SetEnvironmentVariableW(L"TEMP", (folder + L"\\tmp").c_str());
  SetEnvironmentVariableW(L"TAVI_FAKE_MAPI_RECORD", record.c_str());
  SetEnvironmentVariableW(L"TAVI_FAKE_MAPI_MODE", c.failing ? L"fail" : nullptr);

  const std::string shots = Utf8(Native(TAVI_TEST_DIR));
  const std::wstring script = [&] {
    const std::string filled = hosttest::ReplaceAll(c.script, "{shots}", shots);
    std::wstring wide(filled.size() + 1, L'\0');
    const int units = MultiByteToWideChar(CP_UTF8, 0, filled.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    wide.resize(units > 0 ? static_cast<std::size_t>(units) - 1 : 0);
    return wide;
  }();
  HostRun run;
  {
    const TMailProgram program(c.mailProgram ? TAVI_FAKE_MAPI_PATH : nullptr);
    run = hosttest::RunProgram(Native(TAVI_HOST_PATH), {L"--deny-window", L"TMainSonderZPlugin", L"--script", script,
                                                        Native(c.plugin), document});
  }
  EXPECT_EQ(run.exitCode, 0u) << run.all;

  std::string saved;
  hosttest::ReadBytes(report, saved);
  EXPECT_EQ(saved.empty(), c.unsaved) << run.all;
  // The report of this run, after the older one.
  if (!c.unsaved && saved.rfind(older, 0) == 0) saved = saved.substr(older.size());
  const auto fill = [&](std::string text) {
    text = hosttest::ReplaceAll(text, "{report}", Escaped(Utf8(report)));
    text = hosttest::ReplaceAll(text, "{copy}", Escaped(Utf8(copy)));
    text = hosttest::ReplaceAll(text, "{reportPath}", Utf8(report));
    text = hosttest::ReplaceAll(text, "{copyPath}", Utf8(copy));
    return hosttest::ReplaceAll(text, "{firstLine}", saved.substr(0, saved.find('\n')));
  };
  std::vector<std::string> lines;
  for (const std::string& line : c.lines) lines.push_back(fill(line));
  const std::string problems = hosttest::MissingInOrder(run.lines, lines);
  EXPECT_TRUE(problems.empty()) << problems << run.all;

  std::string recorded;
  hosttest::ReadBytes(record, recorded);
  if (c.record.empty()) {
    EXPECT_EQ(recorded, "") << "the mail program was called";
    return;
  }
  std::vector<std::string> expected;
  for (const std::string& line : c.record) expected.push_back(fill(line));
  // One mail only, whatever was clicked before.
  std::size_t calls = 0;
  for (std::size_t at = recorded.find("call: "); at != std::string::npos; at = recorded.find("call: ", at + 1)) ++calls;
  EXPECT_EQ(calls, 1u) << recorded;
  const std::string recordProblems = hosttest::MissingInOrder(hosttest::SplitLines(recorded), expected);
  EXPECT_TRUE(recordProblems.empty()) << recordProblems << "--- record:\n" << recorded << "--- host:\n" << run.all;
  // The attachment is exactly the report page 1 showed: this one alone.
  std::string copied;
  hosttest::ReadBytes(copy, copied);
  EXPECT_EQ(copied.rfind("Bericht: Ausnahme ", 0), 0u) << copied;
  EXPECT_EQ(copied.find("ALTER BERICHT"), std::string::npos) << copied;
  if (!c.unsaved) {
    EXPECT_EQ(copied, saved);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MailAssistant, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TMailCase>& param) { return std::string(param.param.name); });

}  // namespace
