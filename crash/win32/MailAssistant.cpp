/*
 * Shows a three-page wizard that hands a crash report to the user's mail program. The first page
 * shows the summary and the report, the second takes the user's address and a description, and the
 * third shows recipient, subject and attachment and offers the send button. ShowMailAssistant
 * fills static wide buffers from the UTF-8 texts, writes a temporary copy of the report to attach,
 * builds the window and its fixed buttons, then runs its own message loop until TAssistant::done
 * is set. ShowPage destroys and rebuilds the page controls on each move, after LeavePage has kept
 * the typed texts. Send composes the body from those buffers and loads mapi32.dll, preferring its
 * wide entry point.
 */
#include "crash/win32/MailAssistant.h"

#include <cstring>
#include <cwchar>

#include "TaviVersion.h"
#include "crash/win32/BoxWindows.h"
#include "crash/win32/SimpleMapi.h"

// The build's recipient of reports (CMake's TAVI_REPORT_RECIPIENT); empty:
// the mail program asks the user for one.
#ifndef TAVI_REPORT_RECIPIENT
#define TAVI_REPORT_RECIPIENT ""
#endif

namespace tavi::crash {
namespace {

constexpr wchar_t kClassName[] = L"TaviMailAssistant";
constexpr wchar_t kTitle[] = L"Fehlerbericht senden";
constexpr wchar_t kSubject[] = L"Tavi " TAVI_VERSION_TEXT " Fehlerbericht";
// The empty wide literal in front turns the macro's narrow literal into a wide one by
// concatenation; every use tests kRecipient[0] before naming a recipient.
constexpr wchar_t kRecipient[] = L"" TAVI_REPORT_RECIPIENT;
constexpr wchar_t kAttachmentName[] = L"bugreport.txt";
// kCancelId is IDCANCEL, so IsDialogMessageW turns the Escape key into the same WM_COMMAND as the
// Abbrechen button.
enum : int {
  kBackId = 201,
  kNextId = 202,
  kSendId = 203,
  kCancelId = IDCANCEL,
  kReportEditId = 210,
  kMailEditId = 211,
  kWhatEditId = 212,
};
// The pages are in order: Back and Next step by one, and ShowPage builds kPageSend in its default
// case.
enum : int { kPageWhat = 0, kPageDetails = 1, kPageSend = 2 };

// The layout in pixels at 96 DPI.
constexpr int kClientWidth = 560;
constexpr int kClientHeight = 420;
constexpr int kMargin = 16;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 26;
constexpr int kGap = 8;
constexpr int kPageTop = 44;
// 420 - 16 - 26 - 12 = 366, the lowest edge of a page's controls, 12 pixels above the button row
// that starts at 378.
constexpr int kPageBottom = kClientHeight - kMargin - kButtonHeight - 12;

// Static, not on the heap: the reporter runs while the process heap may be
// broken, and only one assistant is ever open.
constexpr std::size_t kReportUnits = 262144;
// g_body has 16384 more units than the report lines for the user's texts and the summary, and
// g_bodyAnsi has two bytes per unit of g_body for the ANSI conversion.
wchar_t g_reportLines[kReportUnits];
wchar_t g_body[kReportUnits + 16384];
char g_bodyAnsi[2 * (kReportUnits + 16384)];
wchar_t g_summary[1024];
wchar_t g_mail[256];
wchar_t g_what[8192];
wchar_t g_tempPath[MAX_PATH + 32];

// Lives on ShowMailAssistant's stack for the whole message loop; the window finds it through
// GWLP_USERDATA.
struct TAssistant {
  HWND window = nullptr;
  HWND owner = nullptr;
  HFONT font = nullptr;
  HFONT headingFont = nullptr;
  HFONT reportFont = nullptr;
  UINT dpi = 96;
  int page = kPageWhat;
  // Each of the three pages makes four or five controls, so all fit in the eight slots.
  HWND pageControls[8] = {};
  int pageControlCount = 0;
  HWND back = nullptr;
  HWND next = nullptr;
  HWND send = nullptr;
  const wchar_t* attachment = nullptr;  // null: no file could be written, the report goes into the body
  bool done = false;
};

// Turns a 96-DPI layout value into pixels: 560 at 144 DPI gives 840.
int Scale(const TAssistant& a, int pixels) { return MulDiv(pixels, static_cast<int>(a.dpi), 96); }

// UTF-8 to UTF-16 with CR LF line ends, as edit controls and mail bodies
// want them; expanded in place from the back, so no second buffer is needed.
std::size_t WideLines(std::string_view text, wchar_t* out, std::size_t units) {
  // Never more UTF-16 units than bytes, and at most one CR per unit.
  const std::size_t bytes = text.size() < (units - 1) / 2 ? text.size() : (units - 1) / 2;
  // MultiByteToWideChar returns 0 on failure, and the empty text then gives an empty string.
  const int count = bytes == 0 ? 0
                               : MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(bytes), out,
                                                     static_cast<int>(units - 1));
  if (count <= 0) {
    out[0] = L'\0';
    return 0;
  }
  // In the backward pass writes go only to indices at or above i, so out[i - 1] is still the
  // converted text when bare tests it.
  const auto bare = [out](std::size_t i) { return out[i] == L'\n' && (i == 0 || out[i - 1] != L'\r'); };
  std::size_t added = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) added += bare(i) ? 1 : 0;
  std::size_t end = static_cast<std::size_t>(count) + added;
  out[end] = L'\0';
  for (std::size_t i = static_cast<std::size_t>(count); i-- > 0;) {
    const bool needsReturn = bare(i);
    out[--end] = out[i];
    if (needsReturn) out[--end] = L'\r';
  }
  return static_cast<std::size_t>(count) + added;
}

// Appends to a NUL-terminated buffer of units code units, cutting what does not fit.
void Append(wchar_t* buffer, std::size_t units, const wchar_t* text) {
  // The buffer must already hold a NUL; at + 1 < units keeps one unit free for the closing NUL.
  std::size_t at = std::wcslen(buffer);
  while (*text && at + 1 < units) buffer[at++] = *text++;
  buffer[at] = L'\0';
}

// Positions and sizes are in 96-DPI units and scaled here; NoteLayout keeps the unscaled values so
// that Rescale can place the control again at another DPI.
HWND Control(TAssistant& a, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int x, int y, int w,
             int h, int id, HFONT font) {
  HWND control = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, Scale(a, x), Scale(a, y),
                                 Scale(a, w), Scale(a, h), a.window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), LibraryModule(), nullptr);
  if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font ? font : a.font), FALSE);
  NoteLayout(control, x, y, w, h);
  return control;
}

// Moved to a monitor of another DPI: fonts made anew at it, every control
// placed from the layout (the pages made later are laid out at it too), and
// the frame the system suggests.
void Rescale(TAssistant& a, UINT dpi, const RECT* suggested) {
  // A zero DPI or the current one changes nothing, and the current fonts stay.
  if (dpi == 0 || dpi == a.dpi) return;
  HFONT font = MessageFont(dpi, false);
  if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HFONT headingFont = MessageFont(dpi, true);
  if (!headingFont) headingFont = font;
  HFONT reportFont = ReportFont(dpi);
  const HFONT fixed = static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT));
  // Each pair maps a font in use to its replacement; the report font stands as the stock fixed
  // font on either side when it could not be made, so controls using that stock font are matched
  // too.
  const TFontSwap swaps[] = {
      {a.font, font},
      {a.headingFont, headingFont},
      {a.reportFont ? a.reportFont : fixed, reportFont ? reportFont : fixed},
  };
  a.dpi = dpi;
  RescaleChildren(a.window, dpi, swaps, 3, suggested);
  // The old fonts are deleted only after every control has the new ones; a heading font that fell
  // back to the body font is the same handle and is deleted once.
  if (a.headingFont != a.font) DeleteObject(a.headingFont);
  DeleteObject(a.font);
  if (a.reportFont) DeleteObject(a.reportFont);
  a.font = font;
  a.headingFont = headingFont;
  a.reportFont = reportFont;
}

// A control that lives as long as its page.
HWND PageControl(TAssistant& a, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int x, int y,
                 int w, int h, int id = 0, HFONT font = nullptr) {
  HWND control = Control(a, cls, text, style, exStyle, x, y, w, h, id, font);
  // Controls beyond the eight slots are not tracked and would outlive their page.
  if (control && a.pageControlCount < static_cast<int>(sizeof a.pageControls / sizeof a.pageControls[0])) {
    a.pageControls[a.pageControlCount++] = control;
  }
  return control;
}

HWND Label(TAssistant& a, const wchar_t* text, int y, int h) {
  return PageControl(a, L"STATIC", text, SS_LEFT | SS_NOPREFIX, 0, kMargin, y, kClientWidth - 2 * kMargin, h);
}

// Reads the two edits only on the details page, the only page that has them, and only before they
// are destroyed.
void LeavePage(TAssistant& a) {
  // The pages are made anew each time, so a page shows only its own texts;
  // what the user typed is kept across.
  if (a.page == kPageDetails) {
    GetDlgItemTextW(a.window, kMailEditId, g_mail, static_cast<int>(sizeof g_mail / sizeof g_mail[0]));
    GetDlgItemTextW(a.window, kWhatEditId, g_what, static_cast<int>(sizeof g_what / sizeof g_what[0]));
  }
  for (int i = 0; i < a.pageControlCount; ++i) DestroyWindow(a.pageControls[i]);
  a.pageControlCount = 0;
}

// Any text a page shows must outlive its controls: the summary, the report and the typed texts
// come from the static buffers.
void ShowPage(TAssistant& a, int page) {
  LeavePage(a);
  a.page = page;
  constexpr int width = kClientWidth - 2 * kMargin;
  HWND focus = nullptr;
  switch (page) {
    case kPageWhat: {
      PageControl(a, L"STATIC", L"Was ist passiert?", SS_LEFT | SS_NOPREFIX, 0, kMargin, 12, width, 22, 0,
                  a.headingFont);
      Label(a, g_summary, kPageTop, 38);
      // Without a temporary copy the report goes into the mail's body, and the label says so.
      Label(a, a.attachment ? L"Dieser Bericht wird als Datei angehängt:" : L"Dieser Bericht wird gesendet:",
            kPageTop + 42, 18);
      HWND edit = PageControl(a, L"EDIT", L"",
                              WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL |
                                  ES_AUTOHSCROLL,
                              WS_EX_CLIENTEDGE, kMargin, kPageTop + 62, width, kPageBottom - kPageTop - 62,
                              kReportEditId,
                              a.reportFont ? a.reportFont : static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT)));
      if (edit) {
        // A limit of 0 sets the control's largest limit, so a long report is not cut at the
        // default one.
        SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
        SetWindowTextW(edit, g_reportLines);
      }
      break;
    }
    case kPageDetails: {
      PageControl(a, L"STATIC", L"Ihre Angaben", SS_LEFT | SS_NOPREFIX, 0, kMargin, 12, width, 22, 0, a.headingFont);
      Label(a, L"Ihre E-Mail-Adresse, falls wir nachfragen dürfen (freiwillig):", kPageTop, 18);
      focus = PageControl(a, L"EDIT", g_mail, WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, kMargin, kPageTop + 20,
                          width, 24, kMailEditId);
      // The limit is one unit less than g_mail, so GetDlgItemTextW in LeavePage reads the whole
      // text with its NUL.
      if (focus) SendMessageW(focus, EM_SETLIMITTEXT, sizeof g_mail / sizeof g_mail[0] - 1, 0);
      Label(a, L"Was haben Sie zuletzt getan?", kPageTop + 58, 18);
      HWND what = PageControl(a, L"EDIT", g_what,
                              WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
                              WS_EX_CLIENTEDGE, kMargin, kPageTop + 78, width, kPageBottom - kPageTop - 78,
                              kWhatEditId);
      if (what) SendMessageW(what, EM_SETLIMITTEXT, sizeof g_what / sizeof g_what[0] - 1, 0);
      break;
    }
    default: {
      static wchar_t to[320];
      static wchar_t subject[128];
      static wchar_t attached[MAX_PATH + 64];
      // swprintf cuts each line at its buffer's size; the three buffers hold the texts the labels
      // show on this page.
      std::swprintf(to, sizeof to / sizeof to[0], L"An: %ls",
                    kRecipient[0] ? kRecipient : L"(tragen Sie die Adresse im E-Mail-Programm ein)");
      std::swprintf(subject, sizeof subject / sizeof subject[0], L"Betreff: %ls", kSubject);
      std::swprintf(attached, sizeof attached / sizeof attached[0], L"Anhang: %ls",
                    a.attachment ? a.attachment : L"(keiner, der Bericht steht im Text)");
      PageControl(a, L"STATIC", L"Senden", SS_LEFT | SS_NOPREFIX, 0, kMargin, 12, width, 22, 0, a.headingFont);
      Label(a, to, kPageTop, 20);
      Label(a, subject, kPageTop + 22, 20);
      Label(a, attached, kPageTop + 44, 40);
      Label(a,
            L"„Senden“ öffnet die Nachricht mit Ihren Angaben in Ihrem E-Mail-Programm. "
            L"Dort sehen Sie sie und senden sie selbst ab; vorher wird nichts gesendet.",
            kPageTop + 92, 56);
      break;
    }
  }
  // Next and Send share one position: only one is shown, and on the send page Next loses its
  // default style so that Enter does not press a hidden button.
  EnableWindow(a.back, page != kPageWhat);
  ShowWindow(a.next, page == kPageSend ? SW_HIDE : SW_SHOW);
  ShowWindow(a.send, page == kPageSend ? SW_SHOW : SW_HIDE);
  SendMessageW(a.next, BM_SETSTYLE, page == kPageSend ? BS_PUSHBUTTON : BS_DEFPUSHBUTTON, TRUE);
  HWND target = focus ? focus : (page == kPageSend ? a.send : a.next);
  // Focus is moved only when it is already in this window, so a page change never takes focus from
  // another window.
  if (GetFocus() && GetAncestor(GetFocus(), GA_ROOT) == a.window) SetFocus(target);
}

// Writes this report alone to the temporary folder: the mail attaches
// exactly what page 1 shows, never the report file with older reports and
// other editors' reports in it.
const wchar_t* WriteTemporaryCopy(std::string_view report) {
  // A length of MAX_PATH or more means the path did not fit; the buffer's 32 extra units hold the
  // appended file name.
  const DWORD length = GetTempPathW(MAX_PATH, g_tempPath);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  Append(g_tempPath, sizeof g_tempPath / sizeof g_tempPath[0], L"Tavi-bugreport.txt");
  // CREATE_ALWAYS replaces the copy of an earlier report, and share mode 0 keeps other writers out
  // while it is written.
  HANDLE file = CreateFileW(g_tempPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  CloseHandle(file);
  // A null result makes the page text, the body and the send page treat the report as not
  // attached.
  return ok && written == report.size() ? g_tempPath : nullptr;
}

// The report lines go last, so when Append cuts at g_body's end only the report is shortened,
// never the user's answers.
void ComposeBody(const TAssistant& a) {
  constexpr std::size_t units = sizeof g_body / sizeof g_body[0];
  g_body[0] = L'\0';
  Append(g_body, units, L"Was haben Sie zuletzt getan?\r\n");
  // The edit gives CR LF already; a mail body wants nothing else.
  Append(g_body, units, g_what[0] ? g_what : L"(keine Angabe)");
  Append(g_body, units, L"\r\n\r\nE-Mail-Adresse für Rückfragen: ");
  Append(g_body, units, g_mail[0] ? g_mail : L"(keine Angabe)");
  Append(g_body, units, L"\r\n\r\n");
  Append(g_body, units, g_summary);
  Append(g_body, units, L"\r\n\r\n");
  if (a.attachment) {
    Append(g_body, units, L"Der Bericht ist angehängt.\r\n");
  } else {
    Append(g_body, units, g_reportLines);
  }
}

// Only for a mapi32.dll without MAPISendMailW (before Windows 8).
ULONG SendAnsi(SendMailFn sendMail, HWND window, const wchar_t* body, const wchar_t* attachment) {
  static char subject[128];
  static char address[320];
  static char name[320];
  static char path[2 * MAX_PATH + 64];
  static char fileName[64];
  // A text converted here always ends with a NUL, since the last byte is set whatever the
  // conversion wrote.
  const auto narrow = [](const wchar_t* text, char* out, int bytes) {
    const int got = WideCharToMultiByte(CP_ACP, 0, text, -1, out, bytes, nullptr, nullptr);
    if (got <= 0) out[0] = '\0';
    out[bytes - 1] = '\0';
  };
  narrow(kSubject, subject, sizeof subject);
  narrow(body, g_bodyAnsi, sizeof g_bodyAnsi);
  MapiRecipDesc recipient = {};
  MapiFileDesc file = {};
  MapiMessage message = {};
  message.lpszSubject = subject;
  message.lpszNoteText = g_bodyAnsi;
  if (kRecipient[0]) {
    narrow(kRecipient, name, sizeof name);
    // The address carries the SMTP: prefix and the display name the plain recipient, as in the
    // wide path of Send.
    std::strcpy(address, "SMTP:");
    narrow(kRecipient, address + 5, sizeof address - 5);
    recipient.ulRecipClass = MAPI_TO;
    recipient.lpszName = name;
    recipient.lpszAddress = address;
    message.nRecipCount = 1;
    message.lpRecips = &recipient;
  }
  if (attachment) {
    narrow(attachment, path, sizeof path);
    narrow(kAttachmentName, fileName, sizeof fileName);
    // A position of -1 leaves the attachment out of the body text.
    file.nPosition = static_cast<ULONG>(-1);
    file.lpszPathName = path;
    file.lpszFileName = fileName;
    message.nFileCount = 1;
    message.lpFiles = &file;
  }
  // MAPI_DIALOG has the mail program show the message to the user instead of sending it, and
  // MAPI_LOGON_UI lets it ask for a logon.
  return sendMail(0, reinterpret_cast<ULONG_PTR>(window), &message, MAPI_DIALOG | MAPI_LOGON_UI, 0);
}

// Names the file to send by hand when a copy exists; otherwise points to the report on the first
// page.
void ShowSendFailure(const TAssistant& a, const wchar_t* cause) {
  static wchar_t text[2 * MAX_PATH + 512];
  const wchar_t* to = kRecipient[0] ? kRecipient : L"den Hersteller des Plug-ins";
  if (a.attachment) {
    std::swprintf(text, sizeof text / sizeof text[0],
                  L"Es konnte kein E-Mail-Programm gestartet werden (%ls).\n\n"
                  L"Bitte senden Sie die Datei\n%ls\nvon Hand an %ls.",
                  cause, a.attachment, to);
  } else {
    std::swprintf(text, sizeof text / sizeof text[0],
                  L"Es konnte kein E-Mail-Programm gestartet werden (%ls).\n\n"
                  L"Bitte kopieren Sie den Bericht von der Seite „Was ist passiert?“ in eine E-Mail an %ls.",
                  cause, to);
  }
  MessageBoxW(a.window, text, kTitle, MB_OK | MB_ICONWARNING);
}

// Hands the message to the user's mail program, which shows it (MAPI_DIALOG)
// so that the user sends it. mapi32.dll is loaded only now: most runs of the
// plug-in never need it, and it loads the mail program's own DLLs.
void Send(TAssistant& a) {
  ComposeBody(a);
  wchar_t cause[96];
  // On failure GetLastError is read at once, before any other call can change it.
  HMODULE mapi = LoadLibraryW(L"mapi32.dll");
  if (!mapi) {
    std::swprintf(cause, sizeof cause / sizeof cause[0], L"mapi32.dll fehlt, Fehler %lu", GetLastError());
    ShowSendFailure(a, cause);
    return;
  }
  // The cast through void* converts the FARPROC to the function type.
  const auto sendWide = reinterpret_cast<SendMailWFn>(reinterpret_cast<void*>(GetProcAddress(mapi, "MAPISendMailW")));
  const auto sendAnsi = reinterpret_cast<SendMailFn>(reinterpret_cast<void*>(GetProcAddress(mapi, "MAPISendMail")));
  ULONG result = MAPI_E_NOT_SUPPORTED;
  // The mail program's window is modal to ours; a second click meanwhile
  // would start a second mail.
  EnableWindow(a.window, FALSE);
  // The wide call keeps umlauts and any path; the ANSI one is only the fallback when the wide
  // export is missing.
  if (sendWide) {
    static wchar_t address[320];
    static wchar_t name[320];
    static wchar_t fileName[64];
    static wchar_t subject[128];
    TMapiRecipDescW recipient = {};
    TMapiFileDescW file = {};
    TMapiMessageW message = {};
    std::wcscpy(subject, kSubject);
    message.lpszSubject = subject;
    message.lpszNoteText = g_body;
    if (kRecipient[0]) {
      std::swprintf(address, sizeof address / sizeof address[0], L"SMTP:%ls", kRecipient);
      std::wcscpy(name, kRecipient);
      recipient.ulRecipClass = MAPI_TO;
      recipient.lpszName = name;
      recipient.lpszAddress = address;
      message.nRecipCount = 1;
      message.lpRecips = &recipient;
    }
    if (a.attachment) {
      std::wcscpy(fileName, kAttachmentName);
      file.nPosition = static_cast<ULONG>(-1);
      // The path points into g_tempPath, which stays valid for the call.
      file.lpszPathName = const_cast<PWSTR>(a.attachment);
      file.lpszFileName = fileName;
      message.nFileCount = 1;
      message.lpFiles = &file;
    }
    result = sendWide(0, reinterpret_cast<ULONG_PTR>(a.window), &message, MAPI_DIALOG | MAPI_LOGON_UI, 0);
  } else if (sendAnsi) {
    result = SendAnsi(sendAnsi, a.window, g_body, a.attachment);
  }
  // The window is enabled again before any failure box, which is owned by it.
  EnableWindow(a.window, TRUE);
  // The library is freed only after the mail call has returned.
  FreeLibrary(mapi);
  // Success ends the message loop in ShowMailAssistant.
  if (result == SUCCESS_SUCCESS) {
    a.done = true;
    return;
  }
  // Cancelled in the mail program: the user may change the texts or cancel here.
  if (result == MAPI_USER_ABORT) return;
  std::swprintf(cause, sizeof cause / sizeof cause[0], L"Fehler %lu", result);
  ShowSendFailure(a, cause);
}

// a is null until WM_NCCREATE stores the pointer; messages before it go to DefWindowProcW, and
// WM_DPICHANGED tests a, while the other cases come only after creation.
LRESULT CALLBACK AssistantProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* a = reinterpret_cast<TAssistant*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    // IsDialogMessageW asks this when Enter is pressed, and the answer names the button it
    // presses.
    case DM_GETDEFID:
      // Enter goes forward, but never sends: that takes a click.
      return a->page == kPageSend ? 0 : MAKELRESULT(kNextId, DC_HASDEFID);
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kBackId:
          if (a->page > kPageWhat) ShowPage(*a, a->page - 1);
          return 0;
        case kNextId:
          if (a->page < kPageSend) ShowPage(*a, a->page + 1);
          return 0;
        case kSendId:
          if (a->page == kPageSend) Send(*a);
          return 0;
        // Reached by the Abbrechen button and by Escape.
        case kCancelId:
          a->done = true;
          return 0;
        default:
          return 0;
      }
    // Closing only ends the loop; ShowMailAssistant destroys the window and deletes the fonts
    // afterwards.
    case WM_CLOSE:
      a->done = true;
      return 0;
    case WM_DPICHANGED:
      if (a) Rescale(*a, LOWORD(wParam), reinterpret_cast<const RECT*>(lParam));
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

void ShowMailAssistant(HWND owner, std::string_view summary, std::string_view report) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = AssistantProc;
  wc.hInstance = LibraryModule();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);  // fails harmlessly when registered before

  // a is passed as the creation parameter and must outlive the window, which it does since the
  // loop runs in this frame.
  TAssistant a;
  a.owner = owner;
  // The typed texts are cleared so that a new assistant does not show the last one's answers.
  g_mail[0] = L'\0';
  g_what[0] = L'\0';
  // At most 1023 units are converted; a summary too long for g_summary fails the conversion, gives
  // 0 and leaves the line empty.
  const int summaryUnits =
      summary.empty() ? 0
                      : MultiByteToWideChar(CP_UTF8, 0, summary.data(), static_cast<int>(summary.size()), g_summary,
                                            static_cast<int>(sizeof g_summary / sizeof g_summary[0]) - 1);
  g_summary[summaryUnits > 0 ? summaryUnits : 0] = L'\0';
  // The report is cut at 131071 bytes, half of kReportUnits less one, to leave room for the added
  // CRs.
  WideLines(report, g_reportLines, kReportUnits);
  a.attachment = WriteTemporaryCopy(report);

  constexpr DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  constexpr DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_TOPMOST;
  // Created at the unscaled size; the real frame follows once the window's DPI is known.
  a.window = CreateWindowExW(exStyle, kClassName, kTitle, style, CW_USEDEFAULT, CW_USEDEFAULT, kClientWidth,
                             kClientHeight, owner, nullptr, wc.hInstance, &a);
  if (!a.window) return;
  // The window's own DPI, known only once it exists (its monitor's, in a
  // DPI-aware host).
  a.dpi = WindowDpi(a.window);
  a.font = MessageFont(a.dpi, false);
  a.headingFont = MessageFont(a.dpi, true);
  a.reportFont = ReportFont(a.dpi);
  if (!a.font) a.font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  if (!a.headingFont) a.headingFont = a.font;
  // At 120 DPI the client area becomes 700 by 525, and AdjustWindowRectEx adds the caption and
  // frame for the styles used.
  RECT frame = {0, 0, Scale(a, kClientWidth), Scale(a, kClientHeight)};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT area = {};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  // Centred in the work area; a window larger than the area gets negative offsets and overlaps its
  // edges.
  SetWindowPos(a.window, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

  // The row sits at 378: Abbrechen at 448, Senden and Weiter together at 344, Zurück at 240.
  const int top = kClientHeight - kMargin - kButtonHeight;
  int left = kClientWidth - kMargin - kButtonWidth;
  Control(a, L"BUTTON", L"Abbrechen", BS_PUSHBUTTON | WS_TABSTOP, 0, left, top, kButtonWidth, kButtonHeight,
          kCancelId, nullptr);
  left -= kGap + kButtonWidth;
  a.send = Control(a, L"BUTTON", L"Senden", BS_PUSHBUTTON | WS_TABSTOP, 0, left, top, kButtonWidth, kButtonHeight,
                   kSendId, nullptr);
  a.next = Control(a, L"BUTTON", L"Weiter", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, left, top, kButtonWidth,
                   kButtonHeight, kNextId, nullptr);
  left -= kGap + kButtonWidth;
  a.back = Control(a, L"BUTTON", L"Zurück", BS_PUSHBUTTON | WS_TABSTOP, 0, left, top, kButtonWidth,
                   kButtonHeight, kBackId, nullptr);
  ShowPage(a, kPageWhat);

  // Disabling the owner makes the assistant modal to it for the length of the loop below.
  if (owner) EnableWindow(owner, FALSE);
  // Activated only when this thread has the foreground already (the user
  // clicked the box): taking it from the host's thread would wait for that
  // thread, which may be stuck.
  const HWND foreground = GetForegroundWindow();
  const bool ours = foreground && GetWindowThreadProcessId(foreground, nullptr) == GetCurrentThreadId();
  ShowWindow(a.window, ours ? SW_SHOW : SW_SHOWNOACTIVATE);
  if (ours) SetFocus(a.next);
  UpdateWindow(a.window);

  MSG msg = {};
  bool quit = false;
  while (!a.done) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW gives 0 for WM_QUIT and -1 on error; only WM_QUIT is passed on at the end.
    if (got <= 0) {
      quit = got == 0;
      break;
    }
    // IsDialogMessageW gives Tab, Enter and Escape their dialog meaning in this plain window.
    if (IsDialogMessageW(a.window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The owner first, so that it, not some other window, becomes active.
  if (owner) EnableWindow(owner, TRUE);
  // Destroying the window also destroys the page controls and the buttons, and only then are their
  // fonts deleted.
  DestroyWindow(a.window);
  if (a.headingFont != a.font) DeleteObject(a.headingFont);
  DeleteObject(a.font);
  if (a.reportFont) DeleteObject(a.reportFont);
  // The WM_QUIT this loop took is posted again, so the loop that called the assistant ends as it
  // would have.
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
}

// The class is registered in the library's module and must be unregistered before the library is
// unloaded.
void UnregisterMailAssistantClass() { UnregisterClassW(kClassName, LibraryModule()); }

}  // namespace tavi::crash
