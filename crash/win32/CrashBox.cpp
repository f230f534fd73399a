/*
 * Shows the crash box: a topmost popup with the summary, where the report went, three buttons, and
 * a hidden read-only edit holding the report, all run in a message loop of its own until closed.
 * ShowCrashBox registers the class and creates the window, handing over a TBoxState that lives on
 * its stack through lpCreateParams. BoxProc keeps that pointer in GWLP_USERDATA from WM_NCCREATE
 * on and uses it for the buttons and for DPI changes. WM_DESTROY sets done, which ends the loop;
 * the fonts are deleted only after that. gOpenBoxes counts open boxes across threads for
 * CrashBoxOpen.
 */
#include "crash/win32/CrashBox.h"

#include <atomic>
#include <cwchar>

#include "crash/win32/BoxWindows.h"
#include "crash/win32/MailAssistant.h"

namespace tavi::crash {
namespace {

constexpr wchar_t kClassName[] = L"TaviCrashBox";
constexpr wchar_t kTitle[] = L"Fehler im Sonderzeichen Plug-in";
// kCloseId is IDCANCEL, so Escape, routed by IsDialogMessageW, closes the box like the button
// does.
enum : int { kShowId = 101, kSendId = 102, kCloseId = IDCANCEL, kReportId = 103 };
// The layout in pixels at 96 DPI.
constexpr int kWidth = 520;
// The short height holds the text and buttons. The tall height adds the report edit, which starts
// at y = 190.
constexpr int kShortHeight = 190;
constexpr int kTallHeight = 520;

// Incremented once the window exists and decremented after its loop. It is atomic because boxes
// may run on several threads at once.
std::atomic<int> gOpenBoxes{0};

struct TBoxState {
  // Views into the caller's text, which must stay valid until ShowCrashBox returns.
  std::string_view report;
  std::string_view summary;
  const wchar_t* path = nullptr;
  bool saved = false;
  HWND edit = nullptr;
  bool done = false;
  bool expanded = false;
  HFONT font = nullptr;
  HFONT reportFont = nullptr;
  // Stays 96 until WindowDpi runs after creation. Scale reads it, so children are made only after
  // it is set.
  UINT dpi = 96;
};

int Scale(const TBoxState& state, int pixels) { return ScaleToDpi(pixels, state.dpi); }

constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_TOPMOST | WS_EX_DLGMODALFRAME;

// The frame around a client area of width x height at 96 DPI.
SIZE FrameSize(const TBoxState& state, int width, int height) {
  // The client size is scaled first, then AdjustWindowRectEx adds caption and borders. At 144 DPI,
  // 520 x 190 becomes a 780 x 285 client plus the frame.
  RECT frame = {0, 0, Scale(state, width), Scale(state, height)};
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

// Up to units - 1 code units and a NUL, converted without the heap.
void Widen(std::string_view text, wchar_t* out, int units) {
  const int count = text.empty() ? 0
                                 : MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                       out, units - 1);
  // A failed conversion, returning 0, leaves an empty string.
  out[count > 0 ? count : 0] = L'\0';
}

// The report as an edit control wants it: CR LF line ends.
void SetReportText(HWND edit, std::string_view report) {
  // Static, so the large arrays sit neither on the stack nor on the heap. lines is twice wide
  // because every LF may gain a CR.
  static wchar_t wide[120000];
  static wchar_t lines[240000];
  Widen(report, wide, 120000);
  std::size_t at = 0;
  // at + 2 < 240000 leaves room for a CR, the character and the final NUL. For example, "a\nb"
  // becomes "a\r\nb".
  for (const wchar_t* c = wide; *c && at + 2 < 240000; ++c) {
    if (*c == L'\n') lines[at++] = L'\r';
    lines[at++] = *c;
  }
  lines[at] = L'\0';
  SetWindowTextW(edit, lines);
}

HWND Child(HWND parent, const TBoxState& state, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y,
           int w, int h, int id, HFONT font) {
  HWND child = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, Scale(state, x), Scale(state, y),
                               Scale(state, w), Scale(state, h), parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), LibraryModule(), nullptr);
  // No redraw here; the child is not painted yet.
  if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // The unscaled values are recorded, so a later rescale starts from the 96-DPI layout.
  NoteLayout(child, x, y, w, h);
  return child;
}

// Maps a failed font to the stock one the child actually holds, so RescaleChildren can find it by
// handle.
HFONT Shown(HFONT font, int stock) { return font ? font : static_cast<HFONT>(GetStockObject(stock)); }

// Moved to a monitor of another DPI: fonts made anew at it, every child
// placed from the layout, and the frame the system suggests.
void Rescale(HWND box, TBoxState& state, UINT dpi, const RECT* suggested) {
  // The same DPI, or 0, changes nothing.
  if (dpi == 0 || dpi == state.dpi) return;
  HFONT font = MessageFont(dpi, false);
  // A report font is made only if one existed. Otherwise both sides of the swap map to
  // ANSI_FIXED_FONT and the edit keeps it.
  HFONT reportFont = state.reportFont ? ReportFont(dpi) : nullptr;
  const TFontSwap swaps[] = {
      {Shown(state.font, DEFAULT_GUI_FONT), Shown(font, DEFAULT_GUI_FONT)},
      {Shown(state.reportFont, ANSI_FIXED_FONT), Shown(reportFont, ANSI_FIXED_FONT)},
  };
  // Set before the children move, so a later expansion scales at the new DPI.
  state.dpi = dpi;
  RescaleChildren(box, dpi, swaps, 2, suggested);
  // Old fonts are deleted only after every child has switched off them. Stock objects never reach
  // DeleteObject, since only state's own handles do.
  if (state.font) DeleteObject(state.font);
  if (state.reportFont) DeleteObject(state.reportFont);
  state.font = font;
  state.reportFont = reportFont;
}

LRESULT CALLBACK BoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Zero until WM_NCCREATE, so messages before it must not touch state and fall to DefWindowProcW.
  auto* state = reinterpret_cast<TBoxState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kShowId:
          // Expands once. It grows the window to the tall frame in place and then reveals the
          // edit; there is no way back.
          if (!state->expanded) {
            state->expanded = true;
            const SIZE frame = FrameSize(*state, kWidth, kTallHeight);
            SetWindowPos(hwnd, nullptr, 0, 0, frame.cx, frame.cy, SWP_NOMOVE | SWP_NOZORDER);
            ShowWindow(state->edit, SW_SHOW);
          }
          return 0;
        case kSendId:
          // The box is the mail assistant's owner.
          ShowMailAssistant(hwnd, state->summary, state->report);
          return 0;
        case kCloseId:
          DestroyWindow(hwnd);
          return 0;
        default:
          return 0;
      }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // Sets done instead of posting WM_QUIT, so the thread's own outer loop never receives a quit
      // from the box.
      state->done = true;
      return 0;
    case WM_DPICHANGED:
      // LOWORD(wParam) is the new DPI, and lParam is the rectangle the system suggests.
      if (state) Rescale(hwnd, *state, LOWORD(wParam), reinterpret_cast<const RECT*>(lParam));
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

void ShowCrashBox(HWND owner, std::string_view summary, std::string_view report, const wchar_t* path, bool saved) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = BoxProc;
  wc.hInstance = LibraryModule();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(nullptr, IDI_ERROR);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);  // fails harmlessly when registered before

  TBoxState state;
  state.report = report;
  state.summary = summary;
  state.path = path;
  state.saved = saved;

  // Topmost: the box must be seen above a dialog that no longer answers.
  // Placed and sized once its DPI is known.
  HWND box = CreateWindowExW(kExStyle, kClassName, kTitle, kStyle, 0, 0, kWidth, kShortHeight, owner, nullptr,
                             wc.hInstance, &state);
  // Without a window nothing is counted and nothing is shown.
  if (!box) return;
  ++gOpenBoxes;
  // The DPI is known only now, since it depends on the window's monitor.
  state.dpi = WindowDpi(box);
  state.font = MessageFont(state.dpi, false);
  HFONT font = state.font ? state.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  const SIZE frame = FrameSize(state, kWidth, kShortHeight);
  const SIZE tall = FrameSize(state, kWidth, kTallHeight);
  RECT area = {};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  // Centred across using the short frame, and down using the tall frame, so the expanded box still
  // fits. With a 1080-pixel work area and tall.cy 560, the top is 260.
  SetWindowPos(box, nullptr, area.left + (area.right - area.left - frame.cx) / 2,
               area.top + (area.bottom - area.top - tall.cy) / 2, frame.cx, frame.cy, SWP_NOZORDER | SWP_NOACTIVATE);

  wchar_t sentence[1024];
  Widen(summary, sentence, 1024);
  wchar_t where[MAX_PATH + 200];
  // When the report was not saved and path is empty, a placeholder stands in its place.
  if (saved) {
    std::swprintf(where, MAX_PATH + 200, L"Der Bericht wurde gespeichert in:\n%ls", path);
  } else {
    std::swprintf(where, MAX_PATH + 200,
                  L"Der Bericht konnte nicht gespeichert werden in:\n%ls\nSie können ihn trotzdem anzeigen und senden.",
                  path[0] ? path : L"(kein Ordner für Anwendungsdaten)");
  }
  // SS_NOPREFIX keeps an '&' in the text or path from becoming an accelerator underline.
  Child(box, state, L"STATIC", sentence, SS_LEFT | SS_NOPREFIX, 16, 14, kWidth - 32, 40, 0, font);
  Child(box, state, L"STATIC", where, SS_LEFT | SS_NOPREFIX, 16, 60, kWidth - 32, 60, 0, font);
  // Buttons sit 44 above the short client's bottom: top 146, height 28, leaving 16 below.
  const int top = kShortHeight - 44;
  Child(box, state, L"BUTTON", L"Bericht anzeigen", BS_PUSHBUTTON | WS_TABSTOP, 16, top, 150, 28, kShowId, font);
  Child(box, state, L"BUTTON", L"Bericht senden…", BS_PUSHBUTTON | WS_TABSTOP, 176, top, 150, 28, kSendId, font);
  Child(box, state, L"BUTTON", L"Schließen", BS_DEFPUSHBUTTON | WS_TABSTOP, kWidth - 116, top, 100, 28, kCloseId,
        font);
  // Created without WS_VISIBLE and placed below the short client area, so only expansion reveals
  // it.
  state.edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                               WS_CHILD | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL |
                                   ES_AUTOHSCROLL,
                               Scale(state, 16), Scale(state, kShortHeight), Scale(state, kWidth - 32),
                               Scale(state, kTallHeight - kShortHeight - 16), box,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kReportId)), wc.hInstance, nullptr);
  NoteLayout(state.edit, 16, kShortHeight, kWidth - 32, kTallHeight - kShortHeight - 16);
  if (state.edit) {
    state.reportFont = ReportFont(state.dpi);
    const HGDIOBJ fixed = state.reportFont ? state.reportFont : GetStockObject(ANSI_FIXED_FONT);
    SendMessageW(state.edit, WM_SETFONT, reinterpret_cast<WPARAM>(fixed), FALSE);
    // 0 lifts the edit's default text limit, so a long report is not cut.
    SendMessageW(state.edit, EM_SETLIMITTEXT, 0, 0);
    SetReportText(state.edit, report);
  }
  if (owner) {
    // Modal on the owner's thread, as a message box is: that thread goes on
    // painting and answering through this loop.
    EnableWindow(owner, FALSE);
    ShowWindow(box, SW_SHOWNORMAL);
  } else {
    // Not activated: activation would wait for the host's thread to answer,
    // which may be stuck.
    ShowWindow(box, SW_SHOWNOACTIVATE);
  }
  UpdateWindow(box);

  MSG msg = {};
  bool quit = false;
  // Ends on done, on WM_QUIT (0) or on an error (-1).
  while (!state.done) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // Only a real WM_QUIT is reposted; an error is not.
      quit = got == 0;
      break;
    }
    // Gives Tab between buttons, Enter for the default Schließen button, and Escape.
    if (IsDialogMessageW(box, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The owner first, so that it, not some other window, becomes active.
  if (owner) EnableWindow(owner, TRUE);
  // The window still exists when the loop ended by quit or error.
  if (IsWindow(box)) DestroyWindow(box);
  --gOpenBoxes;
  if (state.font) DeleteObject(state.font);
  if (state.reportFont) DeleteObject(state.reportFont);
  // A quit seen here belongs to the thread's own loop.
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
}

bool CrashBoxOpen() { return gOpenBoxes > 0; }

// Fails while any window of the class still exists.
void UnregisterCrashBoxClass() { UnregisterClassW(kClassName, LibraryModule()); }

}  // namespace tavi::crash
