/*
 * Turns the tavi command line into options, then runs each input through reading, decoding,
 * optional reference decoding, entity conversion, compression, diffing and encoding, and finally
 * writes, compares or holds the result. ParseArguments checks the options; TRunner collects the
 * inputs (expanding wildcards and, with -r, listing folders) into items, which worker threads
 * process in order while the calling thread tells each item's messages and output strictly in
 * input order. Items ahead of the telling are bounded by a window, and the shared counters live
 * under one mutex. The exit status is the worst status of any item, and RunTavi turns usage errors
 * and escaping exceptions into kExitBadInput.
 */
#include "cli/TaviCli.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/FileIO.h"
#include "cli/FolderWalk.h"
#include "cli/TextCodec.h"
#include "cli/UnifiedDiff.h"
#include "cli/Wildcards.h"
#include "dialog/Compression.h"
#include "html/CharacterReferences.h"
#include "html/HTMTools.h"
#include "html/SafeCompression.h"
#include "html/SafeEntities.h"

#ifndef TAVI_VERSION
// Used by --version when the build defines no version of its own.
#define TAVI_VERSION "unknown"
#endif

namespace tavi::cli {
namespace {

// Printed by --help; the rules it states (exclusions, the -j range, the exit statuses) are the
// ones ParseArguments, ProcessItem and Run enforce.
constexpr const char* kUsage =
    "Usage: tavi [--entities | --decode] [--compress] [--safe] [-i | -o FILE | --check]\n"
    "            [--diff] [-r] [-j N] [--encoding ENC] [FILE | FOLDER...]\n"
    "Replaces special characters by HTML named entities and compresses HTML,\n"
    "as the Scrivlex Sonderzeichen plug-in does. With both actions, entities\n"
    "come first. Without FILE (or with -), reads standard input.\n"
    "\n"
    "  -e, --entities      replace U+00A0..U+00FF, the euro and trade mark signs\n"
    "                      by named entities (\"Sonderzeichen\")\n"
    "  -d, --decode        turn character references back into characters\n"
    "                      (not those of & < > \" ' nor what the encoding cannot\n"
    "                      hold); excludes -e, comes before -c\n"
    "  -c, --compress      compress the HTML outside script and pre sections\n"
    "                      (\"Komprimieren\")\n"
    "  -s, --safe          change nothing a browser shows: compress whitespace as\n"
    "                      a browser collapses it; -e and -d leave the content\n"
    "                      of scripts and styles alone (recommended for sites)\n"
    "  -i, --in-place      rewrite each FILE atomically; unchanged files are not\n"
    "                      touched\n"
    "  -o, --output FILE   write the result to FILE (one input only)\n"
    "      --check         write nothing; print the path of every file whose\n"
    "                      text would change (exit status 1 when there is any)\n"
    "      --diff          write nothing; print a unified diff of every file\n"
    "                      whose text would change, in UTF-8 (exit status 1 when\n"
    "                      there is any)\n"
    "  -r, --recursive     process the files below each FOLDER, in sorted order\n"
    "      --include PAT   with -r, only files whose name matches PAT (repeatable;\n"
    "                      default *.html, *.htm and *.xhtml)\n"
    "      --exclude PAT   with -r, skip files and folders whose name matches PAT\n"
    "                      (repeatable); folders starting with . are always skipped\n"
    "  -j, --jobs N        process N files at once (default: one per processor);\n"
    "                      output and messages keep the order of the input\n"
    "      --encoding ENC  utf-8 (default; a byte-order mark is kept), utf-16le\n"
    "                      (chosen by itself for input with its mark),\n"
    "                      windows-1252 or iso-8859-1\n"
    "  -h, --help          show this help\n"
    "  -V, --version       show the version\n"
    "\n"
    "Results go to standard output unless -i or -o is given; messages go to\n"
    "standard error. Exit status: 0 all files done, 1 a compression stopped\n"
    "(for example at a missing section end; that text is left unchanged),\n"
    "2 bad usage, an unreadable file or invalid input. With --check, 1 also\n"
    "means that some file would change.\n";

// Filled by ParseArguments and only read afterwards; TRunner keeps a reference to it.
struct TOptions {
  bool entities = false;
  bool decode = false;
  bool compress = false;
  bool safe = false;
  bool inPlace = false;
  bool check = false;
  bool diff = false;
  bool recursive = false;
  // Zero means no -j was given; Run then uses one job per hardware thread.
  unsigned jobs = 0;
  TFolderFilter filter;
  // Lets the first --include drop the filter's starting list while later ones add to the given
  // list.
  bool includeGiven = false;
  std::optional<std::string> output;
  // Empty when --encoding is not given; it is passed as it is to Decode and TDecoder.
  std::optional<TEncoding> encoding;
  std::vector<std::string> files;
  bool help = false;
  bool version = false;
};

class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Messages, diffs and prefixes are built in UTF-8 whatever the input encoding.
std::string Utf8(std::u16string_view text) { return Encode(text, TEncoding::Utf8, false); }

// Accepts digits only. The in-loop bound stops the sum long before it could overflow: "99999999"
// throws at its fifth digit, since 9999 is already above 1024. "2000" passes the loop and fails
// the final check, and "" leaves jobs at 0, which also fails it.
unsigned ParseJobs(const std::string& text) {
  constexpr unsigned kMaxJobs = 1024;
  unsigned jobs = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || jobs > kMaxJobs) throw TUsageError("-j needs a number of jobs from 1 to 1024, not '" + text + "'");
    jobs = jobs * 10 + static_cast<unsigned>(c - '0');
  }
  if (jobs < 1 || jobs > kMaxJobs) throw TUsageError("-j needs a number of jobs from 1 to 1024, not '" + text + "'");
  return jobs;
}

// Arguments are classified one by one; an option that takes a value may consume the next argument
// by advancing i, so the loop must not assume one argument per step. Cross-option rules are
// checked only after all arguments are seen.
TOptions ParseArguments(const std::vector<std::string>& args) {
  TOptions options;
  bool onlyFiles = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "--output=x" gives "x" and "--output=" gives an empty string; a bare "--output" takes the
    // next argument and skips it in the main loop.
    auto value = [&](std::string_view name) -> std::string {
      const std::string prefix = std::string(name) + "=";
      if (arg.starts_with(prefix)) return arg.substr(prefix.size());
      if (i + 1 >= args.size()) throw TUsageError("option " + std::string(name) + " needs a value");
      return args[++i];
    };
    // Tested before "--", so after a first "--" even a later "--" or "-e" is a file name; "-"
    // stands for standard input.
    if (onlyFiles || arg == "-" || !arg.starts_with("-")) {
      options.files.push_back(arg);
    } else if (arg == "--") {
      onlyFiles = true;
    } else if (arg == "--entities") {
      options.entities = true;
    } else if (arg == "--decode") {
      options.decode = true;
    } else if (arg == "--compress") {
      options.compress = true;
    } else if (arg == "--safe") {
      options.safe = true;
    } else if (arg == "--in-place") {
      options.inPlace = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--diff") {
      options.diff = true;
    } else if (arg == "--recursive") {
      options.recursive = true;
    } else if (arg == "--include" || arg.starts_with("--include=")) {
      // Clears whatever the filter starts with only once, so "--include a --include b" keeps both
      // patterns.
      if (!options.includeGiven) options.filter.include.clear();
      options.includeGiven = true;
      options.filter.include.push_back(value("--include"));
    } else if (arg == "--exclude" || arg.starts_with("--exclude=")) {
      options.filter.exclude.push_back(value("--exclude"));
    } else if (arg == "--jobs" || arg.starts_with("--jobs=")) {
      options.jobs = ParseJobs(value("--jobs"));
    } else if (arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--output" || arg.starts_with("--output=")) {
      options.output = value("--output");
    } else if (arg == "--encoding" || arg.starts_with("--encoding=")) {
      const std::string name = value("--encoding");
      options.encoding = ParseEncoding(name);
      if (!options.encoding) throw TUsageError("unknown encoding '" + name + "'");
    } else if (arg.starts_with("--")) {
      throw TUsageError("unknown option '" + arg + "'");
    } else {
      // Bundled short options: -ec, -ci, -o FILE.
      for (std::size_t k = 1; k < arg.size(); ++k) {
        switch (arg[k]) {
          case 'e': options.entities = true; break;
          case 'c': options.compress = true; break;
          case 'd': options.decode = true; break;
          case 's': options.safe = true; break;
          case 'i': options.inPlace = true; break;
          case 'h': options.help = true; break;
          case 'V': options.version = true; break;
          case 'r': options.recursive = true; break;
          case 'j':
            if (k + 1 < arg.size()) {
              options.jobs = ParseJobs(arg.substr(k + 1));
            } else if (i + 1 < args.size()) {
              options.jobs = ParseJobs(args[++i]);
            } else {
              throw TUsageError("option -j needs a value");
            }
            k = arg.size();
            break;
          case 'o':
            if (k + 1 < arg.size()) {
              options.output = arg.substr(k + 1);
            } else if (i + 1 < args.size()) {
              options.output = args[++i];
            } else {
              throw TUsageError("option -o needs a value");
            }
            k = arg.size();
            break;
          default: throw TUsageError(std::string("unknown option '-") + arg[k] + "'");
        }
      }
    }
  }
  // Help and version need no action, so they skip every check below.
  if (options.help || options.version) return options;
  if (!options.entities && !options.decode && !options.compress) {
    throw TUsageError("nothing to do: give --entities, --decode or --compress");
  }
  if (options.entities && options.decode) throw TUsageError("-d and -e exclude each other");
  if (options.inPlace && options.output) throw TUsageError("-i and -o exclude each other");
  // Without files, -i would have to rewrite standard input, which it cannot.
  if (options.inPlace && options.files.empty()) throw TUsageError("-i needs at least one file");
  if (options.inPlace) {
    for (const std::string& file : options.files) {
      if (file == "-") throw TUsageError("-i cannot rewrite standard input");
    }
  }
  // Counts arguments only; a wildcard or a folder that yields several files is caught later, in
  // CollectItems and by the -r check below.
  if (options.output && options.files.size() > 1) throw TUsageError("-o takes one input only");
  if (options.check && (options.inPlace || options.output)) throw TUsageError("--check writes nothing: it excludes -i and -o");
  if (options.diff && (options.inPlace || options.output)) throw TUsageError("--diff writes nothing: it excludes -i and -o");
  if (options.output && options.recursive) throw TUsageError("-o takes one input only: it excludes -r");
  return options;
}

// What a compression tells on a console: a failed block becomes a line of the
// file's messages, and the progress, when wanted, a line that redraws itself
// on a terminal. Without the progress the run takes its fast path.
class TConsoleSink final : public ICompressionSink {
 public:
  // messages is the item's own string and must outlive the sink; a null progress stream turns the
  // bar off and WantsProgress then reports false.
  TConsoleSink(std::string& messages, std::ostream* progress, std::string prefix)
      : messages_(messages), progress_(progress), prefix_(std::move(prefix)) {}
  // Leaves the cursor at the line start so the messages told next do not follow a half-drawn bar.
  ~TConsoleSink() override { ClearProgress(); }
  TConsoleSink(const TConsoleSink&) = delete;
  TConsoleSink& operator=(const TConsoleSink&) = delete;

  bool WantsProgress() const override { return progress_ != nullptr; }

  // position is a percentage: 50 fills 15 of the 30 cells. Equal positions are skipped so the bar
  // is only redrawn when its number changes.
  void Progress(int position) override {
    if (!progress_ || position == shown_) return;
    shown_ = position;
    const int filled = position * 30 / 100;
    *progress_ << '\r' << prefix_ << '[' << std::string(static_cast<std::size_t>(filled), '#')
               << std::string(static_cast<std::size_t>(30 - filled), ' ') << "] " << position << "%" << std::flush;
    drawn_ = true;
  }

  // The block stays uncompressed and the rest of the file is still written.
  void BlockFailed() override { Tell(kBlockFailedMessage); }

  // Each message becomes one UTF-8 line, prefixed with the file's name when several files run.
  void Tell(std::u16string_view text) { messages_ += prefix_ + Utf8(text) + '\n'; }

 private:
  // The bar is at most the prefix plus 37 characters ("[", 30 cells, "] ", "100%"), so 40 spaces
  // cover it.
  void ClearProgress() {
    if (!drawn_) return;
    *progress_ << '\r' << std::string(prefix_.size() + 40, ' ') << '\r' << std::flush;
    drawn_ = false;
  }

  std::string& messages_;
  std::ostream* progress_;
  std::string prefix_;
  bool drawn_ = false;
  // Starts below any position so even a first report of 0 is drawn.
  int shown_ = -1;
};

// What stopped a --safe compression, or nothing; the dialog's own messages
// where it has one.
std::u16string_view SafeStopMessage(TSafeStatus status) {
  switch (status) {
    case TSafeStatus::MissingScriptEnd: return kMissingScriptEndMessage;
    case TSafeStatus::MissingPreEnd: return kMissingPreEndMessage;
    case TSafeStatus::MissingStyleEnd: return kMissingStyleEndMessage;
    case TSafeStatus::MissingTextareaEnd: return kMissingTextareaEndMessage;
    case TSafeStatus::Unchanged:
    case TSafeStatus::Changed: break;
  }
  // Unchanged and Changed give an empty view, which ProcessItem reads as nothing to tell.
  return {};
}

// A progress bar is only worth drawing for files that take a moment.
constexpr std::size_t kProgressThreshold = 1u << 20;

// One input and what became of it, kept until it is its turn to be told.
struct TItem {
  std::filesystem::path path;
  std::string shown;          // as messages and --check name it
  bool standardInput = false;
  std::string error;          // known before reading (a folder without -r)
  std::uintmax_t size = 0;    // for the progress line

  // Merged into the run's worst status when the item is told.
  int status = kExitOk;
  bool changed = false;
  bool compressed = false;
  std::string messages;
  // Held until the item's turn, then released by Tell.
  TEncodedText output;
  std::string diff;
  // Set under mutex_; the telling thread waits for it.
  bool done = false;
};

class TRunner {
 public:
  // options must outlive the runner, which keeps only a reference.
  TRunner(const TOptions& options, TConsole console) : options_(options), console_(console) {}

  // The progress line is drawn only when standard error is a terminal and there is more than one
  // item; sizes are summed only then.
  int Run() {
    CollectItems();
    const unsigned jobs = options_.jobs ? options_.jobs : std::max(1u, std::thread::hardware_concurrency());
    drawProgress_ = console_.errIsTerminal && items_.size() > 1;
    if (drawProgress_) {
      for (const TItem& item : items_) totalBytes_ += item.size;
    }
    // No more threads than items. A folder with no matching files gives zero items, so RunJobs
    // gets 0 and tells nothing.
    RunJobs(static_cast<unsigned>(std::min<std::size_t>(jobs, items_.size())));
    ClearProgressLine();
    if (options_.compress && compressed_) console_.err << Utf8(kCompressedMessage) << '\n';
    // With --check or --diff, any change raises the status to kExitSectionMissing, the status 1
    // the help text describes.
    if ((options_.check || options_.diff) && anyChanged_) worst_ = std::max<int>(worst_, kExitSectionMissing);
    return worst_;
  }

 private:
  static std::string DisplayName(const std::string& file) { return file == "-" ? "(standard input)" : file; }

  // Builds items_ in input order, which is also the order of everything told.
  void CollectItems() {
    std::vector<std::string> files = options_.files;
    // No file arguments means standard input.
    if (files.empty()) files.push_back("-");
    bool folders = false;
    std::vector<TArgument> arguments;
    // Each argument's second part becomes the item's error (for a pattern that matched nothing)
    // and is reported when the item is processed.
    if (kProgramExpandsWildcards) {
      arguments = ExpandWildcards(files);
    } else {
      for (std::string& file : files) arguments.push_back({std::move(file), {}});
    }
    // Checked again because one argument may have expanded to several paths.
    if (options_.output && arguments.size() > 1) throw TUsageError("-o takes one input only");
    for (const auto& [file, unmatched] : arguments) {
      TItem item;
      item.shown = DisplayName(file);
      item.error = unmatched;
      item.standardInput = file == "-";
      if (!item.standardInput) item.path = PathFromUtf8(file);
      std::error_code error;
      // A folder is replaced by the items ListFolder gives for it, each with its own error;
      // without -r it stays one failing item.
      if (item.error.empty() && !item.standardInput && std::filesystem::is_directory(item.path, error)) {
        folders = true;
        if (!options_.recursive) {
          item.error = "is a folder; use -r";
        } else {
          for (TFolderEntry& entry : ListFolder(item.path, file, options_.filter)) {
            TItem below;
            below.path = std::move(entry.path);
            below.shown = std::move(entry.shown);
            below.error = std::move(entry.error);
            items_.push_back(std::move(below));
          }
          continue;
        }
      }
      items_.push_back(std::move(item));
    }
    // A folder given counts as several even when it holds one file, so its messages still carry
    // the file's name.
    several_ = items_.size() > 1 || folders;
    for (TItem& item : items_) {
      std::error_code unknown;
      // Sizes only feed the progress line; a size that cannot be read counts as 0.
      if (console_.errIsTerminal && !item.standardInput && item.error.empty()) {
        item.size = std::filesystem::file_size(item.path, unknown);
        if (unknown) item.size = 0;
      }
    }
  }

  // Items are taken in order by the workers; the calling thread tells each
  // item's messages and output as soon as it and all before it are done, so
  // every run tells the same in the same order. Workers stay at most a few
  // items ahead of the telling, which bounds the output held in memory.
  void RunJobs(unsigned jobs) {
    // The window lets workers run 4 items per job ahead of the telling, at least 16: 8 jobs may
    // work up to 32 items past the last one told.
    std::vector<std::thread> workers;
    if (jobs > 1) {
      window_ = std::max<std::size_t>(16, 4 * std::size_t{jobs});
      for (unsigned k = 0; k < jobs; ++k) {
        try {
          workers.emplace_back([this] { Work(); });
        } catch (...) {
          break;  // fewer threads than asked for still do the job
        }
      }
    }
    // With -j 1, or when no thread could start, items are processed and told on this thread one at
    // a time.
    if (workers.empty()) {
      tellsAtOnce_ = true;
      for (std::size_t i = 0; i < items_.size(); ++i) {
        Process(items_[i]);
        ++doneFiles_;
        Tell(items_[i]);
      }
      return;
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Wakes every 100 ms even without a notification, so the progress line keeps moving while
        // a big file is processed.
        while (!items_[i].done) {
          itemDone_.wait_for(lock, std::chrono::milliseconds(100));
          DrawProgressLine();
        }
      }
      // Told outside the lock so workers can finish other items meanwhile.
      Tell(items_[i]);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Raising told_ moves the window; the notification wakes workers waiting for room.
        told_ = i + 1;
      }
      roomAhead_.notify_all();
    }
    // Every worker has returned by now, because next_ has passed the last item.
    for (std::thread& worker : workers) worker.join();
  }

  // Workers take the next index under the lock, process it outside, and mark it done under the
  // lock again.
  void Work() {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // With a window of 16 and 3 items told, a worker may take items up to index 18; once next_
        // reaches the end every waiter returns.
        roomAhead_.wait(lock, [&] { return next_ >= items_.size() || next_ < told_ + window_; });
        if (next_ >= items_.size()) return;
        i = next_++;
      }
      Process(items_[i]);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        items_[i].done = true;
        ++doneFiles_;
      }
      // Only the calling thread waits on itemDone_, so one notification suffices.
      itemDone_.notify_one();
    }
  }

  // Runs only on the calling thread, so the run's totals it updates need no lock.
  void Tell(TItem& item) {
    // The progress line is cleared first so messages never start in the middle of it.
    ClearProgressLine();
    console_.err << item.messages;
    if (options_.check && !options_.diff && item.changed) {
      // --check names standard input "-" so the list can be fed back as arguments.
      console_.out << (item.standardInput ? std::string("-") : item.shown) << '\n';
    }
    console_.out << item.diff;
    const std::string_view output = item.output.bytes();
    if (!output.empty()) console_.out.write(output.data(), static_cast<std::streamsize>(output.size()));
    console_.out.flush();
    // A failed write to standard output turns the item into bad input even when its processing
    // went well.
    if (!console_.out && !output.empty()) {
      console_.err << "tavi: " << item.shown << ": cannot write to standard output\n";
      item.status = kExitBadInput;
    }
    worst_ = std::max(worst_, item.status);
    compressed_ = compressed_ || item.compressed;
    anyChanged_ = anyChanged_ || item.changed;
    doneBytes_ += item.size;
    // Swapping with empty strings frees their memory, not just their contents.
    item.output = {};
    std::string().swap(item.messages);
    std::string().swap(item.diff);
    DrawProgressLine(true);
  }

  // Throttled: while waiting it draws at most every 100 ms; after an item is told, at most every
  // 50 ms once a line is on screen, and at once otherwise.
  void DrawProgressLine(bool now = false) {
    if (!drawProgress_) return;
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - lastDrawn_ < std::chrono::milliseconds(100)) return;
    if (now && drawn_ && time - lastDrawn_ < std::chrono::milliseconds(50)) return;
    lastDrawn_ = time;
    char line[96];
    // For example "3 of 10 files, 1.5 of 12.0 MB"; a longer line is cut to the buffer. doneFiles_
    // is atomic because this runs without the lock from Tell.
    std::snprintf(line, sizeof line, "\r%zu of %zu files, %.1f of %.1f MB", doneFiles_.load(), items_.size(),
                  static_cast<double>(doneBytes_) / 1e6, static_cast<double>(totalBytes_) / 1e6);
    console_.err << line << std::flush;
    drawn_ = true;
  }

  void ClearProgressLine() {
    if (!drawn_) return;
    // 60 spaces are enough for the line drawn above.
    console_.err << '\r' << std::string(60, ' ') << '\r' << std::flush;
    drawn_ = false;
  }

  // No exception leaves a worker thread, where it would end the program; it becomes the item's
  // message and status instead.
  void Process(TItem& item) {
    try {
      ProcessItem(item);
    } catch (const std::bad_alloc&) {
      Fail(item, "not enough memory for this file");
    } catch (const std::exception& error) {
      Fail(item, error.what());
    } catch (...) {
      Fail(item, "unexpected failure");
    }
  }

  // A failed item shows only its message: no output, no diff, and it does not count as changed.
  static void Fail(TItem& item, const std::string& what) {
    item.messages += "tavi: " + item.shown + ": " + what + '\n';
    item.status = kExitBadInput;
    item.output = {};
    item.diff.clear();
    item.changed = false;
  }

  // Reads the whole stream in big pieces (a character at a time, 10 MB take
  // 70 ms).
  static void ReadAll(std::istream& in, std::string& bytes) {
    constexpr std::size_t kPiece = 256 * 1024;
    bytes.clear();
    std::streambuf* const buffer = in.rdbuf();
    if (!buffer) return;
    try {
      for (;;) {
        const std::size_t at = bytes.size();
        bytes.resize(at + kPiece);
        const std::streamsize got = buffer->sgetn(bytes.data() + at, static_cast<std::streamsize>(kPiece));
        bytes.resize(at + static_cast<std::size_t>(std::max<std::streamsize>(got, 0)));
        // A stream gives less than asked only at its end.
        if (got < static_cast<std::streamsize>(kPiece)) break;
      }
    } catch (const std::ios_base::failure&) {
      throw TFileError("cannot read standard input");
    }
  }

  // Reads and decodes the item. The original bytes are kept only where -i
  // and --check need them to tell an unchanged file; otherwise the text is
  // decoded piece by piece as it is read.
  TDecoded Read(TItem& item, std::string& bytes, bool keepBytes) {
    // inputMutex_ keeps two "-" items from reading standard input at the same time.
    if (item.standardInput) {
      std::lock_guard<std::mutex> lock(inputMutex_);
      ReadAll(console_.in, bytes);
      if (console_.in.bad()) throw TFileError("cannot read standard input");
      return Decode(bytes, options_.encoding);
    }
    if (keepBytes) {
      bytes = ReadWholeFile(item.path);
      return Decode(bytes, options_.encoding);
    }
    // Created with the file's size when that is known, so it can size its output once; otherwise
    // on the first piece.
    std::optional<TDecoder> decoder;
    ReadFileInPieces(
        item.path, [&](std::size_t size) { decoder.emplace(options_.encoding, size); },
        [&](std::string_view piece, bool last) {
          if (!decoder) decoder.emplace(options_.encoding);
          return decoder->Feed(piece, last);
        });
    // Keeps Finish from running on an empty optional.
    if (!decoder) decoder.emplace(options_.encoding);
    return std::move(*decoder).Finish();
  }

  // The order of the steps is fixed: references are decoded, entities converted, the text
  // compressed, the diff taken, and only then encoded and written.
  void ProcessItem(TItem& item) {
    if (!item.error.empty()) return Fail(item, item.error);
    const std::string prefix = several_ ? item.shown + ": " : std::string();
    // Both -i and --check compare the encoded result with the original bytes.
    const bool keepBytes = options_.inPlace || options_.check;
    std::string bytes;
    TDecoded decoded;
    try {
      decoded = Read(item, bytes, keepBytes);
    } catch (const TCodecError& error) {
      // A decoding error names the byte offset where it stopped.
      return Fail(item, std::string(error.what()) + " at byte offset " + std::to_string(error.where()));
    }
    if (!keepBytes) std::string().swap(bytes);

    std::u16string& text = decoded.text;
    // --diff shows the change in UTF-8, whatever the file's encoding.
    const std::string before = options_.diff ? Utf8(text) : std::string();
    if (options_.decode) {
      std::int32_t count = 0;
      const TEncoding encoding = decoded.encoding;
      // A reference whose character the file's encoding cannot hold is left as a reference.
      const TCanHold canHold = [encoding](char32_t c) { return CanEncode(encoding, c); };
      std::u16string plain = options_.safe ? DecodeReferencesOutsideScripts(count, text, canHold)
                                           : DecodeReferences(count, text, canHold);
      text.swap(plain);
      item.messages += prefix + std::to_string(count) + " Zeichen dekodiert.\n";
    }
    // The entities alone are converted a step at a time as the text is
    // encoded (see EncodeInPlace below): the converted text, longer than
    // the text, then never needs a buffer of its own.
    const bool entitiesWhileEncoding = options_.entities && !options_.safe && !options_.compress && !options_.diff;
    if (options_.entities && !entitiesWhileEncoding) {
      const std::int32_t count = options_.safe ? ConvertDocumentOutsideScripts(text) : ConvertDocument(text);
      item.messages += prefix + std::to_string(count) + Utf8(kConvertedSuffix) + '\n';
    }
    if (options_.compress && options_.safe) {
      const std::u16string_view stop = SafeStopMessage(CompressSafely(text));
      if (!stop.empty()) {
        item.messages += prefix + Utf8(stop) + '\n';
        item.status = kExitSectionMissing;
      }
      item.compressed = true;
    } else if (options_.compress) {
      // Only a single item of at least 1 MiB on a terminal gets the compression bar; with several
      // items the run's own progress line is used.
      const bool bar = console_.errIsTerminal && items_.size() == 1 && text.size() >= kProgressThreshold;
      TConsoleSink sink(item.messages, bar ? &console_.err : nullptr, prefix);
      const TCompressionStatus status = TCompressionRun(sink).DoCompress(text);
      item.compressed = true;
      if (status == TCompressionStatus::Failed) {
        // The text is left as it was; it must not pass for compressed.
        item.messages += "tavi: " + item.shown + ": the compression failed; the text is left as it was\n";
        item.status = kExitSectionMissing;
      } else if (!StatusMessage(status).empty()) {
        // Any other status with a message (such as a missing section end) is told and gives exit
        // status 1.
        sink.Tell(StatusMessage(status));
        item.status = kExitSectionMissing;
      }
    }

    if (options_.diff) {
      const std::string after = Utf8(text);
      const std::string name = item.standardInput ? "-" : item.shown;
      // Compared in UTF-8, so a change only in the encoding's bytes (such as the byte order mark)
      // does not count here.
      item.changed = after != before;
      item.diff = UnifiedDiff(before, after, "a/" + name, "b/" + name);
    }

    TEncodedText result;
    try {
      if (entitiesWhileEncoding) {
        // ConvertDocument's conversion, one step at a time: it replaces each
        // code unit on its own, so the steps' results joined are the whole
        // text's, and their counts add up to its count.
        TCharCodeSet markup;
        // Handed to each ConvertSpecialChars call; the step's result is kept in converted, which
        // must live until EncodeInPlace has used it.
        markup.set('&').set('<').set('>');
        std::u16string converted;
        std::int64_t count = 0;
        result = EncodeInPlace(std::move(text), decoded.encoding, decoded.byteOrderMark,
                               [&](std::u16string_view step) -> std::u16string_view {
                                 std::int32_t replaced = 0;
                                 converted = ConvertSpecialChars(replaced, step, false, markup);
                                 count += replaced;
                                 return converted;
                               });
        item.messages += prefix + std::to_string(static_cast<std::int32_t>(count)) + Utf8(kConvertedSuffix) + '\n';
      } else {
        result = EncodeInPlace(std::move(text), decoded.encoding, decoded.byteOrderMark);
      }
    } catch (const TCodecError& error) {
      // Positions are told from 1, so the first character is character 1.
      return Fail(item, std::string(error.what()) + " (character " + std::to_string(error.where() + 1) + ")");
    }
    if (options_.check) {
      // Compares encoded bytes, so a file that would only be re-encoded still counts as changed.
      item.changed = result.bytes() != bytes;
    } else if (options_.diff) {
      // Told through item.diff alone.
    } else if (options_.inPlace) {
      // An unchanged file is not written at all, so it keeps its times and links untouched.
      if (result.bytes() != bytes) RewriteFile(item.path, result.bytes());
    } else if (options_.output) {
      // -o goes through the same rewrite as -i, so a link, a device such as /dev/null or a file of
      // several names is handled alike.
      RewriteFile(PathFromUtf8(*options_.output), result.bytes());
    } else {
      // Output that waits for the items before it to be told keeps no more
      // than its own size.
      if (!tellsAtOnce_) result.Compact();
      item.output = std::move(result);
    }
  }

  const TOptions& options_;
  TConsole console_;
  std::vector<TItem> items_;
  bool several_ = false;
  // The maximum of all told statuses; a larger status means a worse outcome.
  int worst_ = kExitOk;
  bool compressed_ = false;
  bool anyChanged_ = false;

  std::mutex mutex_;
  std::mutex inputMutex_;
  std::condition_variable itemDone_;
  std::condition_variable roomAhead_;
  // next_ is the next index a worker takes and told_ the number of items told; both are guarded by
  // mutex_.
  std::size_t next_ = 0;
  std::size_t told_ = 0;
  // Replaced in RunJobs before any worker starts.
  std::size_t window_ = 1;
  // Set when a single thread processes each item and tells it at once.
  bool tellsAtOnce_ = false;

  bool drawProgress_ = false;
  bool drawn_ = false;
  std::atomic<std::size_t> doneFiles_{0};
  std::uintmax_t doneBytes_ = 0;
  std::uintmax_t totalBytes_ = 0;
  std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace

// A usage error prints the reason and a hint to --help and returns kExitBadInput; help and version
// print and succeed without running anything.
int RunTavi(const std::vector<std::string>& args, TConsole console) {
  TOptions options;
  try {
    options = ParseArguments(args);
  } catch (const TUsageError& error) {
    console.err << "tavi: " << error.what() << "\nTry 'tavi --help'.\n";
    return kExitBadInput;
  }
  if (options.help) {
    console.out << kUsage;
    return kExitOk;
  }
  if (options.version) {
    console.out << "tavi " << TAVI_VERSION << '\n';
    return kExitOk;
  }
  try {
    // Errors found while collecting items, such as -o with a pattern matching several files,
    // arrive here as exceptions and are printed without the help hint.
    return TRunner(options, console).Run();
  } catch (const std::exception& error) {
    // Nothing the user gives may take tavi down: say what went wrong.
    console.err << "tavi: " << error.what() << '\n';
  } catch (...) {
    console.err << "tavi: unexpected failure\n";
  }
  return kExitBadInput;
}

}  // namespace tavi::cli
