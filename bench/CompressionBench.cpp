// Throughput of the compression run and ConvertSpecialChars on generated
// "real pages", in MB/s of the document saved as UTF-8, and the peak memory
// of one run as a multiple of the document's UTF-16 size. Every engine figure
// is also given as x_memcpy: its time over that of a memcpy of the same
// document's UTF-16 text into a buffer already mapped, measured in the same
// run (machines differ, that ratio much less); x_memcpy_paired is the same
// against a memcpy timed beside each run. The step-by-step model runs
// on the smaller documents beside the engine, with the ratio of their times.
// Times are processor times of the benchmark thread.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "bench/BenchDocument.h"
#include "dialog/Compression.h"
#include "tests/dialog/CompressionModel.h"
#include "cpu/CpuFeatures.h"
#include "dialog/MainView.h"
#include "dialog/TaviMainPluginUnit.h"
#include "html/HTMTools.h"

// --- Counting allocator -------------------------------------------------------------
//
// Every allocation carries its size in a header, so the bytes alive and their
// peak are known exactly. The program is single-threaded.

namespace {
constexpr std::size_t kHeader = 16;
std::size_t gLive = 0;
std::size_t gPeak = 0;

void* Allocate(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  gLive += size;
  gPeak = std::max(gPeak, gLive);
  return static_cast<char*>(block) + kHeader;
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  char* block = static_cast<char*>(p) - kHeader;
  gLive -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

// Starts a peak measurement; returns the bytes alive now.
std::size_t StartPeak() {
  gPeak = gLive;
  return gLive;
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace tavi {
namespace {

// A window whose calls cost nothing but a count.
class NullView : public IMainView {
 public:
  long progress = 0;
  long processed = 0;
  void SetToolBarEnabled(bool) override {}
  void SetButtonEnabled(TToolButton, bool) override {}
  void SetLabelCaption(TLabel, std::u16string_view) override {}
  void SetLabelVisible(TLabel, bool) override {}
  void SetProgress(int) override { ++progress; }
  void SetWaitCursor(bool) override {}
  void ShowMessage(TMessageKind, std::u16string_view) override {}
  void ProcessMessages() override { ++processed; }
  void Close() override {}
};

// The dialog's reports (every progress position and message point), each
// costing nothing but a count; or, quiet, none of them, as tavi runs it.
class CountingSink final : public ICompressionSink {
 public:
  explicit CountingSink(bool dialog = true) : dialog_(dialog) {}
  long progress = 0;
  long processed = 0;
  bool WantsProgress() const override { return dialog_; }
  bool WantsMessagePoints() const override { return dialog_; }
  void Progress(int) override { ++progress; }
  void MessagePoint() override { ++processed; }

 private:
  bool dialog_;
};

const std::u16string& Pages(std::size_t utf8Bytes) {
  static std::map<std::size_t, std::u16string> documents;
  auto it = documents.find(utf8Bytes);
  if (it == documents.end()) it = documents.emplace(utf8Bytes, bench::RealPages(utf8Bytes)).first;
  return it->second;
}

// The same pages with their section tags in capitals, which the run must
// bring to lower case in a copy of the text.
const std::u16string& CapitalPages(std::size_t utf8Bytes) {
  static std::map<std::size_t, std::u16string> documents;
  auto it = documents.find(utf8Bytes);
  if (it == documents.end()) {
    std::u16string text = Pages(utf8Bytes);
    for (const std::u16string_view tag : {u"<script", u"</script", u"<pre", u"</pre"}) {
      for (std::size_t p = text.find(tag); p != std::u16string::npos; p = text.find(tag, p + 1)) {
        for (std::size_t i = p; i < p + tag.size(); ++i)
          if (text[i] >= u'a' && text[i] <= u'z') text[i] = static_cast<char16_t>(text[i] - (u'a' - u'A'));
      }
    }
    it = documents.emplace(utf8Bytes, std::move(text)).first;
  }
  return it->second;
}

constexpr std::size_t kKB = 1000;
constexpr std::size_t kMB = 1000 * 1000;

// This thread's processor time in seconds: on a shared machine it measures
// the work, where the wall clock also counts the other processes' turns.
double CpuSeconds() {
  timespec now = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double MaxRssMB() {
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The reference: the median processor time of a memcpy of the document's
// UTF-16 text into a buffer that is already mapped, taken once per document.
double MemcpySeconds(const std::u16string& document) {
  static std::map<const std::u16string*, double> seconds;
  auto it = seconds.find(&document);
  if (it != seconds.end()) return it->second;
  std::vector<char16_t> target(document.size());
  std::vector<double> times;
  for (int i = 0; i < 31; ++i) {
    const double start = CpuSeconds();
    std::memcpy(target.data(), document.data(), document.size() * sizeof(char16_t));
    benchmark::DoNotOptimize(target.data());
    times.push_back(CpuSeconds() - start);
  }
  std::sort(times.begin(), times.end());
  return seconds[&document] = times[times.size() / 2];
}

// A second reference, x_memcpy_paired: the same memcpy timed beside every
// run, so that the ratio compares times taken moments apart (this
// machine's speed drifts by a fifth and more from one minute to the next,
// which a reference taken once per program does not follow). It is slower
// than the first, whose copies follow one another with the caches to
// themselves, so its ratios are lower: the targets are set against the
// first.
class PairedMemcpy {
 public:
  explicit PairedMemcpy(const std::u16string& document) : document_(document), target_(document.size()) {
    Copy();  // maps the target
  }
  // Times one more copy; call it once per run of the engine. The copy is
  // made twice and the second timed, as the first reference repeats it.
  void Time() {
    Copy();
    seconds_ += Copy();
  }
  // The engine's time over the copies', for as many runs as copies.
  double Ratio(double engineSeconds) const { return seconds_ > 0 ? engineSeconds / seconds_ : 0; }

 private:
  double Copy() {
    const double start = CpuSeconds();
    std::memcpy(target_.data(), document_.data(), document_.size() * sizeof(char16_t));
    benchmark::DoNotOptimize(target_.data());
    return CpuSeconds() - start;
  }

  const std::u16string& document_;
  std::vector<char16_t> target_;
  double seconds_ = 0;
};

// With a warm heap the large buffers come back from the allocator already
// mapped, so the run pays no page faults: the engine's own cost. Without it
// every run maps fresh pages for its output, as a first run in the editor does.
class WarmHeap {
 public:
  explicit WarmHeap(bool warm) : warm_(warm) {
    if (warm_) {
      mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
      mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    }
  }
  ~WarmHeap() {
    if (warm_) {
      mallopt(M_MMAP_THRESHOLD, 128 * 1024);
      mallopt(M_TRIM_THRESHOLD, 128 * 1024);
      malloc_trim(0);
    }
  }

 private:
  bool warm_;
};

// The memcpy itself, into a mapped buffer (warm) and into fresh pages from
// the system, whose first touches are what a run on fresh pages pays extra.
void BM_Memcpy(benchmark::State& state) {
  const std::u16string& document = Pages(static_cast<std::size_t>(state.range(0)));
  const std::size_t bytes = document.size() * sizeof(char16_t);
  const bool warm = state.range(1) != 0;
  std::vector<char16_t> target(warm ? document.size() : 0);
  for (auto _ : state) {
    if (warm) {
      std::memcpy(target.data(), document.data(), bytes);
      benchmark::DoNotOptimize(target.data());
    } else {
      void* fresh = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (fresh == MAP_FAILED) state.SkipWithError("no memory");
      std::memcpy(fresh, document.data(), bytes);
      benchmark::DoNotOptimize(fresh);
      munmap(fresh, bytes);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bench::Utf8Size(document)) * state.iterations());
  state.counters["utf16_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_Memcpy)->ArgNames({"utf8_bytes", "warm"})->Args({10 * kMB, 1})->Args({10 * kMB, 0})->Unit(
    benchmark::kMillisecond);

// dialog 1: the run as the dialog has it, with every progress position and
// message point; dialog 0: a sink that wants neither (tavi), in place.
void BM_Compress(benchmark::State& state) {
  const WarmHeap heap(state.range(1) != 0);
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::u16string& document = state.range(2) != 0 ? CapitalPages(size) : Pages(size);
  const std::size_t utf16Bytes = document.size() * sizeof(char16_t);
  PairedMemcpy reference(document);
  CountingSink sink(state.range(3) != 0);
  std::size_t peakExtra = 0;
  std::size_t result = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reference.Time();
    std::u16string text = document;
    const std::size_t base = StartPeak();
    state.ResumeTiming();

    const double start = CpuSeconds();
    TCompressionRun run(sink);
    run.DoCompress(text);
    seconds += CpuSeconds() - start;

    state.PauseTiming();
    peakExtra = std::max(peakExtra, gPeak - base);
    result = text.size();
    benchmark::DoNotOptimize(text.data());
    text = std::u16string();
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bench::Utf8Size(document)) * state.iterations());
  // The caller's text plus everything the run allocated at its peak.
  state.counters["peak_x_utf16"] = static_cast<double>(utf16Bytes + peakExtra) / static_cast<double>(utf16Bytes);
  state.counters["kept_%"] = 100.0 * static_cast<double>(result) / static_cast<double>(document.size());
  state.counters["progress_calls"] = static_cast<double>(sink.progress) / iterations;
  state.counters["process_calls"] = static_cast<double>(sink.processed) / iterations;
  state.counters["x_memcpy"] = seconds / static_cast<double>(state.iterations()) / MemcpySeconds(document);
  state.counters["x_memcpy_paired"] = reference.Ratio(seconds);
  state.counters["maxrss_MB"] = MaxRssMB();
}
BENCHMARK(BM_Compress)
    ->ArgNames({"utf8_bytes", "warm_heap", "capital_tags", "dialog"})
    ->Args({10 * kMB, 1, 0, 0})
    ->Args({10 * kMB, 0, 0, 0})
    ->Args({10 * kMB, 1, 1, 0})
    ->Args({10 * kMB, 1, 0, 1})
    ->Args({10 * kMB, 0, 0, 1})
    ->Args({10 * kMB, 1, 1, 1})
    ->Args({1 * kMB, 1, 0, 1})
    ->Args({100 * kKB, 1, 0, 1})
    ->Unit(benchmark::kMillisecond);

// The run as the dialog makes it, through its sink (TDialogCompression) into
// a window whose calls cost nothing but a count: BM_Compress's dialog:1 plus
// the adapter's forwarding of every report. Warm heap.
void BM_CompressThroughTheDialog(benchmark::State& state) {
  const WarmHeap heap(true);
  const std::u16string& document = Pages(static_cast<std::size_t>(state.range(0)));
  PairedMemcpy reference(document);
  NullView view;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reference.Time();
    std::u16string text = document;
    state.ResumeTiming();
    const double start = CpuSeconds();
    TDialogCompression(view).DoCompress(text);
    seconds += CpuSeconds() - start;
    state.PauseTiming();
    benchmark::DoNotOptimize(text.data());
    text = std::u16string();
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bench::Utf8Size(document)) * state.iterations());
  state.counters["x_memcpy"] = seconds / static_cast<double>(state.iterations()) / MemcpySeconds(document);
  state.counters["x_memcpy_paired"] = reference.Ratio(seconds);
  state.counters["progress_calls"] = static_cast<double>(view.progress) / iterations;
  state.counters["process_calls"] = static_cast<double>(view.processed) / iterations;
}
BENCHMARK(BM_CompressThroughTheDialog)->Arg(10 * kMB)->Unit(benchmark::kMillisecond);

// The floor of the dialog's run: the sink's calls alone, as many of each as
// the run makes on the document (counted by a first run), in the run's mix,
// through the interface, with no compression. x_memcpy as above.
void BM_DialogSinkCalls(benchmark::State& state) {
  const std::u16string& document = Pages(static_cast<std::size_t>(state.range(0)));
  PairedMemcpy reference(document);
  CountingSink counted;
  {
    std::u16string text = document;
    TCompressionRun run(counted);
    run.DoCompress(text);
  }
  const long progress = counted.progress;
  const long points = counted.processed;
  CountingSink sink;
  ICompressionSink* target = &sink;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reference.Time();
    state.ResumeTiming();
    benchmark::DoNotOptimize(target);
    const double start = CpuSeconds();
    long pointsMade = 0;
    long share = 0;
    int position = 0;
    for (long i = 0; i < progress; ++i) {
      target->Progress(position);
      position = position == 100 ? 0 : position + 1;
      // The message points spread evenly among the progress calls.
      share += points;
      if (share >= progress) {
        share -= progress;
        target->MessagePoint();
        ++pointsMade;
      }
    }
    for (; pointsMade < points; ++pointsMade) target->MessagePoint();
    seconds += CpuSeconds() - start;
  }
  state.counters["x_memcpy"] = seconds / static_cast<double>(state.iterations()) / MemcpySeconds(document);
  state.counters["x_memcpy_paired"] = reference.Ratio(seconds);
  state.counters["progress_calls"] = static_cast<double>(progress);
  state.counters["process_calls"] = static_cast<double>(points);
}
BENCHMARK(BM_DialogSinkCalls)->Arg(10 * kMB)->Unit(benchmark::kMillisecond);

// The step-by-step model; x_slower is its processor time over the engine's
// on the same document (the engine's best of five runs).
void BM_Model(benchmark::State& state) {
  const std::u16string& document = Pages(static_cast<std::size_t>(state.range(0)));
  NullView view;
  CountingSink sink;
  std::u16string text;
  double fastBest = 1e9;
  for (int i = 0; i < 5; ++i) {
    text = document;
    const double start = CpuSeconds();
    TCompressionRun run(sink);
    run.DoCompress(text);
    fastBest = std::min(fastBest, CpuSeconds() - start);
  }
  const std::u16string fastResult = text;
  double modelTotal = 0;
  for (auto _ : state) {
    state.PauseTiming();
    text = document;
    state.ResumeTiming();
    const double start = CpuSeconds();
    model::TCompressionModel run(view);
    run.DoCompress(text);
    modelTotal += CpuSeconds() - start;
  }
  if (text != fastResult) state.SkipWithError("the model and the engine disagree on the document");
  state.SetBytesProcessed(static_cast<std::int64_t>(bench::Utf8Size(document)) * state.iterations());
  state.counters["x_slower"] = modelTotal / static_cast<double>(state.iterations()) / fastBest;
}
BENCHMARK(BM_Model)->Arg(100 * kKB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Model)->Arg(1 * kMB)->Iterations(1)->Unit(benchmark::kMillisecond);

// Texts that are not pages, for the conversion: as many units as the
// 10 MB page has, Cyrillic letters (copied, though above U+00A0) with one
// unit in every of Latin-1's letters (replaced), from a fixed seed.
const std::u16string& LettersText(unsigned every) {
  static std::map<unsigned, std::u16string> texts;
  auto it = texts.find(every);
  if (it == texts.end()) {
    std::u16string text(Pages(10 * kMB).size(), u'\u0430');
    std::uint32_t state = 2026;
    for (char16_t& c : text) {
      state = state * 1664525u + 1013904223u;
      const unsigned pick = state >> 8;
      c = static_cast<char16_t>(pick % every == 0 ? 0xE0 + (pick >> 12) % 32 : 0x430 + (pick >> 12) % 32);
    }
    it = texts.emplace(every, std::move(text)).first;
  }
  return it->second;
}

// warm_heap 0: the result in fresh pages every run. glibc raises its mmap
// threshold once a block that large is freed, and would serve the next
// result from its heap, warm, so the threshold is set, which keeps it.
void BM_ConvertSpecialChars(benchmark::State& state) {
  const WarmHeap heap(state.range(1) != 0);
  if (state.range(1) == 0) mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  const std::u16string& document = state.range(2) == 0 ? Pages(static_cast<std::size_t>(state.range(0)))
                                                       : LettersText(static_cast<unsigned>(state.range(2)));
  TCharCodeSet markup;
  markup.set('&').set('<').set('>');
  std::int32_t count = 0;
  std::size_t peakExtra = 0;
  PairedMemcpy reference(document);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reference.Time();
    state.ResumeTiming();
    const std::size_t base = StartPeak();
    const double start = CpuSeconds();
    std::u16string converted = ConvertSpecialChars(count, document, false, markup);
    benchmark::DoNotOptimize(converted.data());
    seconds += CpuSeconds() - start;
    state.PauseTiming();
    peakExtra = std::max(peakExtra, gPeak - base);
    converted = std::u16string();
    state.ResumeTiming();
  }
  state.counters["x_memcpy"] = seconds / static_cast<double>(state.iterations()) / MemcpySeconds(document);
  state.counters["x_memcpy_paired"] = reference.Ratio(seconds);
  const std::size_t utf16Bytes = document.size() * sizeof(char16_t);
  state.SetBytesProcessed(static_cast<std::int64_t>(bench::Utf8Size(document)) * state.iterations());
  state.counters["replaced"] = count;
  state.counters["peak_x_utf16"] = static_cast<double>(utf16Bytes + peakExtra) / static_cast<double>(utf16Bytes);
}
// replaced_every 0: the pages; n: LettersText(n), a text of the page's
// length in units in which one letter in n is replaced.
BENCHMARK(BM_ConvertSpecialChars)
    ->ArgNames({"utf8_bytes", "warm_heap", "replaced_every"})
    ->Args({10 * kMB, 0, 0})
    ->Args({10 * kMB, 1, 0})
    ->Args({10 * kMB, 1, 1000000})
    ->Args({10 * kMB, 1, 8})
    ->Args({10 * kMB, 1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavi

int main(int argc, char** argv) {
  benchmark::AddCustomContext("kernels", tavi::cpu::LevelName(tavi::cpu::Level()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
