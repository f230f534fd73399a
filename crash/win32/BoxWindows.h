// What the crash box and the mail assistant share as windows: the module
// their classes are registered under, the DPI of a window and the system's
// message font at that DPI.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tavi::crash {

// The module that holds this code (Tavi.dll), never the host's: a class
// registered under it is unregistered when the library unloads.
HMODULE LibraryModule();

// The window's own DPI (its monitor's, in a DPI-aware host), else the
// system's.
UINT WindowDpi(HWND window);

// The system's message font at dpi; before Windows 10 at the system's DPI,
// which is then the only one there is. Null when there is none.
HFONT MessageFont(UINT dpi, bool bold);

// A fixed-pitch font for the report's text at dpi (the stock one stays at
// 96 DPI); the caller deletes it. Null when there is none.
HFONT ReportFont(UINT dpi);

inline int ScaleToDpi(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

// A child's place in the layout at 96 DPI, kept in the child's own user
// data (the system's controls leave it to the application; no heap), so
// that a change of DPI places it anew from the layout, without rounding
// piling up over several changes.
void NoteLayout(HWND child, int x, int y, int width, int height);

// A font of the window's children and the one that replaces it.
struct TFontSwap {
  HFONT from;
  HFONT to;
};

// On WM_DPICHANGED (a per-monitor aware host, the window moved to a
// monitor of another DPI): every child noted by NoteLayout is placed at
// dpi, each child's font is swapped as swaps say, and the window takes the
// rectangle the system suggests (WM_DPICHANGED's lParam).
void RescaleChildren(HWND window, UINT dpi, const TFontSwap* swaps, int swapCount, const RECT* suggested);

}  // namespace tavi::crash
