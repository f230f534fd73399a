// The freeze watchdog of a ScrivlexPlugInDoWork: hooks on the host's thread
// note every message it takes, and the reporter thread reports a thread
// that took none for longer than the threshold.
#pragma once

#include "crash/win32/CrashState.h"

namespace tavi::crash {

void NoteMessage();
LRESULT CALLBACK GetMessageHook(int code, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK CallWndHook(int code, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK CbtHook(int code, WPARAM wParam, LPARAM lParam);
// The time the host's thread spent waiting for a report is not a freeze.
void EndReporting();
// The reporter thread of a session: requests, and the watch.
DWORD WINAPI ReporterMain(void*);

}  // namespace tavi::crash
