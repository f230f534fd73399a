// The compression run: compresses HTML text outside its script and pre
// sections (collapse runs of spaces, replace line breaks, drop tabs, close the
// blank between two tags, trim), as the dialog's "Komprimieren" does.
//
// The run knows nothing of windows. It reports what a dialog shows of it to a
// small sink of the caller's (ICompressionSink below) and returns how it ended
// (TCompressionStatus). The dialog (TaviMainPluginUnit.h) turns both into its
// progress bar, labels and message boxes; tavi and other callers that only
// want the text use a sink that asks for nothing:
//
//   struct TQuiet final : ICompressionSink {};  // wants nothing, hears nothing
//   TQuiet quiet;
//   const TCompressionStatus status = TCompressionRun(quiet).DoCompress(text);
//   if (status == TCompressionStatus::Changed) ...  // text holds the result
//   if (!StatusMessage(status).empty()) ...          // stopped at a missing
//                                                    // section end: say so
//   // Unchanged and Failed: text is as it was.
//
// A sink that wants neither the progress nor the message points gets the
// fast path: none of the work to find them is done, and the text is
// compressed in its own buffer (the result is never longer), with no second
// buffer of the text's size.
//
// A TCompressionRun serves one text at a time; runs of their own may work on
// several threads at once (the kernels are chosen once, safely).
//
// The rules are those of a step-by-step reading (each step searching the
// block afresh), but every step is a single pass with read and write
// positions: the run is linear in the text's length and, for a sink that asks
// for them, reports the same progress positions and message points in the
// same order. The progress is reported only when its position changes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavi {

// The texts a caller shows for the run's reports and statuses (the dialog in
// its message boxes, tavi on standard error).
inline constexpr std::u16string_view kBlockFailedMessage = u"Exception während der Komprimierung des HTML Blocks!";
inline constexpr std::u16string_view kMissingScriptEndMessage =
    u"Im Text fehlt das Ende des Scripts! Bearbeitung abgebrochen!";
inline constexpr std::u16string_view kMissingPreEndMessage =
    u"Im Text fehlt das Ende des Pre-Bereichs! Bearbeitung abgebrochen!";
inline constexpr std::u16string_view kCompressedMessage = u"Komprimierung beendet.";

// How a run ended. The text is replaced only with Changed.
enum class TCompressionStatus {
  Unchanged,         // done; no counted change, the text is as it was
  Changed,           // done; the text holds the compressed result
  MissingScriptEnd,  // stopped: a "<script" and no "</script>" after it
  MissingPreEnd,     // stopped: a "<pre" and no "</pre>" in its piece
  Failed,            // stopped by a failure (memory, a report that threw)
};

// The message for a stopped run (kMissingScriptEndMessage or
// kMissingPreEndMessage), or an empty view for a run that was not stopped
// at a missing section end.
std::u16string_view StatusMessage(TCompressionStatus status);

// The two labels a dialog shows while the run is in a section.
enum class TSectionLabel { Script, Pre };

// What a run tells while it works, in the order it happens. Every report has
// an empty default, so a sink overrides only what it shows. A report may
// throw: the run handles that as the dialog's reading of a failing window
// call prescribes (a failing progress update in the tag-gap step is ignored,
// any other failure inside a block puts that block back and reports it as
// failed, a failure outside a block ends the run with Failed).
class ICompressionSink {
 public:
  virtual ~ICompressionSink() = default;

  // Whether the sink wants the progress positions and the message points.
  // A run for a sink that wants neither skips their bookkeeping altogether
  // and reports only the labels and failed blocks (the labels all before it
  // touches the text).
  virtual bool WantsProgress() const { return false; }
  virtual bool WantsMessagePoints() const { return false; }

  // The progress bar's position, 0 to 100; it starts again for every block.
  virtual void Progress(int /*position*/) {}
  // A point at which a dialog lets pending window messages through.
  virtual void MessagePoint() {}
  // The run entered a section (visible true) or left the sections. When the
  // run has returned, the caller hides both labels itself, after reporting a
  // stop: that keeps the dialog's error box before the labels go.
  virtual void SectionLabel(TSectionLabel /*label*/, bool /*visible*/) {}
  // A block could not be compressed; it goes on as it came, the run goes on
  // with the next piece. The dialog shows kBlockFailedMessage.
  virtual void BlockFailed() {}
};

namespace compression {
struct TSqueezed;
struct TGapCursor;
}  // namespace compression

class TCompressionRun {
 public:
  explicit TCompressionRun(ICompressionSink& sink) : sink_(sink) {}
  TCompressionRun(const TCompressionRun&) = delete;
  TCompressionRun& operator=(const TCompressionRun&) = delete;

  // Compresses text; replaces it only when a counted change was made and no
  // section end was missing. Raises nothing.
  TCompressionStatus DoCompress(std::u16string& text) noexcept;

  // Compresses one block: changed tells whether a counted step changed it (a
  // trim of trailing blanks alone does not count). On a failure the block is
  // left as it came, changed is false and BlockFailed has been reported.
  void CompressBlock(std::u16string& block, bool& changed);

 private:
  TCompressionStatus Run(std::u16string& text);
  bool CompressScripts();
  // Appends the compressed piece work_[begin, end) to the output; differs
  // tells whether what was appended (before trimLeft) differs from the piece.
  bool CompressOutsidePre(std::size_t begin, std::size_t end, bool trimLeft, bool& differs);
  // Appends block compressed to the output, without its leading blanks when
  // trimLeft is set. Returns whether the result (leading blanks counted)
  // differs from block.
  bool CompressBlockInto(std::u16string_view block, bool trimLeft);

  std::size_t SqueezeAndCloseGaps(std::u16string_view block, char16_t* u, bool trimLeft, std::size_t& skip);
  compression::TSqueezed MeasureSqueezed(std::u16string_view block, char16_t* u);
  void StartGapEvents(std::size_t length);
  void CloseGapsWithEvents(char16_t* u, std::size_t length, std::size_t skip, compression::TGapCursor& cursor);
  void EmitPasses(std::int64_t first, std::int64_t last, std::int64_t length);
  std::int64_t EmitQuickly(std::int64_t pass, std::int64_t last, std::int64_t length);
  void HandlePass(std::int64_t pass, std::int64_t length);
  void CheckGauge(std::int64_t pass, std::int64_t length);

  // The first section tag of a kind at or after from (from never decreases
  // for a kind during a walk), or npos.
  std::size_t NextTag(int kind, std::size_t from);
  void RewindTags();

  void SetProgress(int position);
  void MessagePoint();
  void ShowLabel(TSectionLabel label);
  // Makes room for count code units after outLength_ (within the capacity
  // reserved at the start, so it never reallocates).
  char16_t* Reserve(std::size_t count);
  void Append(std::u16string_view text);
  void TrimOutputRight(std::size_t mark);

  ICompressionSink& sink_;
  // What the sink wants, and whether the progress and the message points are
  // worked out at all.
  bool wantsProgress_ = true;
  bool wantsMessagePoints_ = true;
  bool bookkeeping_ = true;
  // A walk that only looks: it writes nothing, and notes whether some block
  // holds a change that will be counted (sureChange_).
  bool dry_ = false;
  bool sureChange_ = false;
  // Whether the walk reports the labels (a dry walk before an in-place one
  // has reported them already).
  bool labels_ = true;
  TCompressionStatus stop_ = TCompressionStatus::Unchanged;

  // The text being cut into pieces: the caller's text itself, or a copy of it
  // when some section tags had to be brought to lower case.
  std::u16string_view work_;
  std::u16string lowered_;
  // Positions of "<script", "</script>", "<pre" and "</pre>" in work_.
  std::vector<std::uint32_t> tags_[4];
  // The section tags with a capital among their letters: where the letters
  // begin and how many they are, pairwise.
  std::vector<std::uint32_t> capitals_;
  std::size_t cursor_[4] = {};
  // The output: a buffer of the run's own, allocated once at the text's
  // length (the result never grows), or the text itself when compressed in
  // place; used up to outLength_.
  std::u16string out_;
  char16_t* outData_ = nullptr;
  std::size_t outLength_ = 0;
  bool inPlace_ = false;

  bool changed_ = false;
  bool replace_ = false;

  int progress_ = 0;
  bool progressKnown_ = false;

  // The tag-gap step's progress: the percentage for the current pass, its
  // limit for the block's current length (see GaugeRises), what the limit
  // loses with every gap closed, the pass at which it rises, the next 50th
  // pass, and the first pass from which EmitPasses has something to do.
  int gauge_ = 0;
  std::int64_t gaugeLimit_ = 0;
  std::int64_t gaugeStep_ = 0;
  std::int64_t riseAt_ = 1;
  std::int64_t next50_ = 50;
  std::int64_t nextEvent_ = 1;
  // The block's length at the current pass, and the passes handed to the
  // progress so far.
  std::int64_t current_ = 0;
  std::int64_t shown_ = 0;
  bool firstPass_ = true;
  bool gaugeEveryPass_ = false;
  // The passes of the tag gaps closed in the current batch.
  std::array<std::uint32_t, 512> gapPasses_{};
};

}  // namespace tavi
