// Throughput of tavi's codecs (UTF-8 in and out), of its decoding of
// character references and of its unified diff on the generated pages of bench/BenchDocument.h, each beside a
// memcpy of the same bytes in the same run (x_memcpy: how many memcpys of
// the input one run takes). Build with the bench preset; run
// build/bench/bench/decode_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>

#include "BenchDocument.h"
#include "cli/TextCodec.h"
#include "cli/UnifiedDiff.h"
#include "dialog/Compression.h"
#include "html/CharacterReferences.h"
#include "html/HTMTools.h"

namespace tavi {
namespace {

constexpr std::size_t kMB = 1000 * 1000;

// Hears nothing and asks for nothing, as tavi's run does.
struct QuietSink final : ICompressionSink {};

// The best of five memcpys of size bytes, in seconds.
double MemcpySeconds(std::size_t size) {
  std::string from(size, 'x'), to(size, 'y');
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

std::u16string Entities(const std::u16string& text) {
  TCharCodeSet markup;
  markup.set('&').set('<').set('>');
  std::int32_t count = 0;
  return ConvertSpecialChars(count, text, false, markup);
}

void Report(benchmark::State& state, std::size_t bytes, double seconds) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["x_memcpy"] = seconds / static_cast<double>(state.iterations()) / MemcpySeconds(bytes);
}

// The page's UTF-8 decoded into the text the engine works on, as tavi reads
// a file (fresh memory each time, as in a new process), counted in its bytes.
void BM_DecodeUtf8(benchmark::State& state) {
  const std::string bytes = cli::Encode(bench::RealPages(static_cast<std::size_t>(state.range(0))),
                                        cli::TEncoding::Utf8, false);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const cli::TDecoded decoded = cli::Decode(bytes, std::nullopt);
    benchmark::DoNotOptimize(decoded.text.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Report(state, bytes.size(), seconds);
}
// Also a page that stays in the cache: the codec's own speed, apart from the memory's.
BENCHMARK(BM_DecodeUtf8)->Arg(10 * kMB)->Arg(kMB / 5)->Unit(benchmark::kMillisecond);

// The text encoded back to UTF-8 in its own buffer (the copy it works on
// made before the clock starts), as tavi writes it;
// plain or, with entities, converted a step at a time as tavi -e does.
// Counted in the text's UTF-16 bytes.
void BM_EncodeUtf8(benchmark::State& state) {
  const std::u16string page = bench::RealPages(static_cast<std::size_t>(state.range(0)));
  TCharCodeSet markup;
  markup.set('&').set('<').set('>');
  std::u16string converted;
  const cli::TStepConversion entities = [&](std::u16string_view step) -> std::u16string_view {
    std::int32_t count = 0;
    converted = ConvertSpecialChars(count, step, false, markup);
    return converted;
  };
  double seconds = 0;
  for (auto _ : state) {
    std::u16string text = page;
    const auto start = std::chrono::steady_clock::now();
    const cli::TEncodedText encoded = cli::EncodeInPlace(std::move(text), cli::TEncoding::Utf8, false,
                                                         state.range(1) ? entities : cli::TStepConversion());
    benchmark::DoNotOptimize(encoded.bytes().data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Report(state, page.size() * sizeof(char16_t), seconds);
}
BENCHMARK(BM_EncodeUtf8)->ArgNames({"utf8_bytes", "entities"})->Args({10 * kMB, 0})->Args({10 * kMB, 1})
    ->Args({kMB / 5, 0})->Args({kMB / 5, 1})->Unit(benchmark::kMillisecond);

// -d on a page that -e converted: every umlaut and euro sign a reference.
void BM_DecodeReferences(benchmark::State& state) {
  const std::u16string text = Entities(bench::RealPages(static_cast<std::size_t>(state.range(0))));
  std::int32_t count = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::u16string plain = DecodeReferences(count, text, [](char32_t) { return true; });
    benchmark::DoNotOptimize(plain.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Report(state, text.size() * sizeof(char16_t), seconds);
  state.counters["decoded"] = count;
}
BENCHMARK(BM_DecodeReferences)->Arg(10 * kMB)->Unit(benchmark::kMillisecond);

// --diff of a page against what -e (many changed lines) or -c (every line
// put together) makes of it, in UTF-8 as tavi shows it.
void BM_UnifiedDiff(benchmark::State& state) {
  const std::u16string page = bench::RealPages(static_cast<std::size_t>(state.range(0)));
  std::u16string after = page;
  if (state.range(1) == 0) {
    after = Entities(page);
  } else {
    QuietSink quiet;
    TCompressionRun(quiet).DoCompress(after);
  }
  const std::string a = cli::Encode(page, cli::TEncoding::Utf8, false);
  const std::string b = cli::Encode(after, cli::TEncoding::Utf8, false);
  std::size_t size = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string diff = cli::UnifiedDiff(a, b, "a/page.html", "b/page.html");
    benchmark::DoNotOptimize(diff.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size = diff.size();
  }
  Report(state, a.size() + b.size(), seconds);
  state.counters["diff_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_UnifiedDiff)->ArgNames({"utf8_bytes", "compressed"})->Args({10 * kMB, 0})->Args({10 * kMB, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavi

BENCHMARK_MAIN();
