// DecodeReferences on arbitrary UTF-16, for every output encoding the first
// byte picks: the result is never longer than the source, the count never
// more than its "&"; decoding makes no markup ("<", ">", quotes and "&" are
// never more than before) and a second decoding finds nothing more.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "html/CharacterReferences.h"

namespace {

bool Check(bool ok) {
  if (!ok) std::abort();
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int kind = data[0] % 3;
  tavi::TCanHold canHold = [kind](char32_t c) {
    return kind == 0 || (kind == 1 && c <= 0xFF) || (kind == 2 && c <= 0xFFFF);
  };
  std::u16string source;
  for (std::size_t i = 1; i + 1 < size; i += 2) source.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));

  std::int32_t count = -1;
  const std::u16string once = tavi::DecodeReferences(count, source, canHold);
  Check(once.size() <= source.size());
  Check(count >= 0 && count <= std::count(source.begin(), source.end(), u'&'));
  for (char16_t markup : {u'<', u'>', u'"', u'\'', u'&'}) {
    Check(std::count(once.begin(), once.end(), markup) <= std::count(source.begin(), source.end(), markup));
  }
  std::int32_t again = -1;
  Check(tavi::DecodeReferences(again, once, canHold) == once && again == 0);
  return 0;
}
