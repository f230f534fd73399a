// A mail program's Simple MAPI DLL as the mail assistant's test needs one.
// Wine's mapi32.dll hands MAPISendMail and MAPISendMailW to the DLL that
// HKLM\Software\Clients\Mail names (its default value, then that client's
// DLLPath); MailAssistant_test.cpp registers this one for a run. It sends
// nothing: it appends what it was handed to the file that
// TAVI_FAKE_MAPI_RECORD names, one "field: value" line each, and answers
// SUCCESS_SUCCESS, or MAPI_E_FAILURE when TAVI_FAKE_MAPI_MODE is "fail".
#include <string>

#include "crash/win32/SimpleMapi.h"

namespace {

using tavi::crash::TMapiMessageW;

std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
  return length > 0 && length < MAX_PATH * 2 ? std::wstring(value, length) : std::wstring();
}

std::wstring FromAnsi(const char* text) {
  if (!text) return L"(null)";
  const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), units);
  wide.resize(wide.size() - 1);
  return wide;
}

std::wstring Field(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(L"(null)"); }

// Line ends shown as "\n", so that every field stays on one line.
std::wstring OneLine(std::wstring text) {
  std::wstring line;
  for (const wchar_t c : text) {
    if (c == L'\r') continue;
    line += c == L'\n' ? std::wstring(L"\\n") : std::wstring(1, c);
  }
  return line;
}

// The first line of the attached file, read now: the caller may delete it
// once the mail program has taken it.
std::wstring FirstLine(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return L"(cannot open, error " + std::to_wstring(GetLastError()) + L")";
  char bytes[512] = {};
  DWORD got = 0;
  ReadFile(file, bytes, sizeof bytes - 1, &got, nullptr);
  CloseHandle(file);
  std::string line(bytes, got);
  line = line.substr(0, line.find_first_of("\r\n"));
  std::wstring wide(line.size() + 1, L'\0');
  const int units = MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  wide.resize(units > 0 ? static_cast<std::size_t>(units) - 1 : 0);
  return wide;
}

struct TCall {
  std::wstring function;
  ULONG_PTR owner = 0;
  FLAGS flags = 0;
  std::wstring recipients;  // "NAME <ADDRESS>" each, separated by "; "
  std::wstring subject;
  std::wstring body;
  std::wstring attachments;  // "PATH as NAME" each
  std::wstring firstLines;   // of each attachment
};

ULONG Record(const TCall& call) {
  std::wstring text = L"call: " + call.function + L"\n";
  text += L"owner: ";
  text += IsWindow(reinterpret_cast<HWND>(call.owner)) ? L"window\n" : L"none\n";
  text += L"flags:";
  text += (call.flags & MAPI_DIALOG) ? L" dialog" : L"";
  text += (call.flags & MAPI_LOGON_UI) ? L" logon-ui" : L"";
  text += L"\nto: " + (call.recipients.empty() ? std::wstring(L"(none)") : call.recipients) + L"\n";
  text += L"subject: " + OneLine(call.subject) + L"\n";
  text += L"body: " + OneLine(call.body) + L"\n";
  text += L"attachment: " + (call.attachments.empty() ? std::wstring(L"(none)") : call.attachments) + L"\n";
  text += L"attachment-first-line: " + call.firstLines + L"\n";

  const std::wstring path = Environment(L"TAVI_FAKE_MAPI_RECORD");
  if (!path.empty()) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr,
                        nullptr);
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
      CloseHandle(file);
    }
  }
  return Environment(L"TAVI_FAKE_MAPI_MODE") == L"fail" ? MAPI_E_FAILURE : SUCCESS_SUCCESS;
}

void AddRecipient(TCall& call, std::wstring name, std::wstring address) {
  if (!call.recipients.empty()) call.recipients += L"; ";
  call.recipients += name + L" <" + address + L">";
}

void AddAttachment(TCall& call, const std::wstring& path, const std::wstring& name) {
  if (!call.attachments.empty()) call.attachments += L"; ";
  call.attachments += path + L" as " + name;
  if (!call.firstLines.empty()) call.firstLines += L"; ";
  call.firstLines += FirstLine(path);
}

// Both forms of the call, with the conversion of their texts.
template <typename Message, typename Text>
ULONG RecordCall(const wchar_t* function, ULONG_PTR owner, const Message* message, FLAGS flags, Text text) {
  if (!message) return MAPI_E_FAILURE;
  TCall call;
  call.function = function;
  call.owner = owner;
  call.flags = flags;
  call.subject = text(message->lpszSubject);
  call.body = text(message->lpszNoteText);
  for (ULONG i = 0; i < message->nRecipCount; ++i) {
    AddRecipient(call, text(message->lpRecips[i].lpszName), text(message->lpRecips[i].lpszAddress));
  }
  for (ULONG i = 0; i < message->nFileCount; ++i) {
    AddAttachment(call, text(message->lpFiles[i].lpszPathName), text(message->lpFiles[i].lpszFileName));
  }
  return Record(call);
}

}  // namespace

extern "C" __declspec(dllexport) ULONG WINAPI MAPISendMailW(LHANDLE, ULONG_PTR owner, TMapiMessageW* message,
                                                           FLAGS flags, ULONG) {
  return RecordCall(L"MAPISendMailW", owner, message, flags, Field);
}

extern "C" __declspec(dllexport) ULONG WINAPI MAPISendMail(LHANDLE, ULONG_PTR owner, MapiMessage* message,
                                                          FLAGS flags, ULONG) {
  return RecordCall(L"MAPISendMail", owner, message, flags, FromAnsi);
}
