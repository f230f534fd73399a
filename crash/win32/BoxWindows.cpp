/*
 * Helpers shared by the crash windows: the module that holds this code, a window's DPI with
 * fallbacks, the message and fixed-pitch fonts at a DPI, and re-placing children after a DPI
 * change. NoteLayout packs a child's 96-DPI rectangle into the child's GWLP_USERDATA as four
 * 16-bit fields. RescaleChildren later unpacks those fields, scales them to the new DPI, swaps
 * fonts by matching handles, and then applies the rectangle the system suggests. A child moves on
 * a DPI change only if NoteLayout was called for it when it was created.
 */
#include "crash/win32/BoxWindows.h"

#include <cstdint>

namespace tavi::crash {

// Passing this function's own address with FROM_ADDRESS yields the module containing it.
// UNCHANGED_REFCOUNT means no FreeLibrary is owed. The result stays null if the call fails.
HMODULE LibraryModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&LibraryModule), &module);
  return module;
}

UINT WindowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // Looked up at run time so the code still loads where user32 lacks the function. A result of 0
  // (for example an invalid window) falls through to the screen's LOGPIXELSY.
  const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpi) {
    const UINT dpi = getDpi(window);
    if (dpi) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  // Both a missing screen DC and a non-positive value end at 96.
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

HFONT MessageFont(UINT dpi, bool bold) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  using ForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  // Without SystemParametersInfoForDpi the metrics come at the system DPI, whatever dpi says.
  const auto forDpi = reinterpret_cast<ForDpiFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi")));
  const BOOL got = forDpi ? forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)
                          : SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  if (!got) return nullptr;
  if (bold) metrics.lfMessageFont.lfWeight = FW_BOLD;
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

HFONT ReportFont(UINT dpi) {
  // A negative height asks for character height in logical units. It is 12 at 96 DPI, so at 144
  // DPI MulDiv(12, 144, 96) gives -18.
  return CreateFontW(-MulDiv(12, static_cast<int>(dpi), 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Consolas");
}

void NoteLayout(HWND child, int x, int y, int width, int height) {
  if (!child) return;
  const auto part = [](int value, int shift) {
    // Each value keeps its low 16 bits. x lands in bits 48-63, y in 32-47, width in 16-31, height
    // in 0-15. For example, 16, 60, 488, 60 packs to 0x0010003C01E8003C.
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(value)) << shift;
  };
  SetWindowLongPtrW(child, GWLP_USERDATA,
                    static_cast<LONG_PTR>(part(x, 48) | part(y, 32) | part(width, 16) | part(height, 0)));
}

void RescaleChildren(HWND window, UINT dpi, const TFontSwap* swaps, int swapCount, const RECT* suggested) {
  // Only direct children are visited (GW_CHILD, then GW_HWNDNEXT), not their descendants.
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const auto packed = static_cast<std::uint64_t>(GetWindowLongPtrW(child, GWLP_USERDATA));
    // A user-data value of 0 counts as not noted, and that child keeps its position.
    if (packed) {
      // Fields come back unsigned, in 0 to 65535, before ScaleToDpi multiplies them by dpi/96.
      const auto part = [packed](int shift) { return static_cast<int>(static_cast<std::uint16_t>(packed >> shift)); };
      SetWindowPos(child, nullptr, ScaleToDpi(part(48), dpi), ScaleToDpi(part(32), dpi), ScaleToDpi(part(16), dpi),
                   ScaleToDpi(part(0), dpi), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    const auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
    for (int i = 0; i < swapCount; ++i) {
      // Fonts are matched by handle, and the first matching swap wins. A child whose font matches
      // no entry keeps it. Deleting the old fonts is left to the caller, after this returns.
      if (font != swaps[i].from) continue;
      SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(swaps[i].to), TRUE);
      break;
    }
  }
  if (suggested) {
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Erases the background too, so static text drawn at the old size does not linger.
  InvalidateRect(window, nullptr, TRUE);
}

}  // namespace tavi::crash
