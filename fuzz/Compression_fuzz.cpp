// The compression run on arbitrary text: it never crashes, never makes the
// text longer, and agrees with the step-by-step model of the tests in the
// text and in every call it makes to the window; the run for a sink that
// wants no progress (in place, without bookkeeping) gives the same text.
//
// Each input byte picks a token, so that the fuzzer reaches section tags,
// tag gaps and line breaks far sooner than from raw code units.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz/TokenText.h"
#include "dialog/Compression.h"
#include "tests/dialog/CompressionModel.h"
#include "tests/dialog/FakeView.h"
#include "dialog/TaviMainPluginUnit.h"

namespace {

constexpr std::u16string_view kTokens[] = {
    u" ",        u"  ",        u"\r",     u"\n",      u"\r\n",      u"\t",    u"=",        u"<",
    u">",        u"a",         u"A",      u"x",       std::u16string_view(u"\0", 1), u"\u00e4", u"<script", u"<SCRIPT",
    u"</script>", u"</SCRIPT>", u"<Script>", u"</script >", u"<pre",   u"<PRE>", u"</pre>",   u"</Pre>",
    u"<a href>", u"> <",       u"> <a",   u"<p>",     u"</p>",      u"<preview>", u"\xD800", u"\u00a0",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The model is quadratic; a few hundred tokens reach every rule.
  size = std::min<std::size_t>(size, 400);
  const std::u16string source = tavi::fuzz::TokenText(kTokens, data, size);

  std::u16string fast = source;
  tavi::FakeView fastView;
  tavi::TDialogCompression(fastView).DoCompress(fast);

  std::u16string slow = source;
  tavi::FakeView slowView;
  tavi::model::TCompressionModel(slowView).DoCompress(slow);

  std::u16string quiet = source;
  struct : tavi::ICompressionSink {
  } silent;
  const tavi::TCompressionStatus status = tavi::TCompressionRun(silent).DoCompress(quiet);

  if (fast.size() > source.size()) std::abort();
  if (fast != slow) std::abort();
  if (fastView.calls != slowView.calls) std::abort();
  if (quiet != fast) std::abort();
  if ((status == tavi::TCompressionStatus::Changed) != (quiet != source)) std::abort();
  return 0;
}
