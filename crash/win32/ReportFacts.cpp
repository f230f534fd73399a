/*
 * Builds a crash report in fixed memory without touching the heap. WalkRequestStack runs first,
 * while the faulting thread is held: it gathers the loaded modules' address ranges and walks the
 * stack into memory.frames. BuildReport runs later. It reuses those ranges, adds each module's
 * path and version, the time, the system version, the exception details and the registers, then
 * formats memory.text and memory.summary. TArena hands out string views into memory.arena, so the
 * facts stay valid only while that memory is unchanged. Both the module gathering and the stack
 * walk run under RunGuarded, so a fault keeps what was already found.
 */
#include "crash/win32/ReportFacts.h"

#include <psapi.h>

#include <cstring>
#include <cwchar>

#include "crash/win32/StackWalk.h"

namespace tavi::crash {
namespace {

// A bump allocator over the caller's kArenaBytes buffer: views are handed out in order and never
// freed, and a new TArena starts again at zero.
class TArena {
 public:
  explicit TArena(char* data) : data_(data) {}
  // Copies text in; an empty view when the arena is full.
  std::string_view Keep(std::string_view text) {
    // All or nothing: with 6 bytes left, a 10-byte text yields an empty view, but a later 4-byte
    // text is still kept.
    if (used_ + text.size() > kArenaBytes) return {};
    std::memcpy(data_ + used_, text.data(), text.size());
    const std::string_view kept(data_ + used_, text.size());
    used_ += text.size();
    return kept;
  }
  std::string_view KeepWide(const wchar_t* text) {
    const int room = static_cast<int>(kArenaBytes - used_);
    // When the UTF-8 form does not fit in room, WideCharToMultiByte returns 0, so a path that does
    // not fit becomes an empty view and uses no space.
    const int bytes = room > 0 ? WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(std::wcslen(text)),
                                                     data_ + used_, room, nullptr, nullptr)
                               : 0;
    const std::string_view kept(data_ + used_, bytes > 0 ? static_cast<std::size_t>(bytes) : 0);
    used_ += kept.size();
    return kept;
  }

 private:
  char* data_;
  std::size_t used_ = 0;
};

// The file version of a loaded module from its version resource, read in
// place (no version.dll, no allocation).
std::string_view ModuleVersion(HMODULE module, TArena& arena) {
  // Looks up version resource id 1 of type 16 directly in the module's mapped image.
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));  // RT_VERSION
  if (!resource) return {};
  HGLOBAL loaded = LoadResource(module, resource);
  const auto* data = static_cast<const BYTE*>(loaded ? LockResource(loaded) : nullptr);
  const DWORD size = SizeofResource(module, resource);
  if (!data) return {};
  // Scans in 4-byte steps for the fixed-info signature instead of parsing the resource's headers.
  // The memcpy avoids unaligned reads.
  for (DWORD at = 0; at + sizeof(VS_FIXEDFILEINFO) <= size; at += 4) {
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, data + at, sizeof info);
    if (info.dwSignature != 0xFEEF04BD) continue;
    char text[64];
    TTextBuffer out(text, sizeof text);
    out.AppendDecimal(std::uint64_t{HIWORD(info.dwFileVersionMS)});
    out.Append(".");
    out.AppendDecimal(std::uint64_t{LOWORD(info.dwFileVersionMS)});
    out.Append(".");
    out.AppendDecimal(std::uint64_t{HIWORD(info.dwFileVersionLS)});
    out.Append(".");
    out.AppendDecimal(std::uint64_t{LOWORD(info.dwFileVersionLS)});
    return arena.Keep(out.View());
  }
  return {};
}

// Paths and versions of the modules whose ranges were gathered, each
// counted as soon as it is whole: a module that another thread unloads
// meanwhile cuts the list (RunGuarded) instead of the process.
struct TModuleWork {
  const TModuleRange* ranges;
  std::size_t rangeCount;
  TModuleInfo* modules;
  TArena* arena;
  // Written after each entry is complete, so after a fault BuildReport spans only whole entries.
  volatile std::size_t count;
};

void GatherModules(void* parameter) {
  auto& work = *static_cast<TModuleWork*>(parameter);
  for (std::size_t i = 0; i < work.rangeCount; ++i) {
    const auto handle = reinterpret_cast<HMODULE>(work.ranges[i].base);
    // Zeroed, so a failed lookup leaves an empty path.
    wchar_t path[MAX_PATH] = {};
    // Through the process's memory, not the loader's lists: no lock.
    K32GetModuleFileNameExW(GetCurrentProcess(), handle, path, MAX_PATH);
    TModuleInfo& info = work.modules[i];
    info.path = work.arena->KeepWide(path);
    const std::size_t slash = info.path.rfind('\\');
    // The name is the tail of the same arena bytes; for example, "C:\x\a.dll" gives "a.dll", and a
    // path without a backslash is its own name.
    info.name = slash == std::string_view::npos ? info.path : info.path.substr(slash + 1);
    info.base = work.ranges[i].base;
    info.size = work.ranges[i].size;
    info.version = ModuleVersion(handle, *work.arena);
    work.count = i + 1;
  }
}

void LocalTime(TTextBuffer& out) {
  SYSTEMTIME local = {};
  SYSTEMTIME utc = {};
  GetLocalTime(&local);
  GetSystemTime(&utc);
  FILETIME localFile = {};
  FILETIME utcFile = {};
  SystemTimeToFileTime(&local, &localFile);
  SystemTimeToFileTime(&utc, &utcFile);
  // A FILETIME counts 100-nanosecond ticks. The difference between local time and UTC in ticks
  // gives the zone offset.
  const auto ticks = [](FILETIME t) {
    return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  const std::int64_t minutes = OffsetMinutes(ticks(localFile) - ticks(utcFile));
  const auto two = [&](unsigned value) {
    // Always two digits; for example, 7 becomes "07".
    const char digits[2] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
    out.Append(std::string_view(digits, 2));
  };
  out.AppendDecimal(std::uint64_t{local.wYear});
  out.Append("-");
  two(local.wMonth);
  out.Append("-");
  two(local.wDay);
  out.Append("T");
  two(local.wHour);
  out.Append(":");
  two(local.wMinute);
  out.Append(":");
  two(local.wSecond);
  AppendUtcOffset(out, minutes);
}

void SystemVersions(TArena& arena, TReportFacts& facts) {
  // RtlGetVersion reports the real version, which compatibility shims on GetVersionEx can hide. A
  // result of 0 means success.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  using WineVersionFn = const char*(CDECL*)();
  auto getVersion = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  char text[64];
  TTextBuffer out(text, sizeof text);
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (getVersion && getVersion(&version) == 0) {
    out.AppendDecimal(std::uint64_t{version.dwMajorVersion});
    out.Append(".");
    out.AppendDecimal(std::uint64_t{version.dwMinorVersion});
    out.Append(".");
    out.AppendDecimal(std::uint64_t{version.dwBuildNumber});
  } else {
    out.Append("unbekannt");
  }
  facts.windowsVersion = arena.Keep(out.View());
  // This export exists only under Wine, so on Windows wineVersion stays empty.
  auto wine = reinterpret_cast<WineVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  if (wine) {
    const char* name = wine();
    // Reads at most 64 characters of the returned name.
    if (name) facts.wineVersion = arena.Keep(std::string_view(name, strnlen(name, 64)));
  }
}

void CopyRegisters(const CONTEXT& c, std::uint64_t* r) {
  // Fixed register order; memcpy copies exactly these values into memory.registers.
  const std::uint64_t values[kRegisterCount] = {c.Rax, c.Rbx, c.Rcx, c.Rdx, c.Rsi, c.Rdi, c.Rbp, c.Rsp, c.R8,
                                                c.R9,  c.R10, c.R11, c.R12, c.R13, c.R14, c.R15, c.Rip};
  std::memcpy(r, values, sizeof values);
}

}  // namespace

// Builds the report of one request into memory->text; the facts point into memory.
void BuildReport(const TRequest& request, TReportMemory& memory, const char* reason) {
  // Restarts the arena, overwriting any strings from an earlier build.
  TArena arena(memory.arena);
  TReportFacts facts;
  facts.kind = request.kind;
  char time[64];
  TTextBuffer timeText(time, sizeof time);
  LocalTime(timeText);
  facts.time = arena.Keep(timeText.View());
  // Reuses the ranges from WalkRequestStack, so the module list matches the frames. It gathers
  // anew only when none are there.
  if (memory.rangeCount == 0) memory.rangeCount = GatherModuleRanges(memory.ranges, kMaxModules);
  TModuleWork modules{memory.ranges, memory.rangeCount, memory.modules, &arena, 0};
  RunGuarded(GatherModules, &modules);
  // Only entries that were finished before a possible fault.
  facts.modules = std::span<const TModuleInfo>(memory.modules, modules.count);
  facts.libraryBase = g.imageBase;
  for (const TModuleInfo& module : facts.modules) {
    if (module.base == g.imageBase) {
      facts.libraryPath = module.path;
      facts.libraryVersion = module.version;
    }
    // The executable's module handle is its base address.
    if (module.base == reinterpret_cast<std::uint64_t>(GetModuleHandleW(nullptr))) {
      facts.hostPath = module.path;
      facts.hostVersion = module.version;
    }
  }
  SystemVersions(arena, facts);
  facts.code = request.record.ExceptionCode;
  facts.address = reinterpret_cast<std::uint64_t>(request.record.ExceptionAddress);
  facts.cppException = request.cpp;
  facts.cppWhat = request.what;
  facts.barrier = request.barrier;
  // For an access violation or in-page error, ExceptionInformation[0] is the kind of access (0
  // read, 1 write, 8 execute) and [1] is the address.
  if ((facts.code == EXCEPTION_ACCESS_VIOLATION || facts.code == EXCEPTION_IN_PAGE_ERROR) &&
      request.record.NumberParameters >= 2 && !request.cpp) {
    facts.hasAccess = true;
    facts.accessKind = request.record.ExceptionInformation[0];
    facts.accessAddress = request.record.ExceptionInformation[1];
  }
  facts.threadId = request.threadId;
  facts.hostThread = request.hostThread;
  // Registers are taken only for a structured exception that is not a C++ one; otherwise
  // facts.registers keeps its default.
  if (request.kind == TReportKind::Exception && !request.cpp) {
    CopyRegisters(request.context, memory.registers);
    facts.registers = memory.registers;
  }
  facts.stack = std::span<const std::uint64_t>(memory.frames, memory.frameCount);
  facts.stackCut = memory.walkCut;
  facts.freezeMs = g.freezeMs;
  if (reason) facts.reason = reason;
  facts.lastAction = g.lastAction;
  facts.textLength = g.textLength;

  // The minus one keeps room for the terminating zero written below. DropPartialLine removes a
  // line cut off by truncation.
  TTextBuffer text(memory.text, sizeof memory.text - 1);
  AppendReport(text, facts);
  text.DropPartialLine();
  TTextBuffer summary(memory.summary, sizeof memory.summary - 1);
  AppendSummary(summary, facts);
  memory.summary[summary.Size()] = '\0';
  memory.text[text.Size()] = '\0';
}

namespace {

struct TWalkWork {
  const TRequest* request;
  TReportMemory* memory;
  bool whole;
};

void Walk(void* parameter) {
  auto& work = *static_cast<TWalkWork*>(parameter);
  TReportMemory& memory = *work.memory;
  // whole is false when the walk stopped with the frame pointer outside the thread's stack.
  work.whole = WalkStack(work.request->context, work.request->stack,
            std::span<const TModuleRange>(memory.ranges, memory.rangeCount), memory.frames, memory.frameCount);
}

}  // namespace

void WalkRequestStack(const TRequest& request, TReportMemory& memory) {
  // Reset first, so a fault before WalkStack writes anything leaves zero frames.
  memory.frameCount = 0;
  memory.rangeCount = GatherModuleRanges(memory.ranges, kMaxModules);
  TWalkWork work{&request, &memory, false};
  // The walk counts as cut when RunGuarded reports a fault or the walk did not finish whole.
  memory.walkCut = !RunGuarded(Walk, &work) || !work.whole;
}

// Bounded by the buffer's size, even if the terminating zero is missing.
std::size_t TextLength(const TReportMemory& memory) { return strnlen(memory.text, sizeof memory.text); }

}  // namespace tavi::crash
