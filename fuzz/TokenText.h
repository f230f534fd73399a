// The fuzz targets' texts: each input byte picks a token of the target's
// list, so that the fuzzer reaches tags, sections and line breaks far sooner
// than from raw code units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavi::fuzz {

template <std::size_t N>
std::u16string TokenText(const std::u16string_view (&tokens)[N], const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i < size; ++i) text += tokens[data[i] % N];
  return text;
}

}  // namespace tavi::fuzz
