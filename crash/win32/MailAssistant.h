// The three-page assistant that hands a report to the user's mail program
// through Simple MAPI: "Was ist passiert?", "Ihre Angaben", "Senden".
// Nothing is sent without the user's click on "Senden" in the mail program.
// CrashBox.cpp opens it from the exception box, on the reporter thread.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string_view>

namespace tavi::crash {

// Runs the assistant modally over owner; report and summary are UTF-8.
// path names the report file; when saved is false the file is not there,
// and the assistant attaches a copy written to the temporary folder.
void ShowMailAssistant(HWND owner, std::string_view summary, std::string_view report, const wchar_t* path,
                       bool saved);

// At the library's unload; fails harmlessly while an assistant is open.
void UnregisterMailAssistantClass();

}  // namespace tavi::crash
