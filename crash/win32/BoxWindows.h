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

}  // namespace tavi::crash
