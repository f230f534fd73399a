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
// The mail attaches this report alone, as a file of its own in the
// temporary folder (never the whole report file, which may hold older
// reports and other editors' reports).
void ShowMailAssistant(HWND owner, std::string_view summary, std::string_view report);

// At the library's unload; fails harmlessly while an assistant is open.
void UnregisterMailAssistantClass();

}  // namespace tavi::crash
