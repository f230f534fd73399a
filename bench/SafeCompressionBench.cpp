// Throughput of tavi --safe's compression and entity step on the generated
// 10 MB page of real pages, beside a memcpy of the page's UTF-16 text in the
// same run: each figure is also given as a multiple of the memcpy's time
// ("x_memcpy"), since machines differ by a factor of two. The literal
// ConvertSpecialChars runs beside them for comparison. Build with the bench
// preset; run build/bench/bench/safe_compression_bench.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "bench/BenchDocument.h"
#include "html/HTMTools.h"
#include "html/SafeCompression.h"
#include "html/SafeEntities.h"

namespace {

const std::u16string& Page() {
  static const std::u16string page = tavi::bench::RealPages(10 * 1000 * 1000);
  return page;
}

// Seconds of one memcpy of the page, measured first in the run.
double gMemcpySeconds = 0;

using Clock = std::chrono::steady_clock;

// Runs work once per iteration with set-up outside the timing, and reports
// MB/s of the page's UTF-8 size and the multiple of the memcpy's time.
template <typename Setup, typename Work>
void Measure(benchmark::State& state, Setup setup, Work work) {
  double seconds = 0;
  for (auto _ : state) {
    setup();
    const auto start = Clock::now();
    work();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(tavi::bench::Utf8Size(Page())) * state.iterations());
  if (gMemcpySeconds > 0) {
    state.counters["x_memcpy"] = seconds / static_cast<double>(state.iterations()) / gMemcpySeconds;
  }
}

void BM_Memcpy(benchmark::State& state) {
  const std::u16string& page = Page();
  std::u16string copy(page.size(), u'\0');
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::memcpy(copy.data(), page.data(), page.size() * sizeof(char16_t));
    benchmark::ClobberMemory();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  gMemcpySeconds = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(tavi::bench::Utf8Size(page)) * state.iterations());
}

void BM_CompressSafely(benchmark::State& state) {
  std::u16string text;
  Measure(
      state, [&] { text = Page(); },
      [&] { benchmark::DoNotOptimize(tavi::CompressSafely(text)); });
}

void BM_ConvertSpecialCharsOutsideScripts(benchmark::State& state) {
  tavi::TCharCodeSet markup;
  markup.set('&').set('<').set('>');
  Measure(
      state, [] {},
      [&] {
        std::int32_t count = 0;
        benchmark::DoNotOptimize(tavi::ConvertSpecialCharsOutsideScripts(count, Page(), false, markup));
      });
}

void BM_ConvertSpecialChars(benchmark::State& state) {
  tavi::TCharCodeSet markup;
  markup.set('&').set('<').set('>');
  Measure(
      state, [] {},
      [&] {
        std::int32_t count = 0;
        benchmark::DoNotOptimize(tavi::ConvertSpecialChars(count, Page(), false, markup));
      });
}

}  // namespace

BENCHMARK(BM_Memcpy)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_CompressSafely)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ConvertSpecialCharsOutsideScripts)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ConvertSpecialChars)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

BENCHMARK_MAIN();
