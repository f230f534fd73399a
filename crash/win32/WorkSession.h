// The crash reporter's side of one ScrivlexPlugInDoWork.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <vector>

namespace tavi::crash {

// One ScrivlexPlugInDoWork: runs the reporter thread and watches the host's
// thread for freezes from construction to destruction. The barrier captures
// ResumeContext() with RtlCaptureContext and then calls Arm(). After a
// recovered fault, the thread goes on either behind that capture, or, when
// the system had called into the library between the barrier and the fault,
// with a return of 0 from the library's outermost procedure on that stretch
// while the windows the session opened are told to close. Either way
// Recovered() is true once the barrier sees it again: it then writes
// nothing for the host, calls TearDown() and then ShowReport(). The host's
// thread never waits for the user while it is in the fault: the report is
// written, the thread goes on, and the box comes at the barrier, modal over
// the host's window like any message box.
class TWorkSession {
 public:
  explicit TWorkSession(std::int64_t textLength);
  ~TWorkSession();
  TWorkSession(const TWorkSession&) = delete;
  TWorkSession& operator=(const TWorkSession&) = delete;

  CONTEXT* ResumeContext();
  void Arm();
  void Disarm();
  bool Recovered() const;
  // Destroys the windows the session opened, enables the host's windows
  // that the dialog disabled and restores the stack's guard after an
  // overflow.
  void TearDown();
  // The box of the report written during the fault, modal on this thread.
  void ShowReport();
  // A C++ exception that reached the barrier: report and box, then return.
  void ReportCppException(const char* what, const char* barrier) noexcept;

  // From the window-creation hook on the host's thread: a top-level window
  // is the session's when the library's module made it or one of the
  // session's windows owns it; true for those.
  bool IsOurs(HWND window) const;
  bool NoteCreated(HWND window, const CREATESTRUCTW& create);
  // Posts WM_CLOSE to the session's top-level windows (from the reporter,
  // while the host's thread waits in the fault).
  void CloseOurWindows() const;

 private:
  // Growing lists, no fixed limit: an editor may have hundreds of windows.
  std::vector<HWND> ours_;         // top-level windows the session created
  std::vector<HWND> hostEnabled_;  // the host's windows shown and enabled before
  HWND owner_ = nullptr;           // the host's active window, for the box
};

}  // namespace tavi::crash
