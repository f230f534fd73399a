/*
 * On Linux with MADV_HUGEPAGE, gives madvise hints for the huge-page-aligned interior of a large
 * buffer and later returns its unused tail. Elsewhere both functions do nothing, and
 * AdviseHugePages reports false.
 */
#include "cpu/FreshPages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tavi::cpu {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
namespace {
constexpr std::uintptr_t kHuge = 2u << 20;
}  // namespace

bool AdviseHugePages(void* data, std::size_t size) {
  if (size < kHugePageThreshold) return false;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounds the start up and the end down to 2 MB. Example: a 5 MB buffer at 1 MB gives first = 2
  // MB and last = 6 MB, so 4 MB is advised.
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  // False when no whole huge page lies inside the buffer or when madvise fails.
  return last > first && ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0;
}

void ReleaseSpareHugePages(void* data, std::size_t used, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounded up to a normal page, so the page holding the last used byte is kept.
  const std::uintptr_t spare = (begin + used + page - 1) & ~(page - 1);
  // The same rounded-down end as in AdviseHugePages, so only the advised range is released;
  // released pages read back as zeros.
  const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last > spare) ::madvise(reinterpret_cast<void*>(spare), last - spare, MADV_DONTNEED);
}
#else
bool AdviseHugePages(void*, std::size_t) { return false; }
void ReleaseSpareHugePages(void*, std::size_t, std::size_t) {}
#endif

}  // namespace tavi::cpu
