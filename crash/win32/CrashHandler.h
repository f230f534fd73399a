// Crash reporting inside Tavi.dll: a vectored handler for hardware faults
// of the library's own code, a reporter thread that writes the report and
// shows the exception box while the faulting thread waits, the freeze
// watchdog, and the request report of the fourth export. plugin/Tavi.cpp
// calls it at load and unload and at its export barriers; nothing else in
// the library knows of it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>

#include "crash/win32/WorkSession.h"

namespace tavi::crash {

// At load (DllMain may call it: no thread is started or waited for) and at
// unload. freezeMs: how long the host's thread may process no message
// inside the dialog before it counts as frozen.
void InstallCrashHandler(HMODULE library, std::uint32_t freezeMs);
void RemoveCrashHandler();

// At unload (FreeLibrary, not the process's end): the crash box's and the
// mail assistant's window classes, registered under the library's module,
// go with it, so that a later load at another address registers its own.
void UnregisterWindowClasses();

// True once code of the library faulted in this process, also in an
// earlier load of it: its state may be damaged, so ScrivlexPlugInDoWork
// only shows StoppedBox.
bool Stopped();
// True once code of the library faulted while it runs (recovered or not):
// the dialog's action must not go on, and its window procedures do nothing
// more. Cheap enough for every message.
bool SessionStopped() noexcept;
// True while a crash box of the library is open (on any thread): a second
// ScrivlexPlugInDoWork then does nothing.
bool BoxOpen();
void ShowStoppedBox();

// Writes a report of kind "Anfrage" of the calling thread; no box.
bool WriteRequestReport(const wchar_t* reason) noexcept;

}  // namespace tavi::crash
