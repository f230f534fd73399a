// The crash reporter's side of one ScrivlexPlugInDoWork.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>

namespace tavi::crash {

// One ScrivlexPlugInDoWork: runs the reporter thread and watches the host's
// thread for freezes from construction to destruction. The barrier captures
// ResumeContext() with RtlCaptureContext and then calls Arm(). After a
// recovered fault, the thread goes on either behind that capture, or, when
// the system had called into the library between the barrier and the fault,
// with a return of 0 from the library's outermost procedure on that stretch
// while the windows the session opened are told to close. Either way
// Recovered() is true once the barrier sees it again: it then writes
// nothing for the host and calls TearDown().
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
  // Destroys the windows the dialog left, enables the host's windows again
  // and restores the stack's guard page after an overflow.
  void TearDown();
  // A C++ exception that reached the barrier: report and box, then return.
  void ReportCppException(const char* what, const char* barrier) noexcept;
  // Posts WM_CLOSE to every top-level window the session's thread opened.
  void CloseNewWindows() const;

 private:
  bool IsNewWindow(HWND window) const;

  HWND before_[64] = {};  // the thread's top-level windows before the dialog
  bool enable_[64] = {};   // those that were enabled and shown
  int beforeCount_ = 0;
};

}  // namespace tavi::crash
