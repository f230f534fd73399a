#include "crash/win32/ReportStore.h"

#include <shlobj.h>

#include <cwchar>

#include "crash/ReportFile.h"

namespace tavi::crash {
namespace {

// Every editor of this user session writes through this one lock.
constexpr wchar_t kLockName[] = L"Local\\TaviBugReportLock";
constexpr DWORD kLockWaitMs = 10000;

bool Append(wchar_t* path, const wchar_t* part) {
  const std::size_t used = std::wcslen(path);
  const std::size_t length = std::wcslen(part);
  if (used + length >= MAX_PATH) return false;
  std::wmemcpy(path + used, part, length + 1);
  return true;
}

// Pages of their own, never the heap that a fault may have broken.
class TPages {
 public:
  explicit TPages(std::size_t bytes)
      : data_(static_cast<char*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))) {}
  ~TPages() {
    if (data_) VirtualFree(data_, 0, MEM_RELEASE);
  }
  TPages(const TPages&) = delete;
  TPages& operator=(const TPages&) = delete;
  char* get() const { return data_; }

 private:
  char* data_;
};

class THandle {
 public:
  explicit THandle(HANDLE handle) : handle_(handle) {}
  ~THandle() {
    if (valid()) CloseHandle(handle_);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

bool WriteAll(HANDLE file, const char* data, std::size_t bytes) {
  while (bytes > 0) {
    DWORD written = 0;
    const DWORD chunk = bytes > (1u << 20) ? (1u << 20) : static_cast<DWORD>(bytes);
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    bytes -= written;
  }
  return true;
}

// A scanner or indexer may hold the file for a moment: a few tries, a
// little apart, before the old file counts as unreadable.
constexpr int kAttempts = 5;
constexpr DWORD kRetryMs = 150;

bool Transient(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

enum class TOld { Read, Missing, Unreadable };

// The last cap bytes of the old file at most (a longer one was not ours),
// read whole; a file that is not there is no failure.
TOld ReadOld(const wchar_t* path, char* buffer, std::size_t cap, std::size_t& got) {
  got = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) Sleep(kRetryMs);
    THandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return TOld::Missing;
      continue;
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.get(), &size)) continue;
    const auto bytes = static_cast<unsigned long long>(size.QuadPart);
    const std::size_t wanted = bytes > cap ? cap : static_cast<std::size_t>(bytes);
    if (bytes > cap) {
      LARGE_INTEGER start = {};
      start.QuadPart = size.QuadPart - static_cast<LONGLONG>(cap);
      if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) continue;
    }
    got = 0;
    DWORD read = 0;
    while (got < wanted &&
           ReadFile(file.get(), buffer + got, static_cast<DWORD>(wanted - got), &read, nullptr) && read > 0) {
      got += read;
    }
    if (got == wanted) return TOld::Read;
  }
  got = 0;
  return TOld::Unreadable;
}

bool ReplaceFile(const wchar_t* folder, const wchar_t* path, std::string_view kept, bool newline,
                 std::string_view head) {
  wchar_t temp[MAX_PATH] = {};
  if (!GetTempFileNameW(folder, L"bug", 0, temp)) return false;
  bool ok = false;
  {
    THandle file(CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ok = file.valid() && WriteAll(file.get(), kept.data(), kept.size()) &&
         (!newline || WriteAll(file.get(), "\n", 1)) && WriteAll(file.get(), head.data(), head.size()) &&
         FlushFileBuffers(file.get());
  }
  // One step: a reader sees the old file or the new one, never half of it.
  bool moved = false;
  for (int attempt = 0; ok && !moved && attempt < kAttempts; ++attempt) {
    if (attempt > 0) Sleep(kRetryMs);
    moved = MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!moved && !Transient(GetLastError())) break;
  }
  if (!moved) DeleteFileW(temp);
  return moved;
}

// When the report file cannot be read or replaced, the new report goes into
// a file of its own beside it and the old one stays as it is; path then
// names the new file.
bool SaveBeside(const wchar_t* folder, std::string_view report, wchar_t* path) {
  wchar_t name[MAX_PATH] = {};
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const int length = wsprintfW(name, L"%ls\\bugreport-%lu-%lu.txt", folder, GetCurrentProcessId(),
                                 static_cast<unsigned long>(GetTickCount()) + attempt);
    if (length <= 0 || length >= MAX_PATH) return false;
    THandle file(CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    const TFilePlan plan = PlanAppend({}, report);
    if (!WriteAll(file.get(), report.data(), plan.reportBytes) || !FlushFileBuffers(file.get())) return false;
    std::wmemcpy(path, name, static_cast<std::size_t>(length) + 1);
    return true;
  }
  return false;
}

}  // namespace

bool ReportFilePath(wchar_t* path) {
  path[0] = L'\0';
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) {
      path[0] = L'\0';
      return false;
    }
  }
  return Append(path, L"\\Tavi\\bugreport.txt");
}

bool SaveReport(std::string_view report, wchar_t* path) {
  if (!ReportFilePath(path)) return false;
  wchar_t folder[MAX_PATH] = {};
  std::wmemcpy(folder, path, std::wcslen(path) + 1);
  *std::wcsrchr(folder, L'\\') = L'\0';
  CreateDirectoryW(folder, nullptr);  // it may well exist; the write tells

  THandle lock(CreateMutexW(nullptr, FALSE, kLockName));
  if (!lock.valid()) return false;
  const DWORD waited = WaitForSingleObject(lock.get(), kLockWaitMs);
  // An abandoned lock is ours now: its owner died, the file is whole.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
  TPages old(kReportFileCap);
  bool saved = false;
  if (old.get()) {
    std::size_t oldBytes = 0;
    // Reports that cannot be read whole are never dropped by a replace.
    if (ReadOld(path, old.get(), kReportFileCap, oldBytes) != TOld::Unreadable) {
      const std::string_view existing(old.get(), oldBytes);
      const TFilePlan plan = PlanAppend(existing, report);
      saved = ReplaceFile(folder, path, existing.substr(plan.keepFrom), plan.newline,
                          report.substr(0, plan.reportBytes));
    }
    if (!saved) saved = SaveBeside(folder, report, path);
  }
  ReleaseMutex(lock.get());
  return saved;
}

}  // namespace tavi::crash
