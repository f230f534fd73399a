// Big buffers and the machine's pages. A buffer of many megabytes written for
// the first time takes a page fault for every 4 KB; on Linux it can ask for
// huge pages (2 MB) instead, which cost a fault for every 2 MB. Only a hint:
// where it is refused, or on other systems, nothing changes.
//
//   std::u16string text;
//   text.reserve(n);
//   const bool huge = cpu::AdviseHugePages(text.data(), text.capacity() * 2);
//   ... write text ...
//   if (huge) cpu::ReleaseSpareHugePages(text.data(), used, text.capacity() * 2);
#pragma once

#include <cstddef>

namespace tavi::cpu {

// Buffers at least this large ask for huge pages.
inline constexpr std::size_t kHugePageThreshold = 4u << 20;

// Advises huge pages for the 2 MB aligned interior of data[0, size), which
// must not have been written yet. Returns whether the advice was given.
bool AdviseHugePages(void* data, std::size_t size);

// A buffer advised by AdviseHugePages(data, size) is used only up to used:
// the pages past it in its last huge page would stay resident all the same,
// so they are given back. Nothing may be kept there: it is spare capacity,
// and a page given back reads as zeros if ever used.
void ReleaseSpareHugePages(void* data, std::size_t used, std::size_t size);

}  // namespace tavi::cpu
