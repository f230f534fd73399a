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

// True once a fault on the host's thread was recovered from: the library's
// state may be damaged, so ScrivlexPlugInDoWork only shows StoppedBox.
bool Stopped();
void ShowStoppedBox();

// Writes a report of kind "Anfrage" of the calling thread; no box.
bool WriteRequestReport(const wchar_t* reason) noexcept;

}  // namespace tavi::crash
