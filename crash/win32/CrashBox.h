// The exception box, "Fehler im Sonderzeichen Plug-in": what happened, where
// the report was saved, and "Bericht anzeigen", "Bericht senden…" and
// "Schließen". A window of its own with its own loop: modal over the host's
// window on the host's thread, or on a thread of the library's own while the
// host's thread is frozen or busy.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string_view>

namespace tavi::crash {

// summary and report are UTF-8; returns when the user closes the box.
// owner, when set, is disabled while the box is open, as under a message box.
void ShowCrashBox(HWND owner, std::string_view summary, std::string_view report, const wchar_t* path, bool saved);

// True while a box is open on any thread.
bool CrashBoxOpen();

// At the library's unload; fails harmlessly while a box is open.
void UnregisterCrashBoxClass();

}  // namespace tavi::crash
