#include "dialog/Compression.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "cpu/CpuFeatures.h"
#include "dialog/CompressionKernels.h"
#include "tools/Tools.h"

namespace tavi {
namespace {

constexpr std::size_t kNotFound = std::u16string_view::npos;
// Positions and lengths are signed 32-bit in the progress percentage.
constexpr std::size_t kMaxLength = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

bool IsBlank(char16_t c) { return c <= u' '; }

using compression::TGapCursor;
using compression::TKernels;
using compression::TSqueezed;

// The kernels of the best instruction set this processor runs (and this
// build allows: the tests build the run again without the upper sets, so
// that every set's kernels are checked against the model).
const TKernels& ChooseKernels() {
  [[maybe_unused]] const cpu::TLevel level = cpu::Level();
#if defined(TAVI_COMPRESSION_AVX512) && !defined(TAVI_NO_AVX512) && !defined(TAVI_NO_AVX2)
  if (level >= cpu::TLevel::Avx512) return compression::kAvx512Kernels;
#endif
#if defined(TAVI_COMPRESSION_AVX2) && !defined(TAVI_NO_AVX2)
  if (level >= cpu::TLevel::Avx2) return compression::kAvx2Kernels;
#endif
#if defined(__SSE2__) && !defined(TAVI_NO_SSE2)
  if (level >= cpu::TLevel::Sse2) return compression::kSse2Kernels;
#endif
  return compression::kScalarKernels;
}

const TKernels& Kernels() {
  static const TKernels& kernels = ChooseKernels();
  return kernels;
}

// --- Progress ---------------------------------------------------------------------
//
// The tag-gap step shows CalculateGauge(pass, 0, current length) on every
// pass. For one length the percentage (half to even) rises past g at the
// first pass p with 200 p > (2 g + 1) length, or at equality when g is odd:
// 200 p + (g & 1) > (2 g + 1) length. The run keeps the right-hand side (the
// gauge's limit) and the pass of the next rise; a gap closed lowers the limit
// by 2 g + 1 and moves that pass by at most one, so a pass is tested with one
// comparison, and the division that finds the next rise is made only when a
// rise has come.

// The limit of a percentage g for a length; none above 100.
inline std::int64_t GaugeLimit(int g, std::int64_t length) {
  return g >= 100 ? std::numeric_limits<std::int64_t>::max() : (2 * std::int64_t{g} + 1) * length;
}

inline bool GaugeRises(int g, std::int64_t limit, std::int64_t pass) { return 200 * pass + (g & 1) > limit; }

// The first pass at which a percentage g with this limit rises.
inline std::int64_t GaugeRisesAt(int g, std::int64_t limit) {
  const std::int64_t below = limit - (g & 1);
  return below < 0 ? 1 : below / 200 + 1;
}

// --- Section tags -------------------------------------------------------------------

enum TTagKind { kScriptOpen = 0, kScriptClose = 1, kPreOpen = 2, kPreClose = 3 };

// Matches lower (lower-case letters) at s[at] in either case; upper tells
// whether a capital was among them.
bool MatchLetters(const char16_t* s, std::size_t n, std::size_t at, std::u16string_view lower, bool& upper) {
  if (at + lower.size() > n) return false;
  bool capital = false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const char16_t c = s[at + i];
    if (c == lower[i]) continue;
    if (c == lower[i] - (u'a' - u'A')) {
      capital = true;
      continue;
    }
    return false;
  }
  upper = capital;
  return true;
}

// Calls visit(kind, position, lettersAt, letterCount, hasCapital, closed) for
// every "<script", "</script", "<pre" and "</pre" in any letter case, in text
// order; closed tells whether a ">" follows a closing tag's name. Only a "<"
// followed by s, p, or "/" and s or p is looked at closely.
template <typename Visit>
void ForEachSectionTag(const char16_t* s, std::size_t n, Visit&& visit) {
  auto at = [&](std::size_t p) {
    bool capital = false;
    if (p + 1 < n && s[p + 1] == u'/') {
      if (MatchLetters(s, n, p + 2, u"script", capital)) {
        visit(kScriptClose, p, p + 2, std::size_t{6}, capital, p + 8 < n && s[p + 8] == u'>');
      } else if (MatchLetters(s, n, p + 2, u"pre", capital)) {
        visit(kPreClose, p, p + 2, std::size_t{3}, capital, p + 5 < n && s[p + 5] == u'>');
      }
    } else if (MatchLetters(s, n, p + 1, u"script", capital)) {
      visit(kScriptOpen, p, p + 1, std::size_t{6}, capital, false);
    } else if (MatchLetters(s, n, p + 1, u"pre", capital)) {
      visit(kPreOpen, p, p + 1, std::size_t{3}, capital, false);
    }
  };
  std::uint32_t found[256];
  for (std::size_t from = 0; from < n;) {
    std::size_t count = 0;
    from = Kernels().scanTags(s, n, from, found, std::size(found), count);
    for (std::size_t k = 0; k < count; ++k) at(found[k]);
  }
}

// The pieces in which a block is squeezed and its gaps closed: well inside
// the first-level cache, with the output beside them.
constexpr std::size_t kPiece = 8192;

// A place where a block may be cut for the whitespace pass: the two units
// before it are neither blank nor a line break, so no decision on either side
// looks across it, and the tag-gap step finds no gap in them.
std::size_t SafeCut(const char16_t* s, std::size_t at, std::size_t n) {
  if (at >= n) return n;
  if (at < 2) at = 2;
  while (at < n && (IsBlank(s[at - 2]) || IsBlank(s[at - 1]))) ++at;
  return at;
}

}  // namespace

// --- The run ------------------------------------------------------------------------

std::u16string_view StatusMessage(TCompressionStatus status) {
  switch (status) {
    case TCompressionStatus::MissingScriptEnd: return kMissingScriptEndMessage;
    case TCompressionStatus::MissingPreEnd: return kMissingPreEndMessage;
    default: return {};
  }
}

TCompressionStatus TCompressionRun::DoCompress(std::u16string& text) noexcept {
  TCompressionStatus status = TCompressionStatus::Failed;
  try {
    try {
      status = Run(text);
    } catch (...) {
      status = TCompressionStatus::Failed;
      sink_.SectionLabel(TSectionLabel::Script, false);
    }
  } catch (...) {
  }
  work_ = {};
  std::u16string().swap(out_);
  std::u16string().swap(lowered_);
  for (auto& list : tags_) std::vector<std::uint32_t>().swap(list);
  std::vector<std::uint32_t>().swap(capitals_);
  outData_ = nullptr;
  outLength_ = 0;
  inPlace_ = false;
  return status;
}

TCompressionStatus TCompressionRun::Run(std::u16string& text) {
  wantsProgress_ = sink_.WantsProgress();
  wantsMessagePoints_ = sink_.WantsMessagePoints();
  bookkeeping_ = wantsProgress_ || wantsMessagePoints_;
  dry_ = false;
  sureChange_ = false;
  labels_ = true;
  stop_ = TCompressionStatus::Unchanged;
  SetProgress(0);
  changed_ = false;
  replace_ = false;
  if (text.empty()) return TCompressionStatus::Unchanged;
  if (text.size() > kMaxLength) throw std::length_error("text too long for the compression");
  work_ = text;
  MessagePoint();

  // The section tags are brought to lower case only when an opening tag is
  // there; the pieces are then cut at the lower-case tags.
  bool anyOpening = false;
  bool anyCapital = false;
  for (auto& list : tags_) list.clear();
  capitals_.clear();
  ForEachSectionTag(text.data(), text.size(),
                    [&](int kind, std::size_t p, std::size_t letters, std::size_t count, bool capital, bool closed) {
                      if (capital) {
                        anyCapital = true;
                        capitals_.push_back(static_cast<std::uint32_t>(letters));
                        capitals_.push_back(static_cast<std::uint32_t>(count));
                      }
                      if (kind == kScriptOpen || kind == kPreOpen) anyOpening = true;
                      if (kind == kScriptOpen || kind == kPreOpen || closed)
                        tags_[kind].push_back(static_cast<std::uint32_t>(p));
                    });
  const auto walk = [&] {
    RewindTags();
    if (anyOpening) return CompressScripts();
    CompressBlockInto(work_, false);
    if (changed_) replace_ = true;
    return true;
  };
  const auto lowerTags = [&](char16_t* w) {
    for (std::size_t k = 0; k < capitals_.size(); k += 2) {
      for (std::size_t i = capitals_[k]; i < capitals_[k] + capitals_[k + 1]; ++i)
        if (w[i] >= u'A' && w[i] <= u'Z') w[i] = static_cast<char16_t>(w[i] + (u'a' - u'A'));
    }
  };

  if (!bookkeeping_) {
    // Where the pieces and sections lie, whether the run stops and whether
    // some block holds a certain change depend on the tags alone: a walk that
    // only looks finds them, and reports everything the sink hears, before
    // the text is touched.
    dry_ = true;
    const bool finished = walk();
    dry_ = false;
    if (!finished) return stop_;
    sink_.SectionLabel(TSectionLabel::Script, false);
    labels_ = false;
    if (sureChange_) {
      // The text will be replaced: compress it where it stands.
      if (anyCapital && anyOpening) lowerTags(text.data());
      work_ = text;
      inPlace_ = true;
      outData_ = text.data();
      outLength_ = 0;
      walk();
      text.resize(outLength_);
      return TCompressionStatus::Changed;
    }
  }

  if (anyCapital && anyOpening) {
    lowered_ = text;
    lowerTags(lowered_.data());
    work_ = lowered_;
  }
  // The places of the capitals go before the output comes, so the peak
  // holds no more than the text, its lower-case copy, the tags and the
  // output.
  std::vector<std::uint32_t>().swap(capitals_);
  // Reserved whole; resize fills only the part about to be written, while
  // it is in the cache.
  out_.clear();
  out_.reserve(text.size());
  outData_ = out_.data();
  outLength_ = 0;
  if (!walk()) return stop_;
  if (labels_) sink_.SectionLabel(TSectionLabel::Script, false);
  if (!replace_) return TCompressionStatus::Unchanged;
  out_.resize(outLength_);
  text.swap(out_);
  return TCompressionStatus::Changed;
}

void TCompressionRun::RewindTags() { std::fill(std::begin(cursor_), std::end(cursor_), std::size_t{0}); }

std::size_t TCompressionRun::NextTag(int kind, std::size_t from) {
  const std::vector<std::uint32_t>& list = tags_[kind];
  std::size_t& i = cursor_[kind];
  while (i < list.size() && list[i] < from) ++i;
  return i < list.size() ? list[i] : kNotFound;
}

bool TCompressionRun::CompressScripts() {
  ShowLabel(TSectionLabel::Script);
  const std::size_t n = work_.size();
  std::size_t offset = 0;
  for (;;) {
    const std::size_t s = NextTag(kScriptOpen, offset);
    if (s == kNotFound) break;
    if (NextTag(kScriptClose, offset) == kNotFound) {
      stop_ = TCompressionStatus::MissingScriptEnd;
      return false;
    }
    // When the only "</script>" left stands before this "<script", the
    // section is the opening's first eight characters.
    const std::size_t close = NextTag(kScriptClose, s);
    const std::size_t sectionEnd = close != kNotFound ? close + 9 : std::min(s + 8, n);

    std::size_t mark = outLength_;
    if (NextTag(kPreOpen, offset) < s) {
      bool differs = false;
      if (!CompressOutsidePre(offset, s, true, differs)) return false;
      if (differs) replace_ = true;
    } else {
      CompressBlockInto(work_.substr(offset, s - offset), true);
    }
    TrimOutputRight(mark);
    if (changed_) replace_ = true;

    // A section cut short after eight characters keeps its last one: trimmed,
    // a blank there would let "<script" run into what follows it.
    mark = outLength_;
    Append(work_.substr(s, sectionEnd - s));
    if (close != kNotFound) TrimOutputRight(mark);
    offset = sectionEnd;
  }
  if (offset >= n) return true;
  if (NextTag(kPreOpen, offset) != kNotFound) {
    bool differs = false;
    if (!CompressOutsidePre(offset, n, true, differs)) return false;
    if (differs) replace_ = true;
  } else {
    CompressBlockInto(work_.substr(offset), true);
  }
  if (changed_) replace_ = true;
  return true;
}

// A tag found before end lies wholly before it: end is the "<" of a script
// opening or the end of the text, and no tag has a "<" after its first place.
bool TCompressionRun::CompressOutsidePre(std::size_t begin, std::size_t end, bool trimLeft, bool& differs) {
  differs = false;
  ShowLabel(TSectionLabel::Pre);
  std::size_t pos = begin;
  bool first = true;
  for (;;) {
    const std::size_t s = NextTag(kPreOpen, pos);
    if (s == kNotFound || s >= end) break;
    const std::size_t anyClose = NextTag(kPreClose, pos);
    if (anyClose == kNotFound || anyClose >= end) {
      stop_ = TCompressionStatus::MissingPreEnd;
      return false;
    }
    const std::size_t close = NextTag(kPreClose, s);
    const std::size_t sectionEnd = (close != kNotFound && close < end) ? close + 6 : std::min(s + 5, end);
    if (CompressBlockInto(work_.substr(pos, s - pos), trimLeft && first)) differs = true;
    Append(work_.substr(s, sectionEnd - s));
    pos = sectionEnd;
    first = false;
  }
  if (pos < end) {
    if (CompressBlockInto(work_.substr(pos, end - pos), trimLeft && first)) differs = true;
  }
  return true;
}

void TCompressionRun::CompressBlock(std::u16string& block, bool& changed) {
  changed = false;
  try {
    wantsProgress_ = sink_.WantsProgress();
    wantsMessagePoints_ = sink_.WantsMessagePoints();
    bookkeeping_ = wantsProgress_ || wantsMessagePoints_;
    out_.clear();
    out_.reserve(block.size());
  } catch (...) {
    changed_ = false;
    sink_.BlockFailed();
    return;
  }
  outData_ = out_.data();
  outLength_ = 0;
  CompressBlockInto(block, false);
  block.assign(out_.data(), outLength_);
  changed = changed_;
  std::u16string().swap(out_);
  outData_ = nullptr;
  outLength_ = 0;
}

bool TCompressionRun::CompressBlockInto(std::u16string_view block, bool trimLeft) {
  const std::size_t mark = outLength_;
  changed_ = false;
  if (dry_) {
    if (!sureChange_) sureChange_ = Kernels().certainChange(block.data(), block.size());
    return false;
  }
  try {
    if (block.size() > kMaxLength) throw std::length_error("block too long for the compression");
    char16_t* const u = Reserve(block.size());
    if (!bookkeeping_) {
      std::size_t skip = 0;
      const std::size_t kept = SqueezeAndCloseGaps(block, u, trimLeft, skip);
      std::size_t end = kept;
      while (end > 0 && IsBlank(u[end - 1])) --end;
      outLength_ = mark + end;
      return changed_ || end < kept || (kept == 0 && skip > 0);
    }
    // The progress of the tag-gap step needs the squeezed block's length
    // before its first pass. A block of one piece is squeezed whole; a
    // longer one is squeezed a first time piece by piece into the same few
    // units of the output, only to be measured, and then once more, each
    // piece's gaps closed right behind it while it is in the cache.
    const bool inPieces = block.size() > kPiece;
    const TSqueezed found =
        inPieces ? MeasureSqueezed(block, u) : Kernels().squeeze(block.data(), block.size(), u, inPlace_);
    if (found.doubleSpace) changed_ = true;
    SetProgress(1);
    if (found.crLf) {
      changed_ = true;
      MessagePoint();
    }
    if (found.loneCr) {
      changed_ = true;
      MessagePoint();
    }
    if (found.loneLf) {
      changed_ = true;
      MessagePoint();
    }
    SetProgress(2);
    if (found.tab) {
      changed_ = true;
      MessagePoint();
    }
    StartGapEvents(found.length);
    std::size_t skip = 0;
    std::size_t kept = 0;
    if (inPieces) {
      kept = SqueezeAndCloseGaps(block, u, trimLeft, skip);
    } else {
      // Leading blanks are never a tag gap, so a left trim can drop them on
      // the way; their passes still count.
      if (trimLeft) {
        while (skip < found.length && IsBlank(u[skip])) ++skip;
      }
      TGapCursor cursor;
      cursor.k = skip;
      CloseGapsWithEvents(u, found.length, skip, cursor);
      kept = cursor.w;
    }
    std::size_t end = kept;
    while (end > 0 && IsBlank(u[end - 1])) --end;
    const bool trimmedRight = end < kept || (kept == 0 && skip > 0);
    outLength_ = mark + end;
    return changed_ || trimmedRight;
  } catch (...) {
    // In place nothing in a block can fail: no report is made inside it and
    // nothing is allocated.
    outLength_ = mark;
    std::size_t from = 0;
    if (trimLeft) {
      while (from < block.size() && IsBlank(block[from])) ++from;
    }
    Append(block.substr(from));
    changed_ = false;
    sink_.BlockFailed();
    return false;
  }
}

// The whitespace pass and the tag gaps go together, a piece of the block at
// a time, so that the gaps are closed while the squeezed text is still in
// the cache. Cut at safe places, the pieces give the text that the whole
// block would, and the gaps found within them are the whole block's: the
// two units before a cut are no blanks, so no gap test looks across it.
// With bookkeeping, StartGapEvents has been called with the squeezed
// block's length. Returns the length left in u; skip gets the number of
// leading blanks a left trim dropped.
std::size_t TCompressionRun::SqueezeAndCloseGaps(std::u16string_view block, char16_t* u, bool trimLeft,
                                                 std::size_t& skip) {
  const char16_t* const s = block.data();
  const std::size_t n = block.size();
  std::size_t produced = 0;
  skip = 0;
  bool skipOpen = trimLeft;
  bool closing = false;
  TGapCursor cursor;
  for (std::size_t from = 0; from < n;) {
    const std::size_t to = SafeCut(s, from + kPiece, n);
    const TSqueezed found = Kernels().squeeze(s + from, to - from, u + produced, inPlace_);
    if (found.doubleSpace || found.crLf || found.loneCr || found.loneLf || found.tab) changed_ = true;
    produced += found.length;
    from = to;
    if (skipOpen) {
      // Leading blanks are never a tag gap, so a left trim drops them here.
      while (skip < produced && IsBlank(u[skip])) ++skip;
      if (skip == produced && from < n) continue;
      skipOpen = false;
    }
    if (!closing) {
      cursor.k = skip;
      closing = true;
    }
    if (bookkeeping_) {
      CloseGapsWithEvents(u, produced, skip, cursor);
      continue;
    }
    do {
      compression::StartGapBatch(produced, cursor);
      Kernels().closeGaps(u, produced, skip, cursor, nullptr, std::size_t{1} << 30);
      if (cursor.count != 0) changed_ = true;
    } while (cursor.k < produced);
  }
  return closing ? cursor.w : 0;
}

// The length and the findings of the whitespace pass over block, piece by
// piece as SqueezeAndCloseGaps cuts it, each piece written to the start of
// u (which has room for the block) and dropped.
TSqueezed TCompressionRun::MeasureSqueezed(std::u16string_view block, char16_t* u) {
  const char16_t* const s = block.data();
  const std::size_t n = block.size();
  TSqueezed total;
  for (std::size_t from = 0; from < n;) {
    const std::size_t to = SafeCut(s, from + kPiece, n);
    const TSqueezed found = Kernels().squeeze(s + from, to - from, u, false);
    total.length += found.length;
    total.doubleSpace = total.doubleSpace || found.doubleSpace;
    total.crLf = total.crLf || found.crLf;
    total.loneCr = total.loneCr || found.loneCr;
    total.loneLf = total.loneLf || found.loneLf;
    total.tab = total.tab || found.tab;
    from = to;
  }
  return total;
}

// Pass p of the tag-gap step looks at the p-th code unit of the block as it
// stands then; since a gap's "<" is passed over, the passes run over the final
// text's positions 1 to its length, and a gap's pass is the one of its "<".
// The gaps are closed a batch at a time, and the progress follows each batch
// with the block's length as it was at every pass.
void TCompressionRun::StartGapEvents(std::size_t length) {
  gauge_ = -1;
  gaugeLimit_ = GaugeLimit(gauge_, static_cast<std::int64_t>(length));
  gaugeStep_ = -1;
  riseAt_ = 1;
  next50_ = 50;
  nextEvent_ = 1;
  firstPass_ = true;
  current_ = static_cast<std::int64_t>(length);
  shown_ = 0;
}

// Closes the gaps of u[0, length) from cursor.k on (length is how far the
// squeezed block is written; the gaps up to there are final) and hands the
// passes settled on the way to the progress.
void TCompressionRun::CloseGapsWithEvents(char16_t* u, std::size_t length, std::size_t skip, TGapCursor& cursor) {
  for (;;) {
    compression::StartGapBatch(length, cursor);
    Kernels().closeGaps(u, length, skip, cursor, gapPasses_.data(), gapPasses_.size());
    for (std::size_t g = 0; g < cursor.count; ++g) {
      const std::int64_t pass = gapPasses_[g];
      if (pass - 1 >= nextEvent_) EmitPasses(shown_ + 1, pass - 1, current_);
      --current_;
      changed_ = true;
      // One unit shorter, the block reaches the next percentage at most one
      // pass earlier (the limit falls by less than 200).
      gaugeLimit_ -= gaugeStep_;
      if (gaugeStep_ != 0 && riseAt_ > 1 && GaugeRises(gauge_, gaugeLimit_, riseAt_ - 1)) {
        --riseAt_;
        nextEvent_ = std::min(nextEvent_, riseAt_);
      }
      if (pass >= nextEvent_) EmitPasses(pass, pass, current_);
      shown_ = pass;
    }
    // Every unit written has its pass settled (the "<" after a gap in the
    // batch's last lane may still be to come).
    const auto settled = static_cast<std::int64_t>(cursor.w + skip);
    if (settled > shown_) {
      if (settled >= nextEvent_) EmitPasses(shown_ + 1, settled, current_);
      shown_ = settled;
    }
    if (cursor.k >= length) break;
  }
}

// Hands the passes first to last (at one length) to HandlePass where
// something is to be shown: the percentage rises, a 50th pass comes, or the
// bar is set on every pass (its position is not known after a failed
// update, or the arithmetic has disagreed with CalculateGauge).
void TCompressionRun::EmitPasses(std::int64_t first, std::int64_t last, std::int64_t length) {
  for (;;) {
    std::int64_t p = std::max(first, nextEvent_);
    if (p > last) return;
    // The usual case, the bar's position known and following the
    // arithmetic, goes through the passes with its state in registers. The
    // first percentage of a block, 50 and 100, which are checked against
    // CalculateGauge, and the passes after a failed update go through
    // HandlePass.
    if ((progressKnown_ || !wantsProgress_) && !gaugeEveryPass_ && !firstPass_) {
      p = EmitQuickly(p, last, length);
      if (p > last) return;
    }
    HandlePass(p, length);
    first = p + 1;
  }
}

// The events from pass p to last; returns the pass that HandlePass must
// take, or one after last.
std::int64_t TCompressionRun::EmitQuickly(std::int64_t p, std::int64_t last, std::int64_t length) {
  int g = gauge_;
  std::int64_t riseAt = riseAt_;
  std::int64_t next50 = next50_;
  int shown = progress_;
  const auto keep = [&](std::int64_t nextEvent) {
    gauge_ = g;
    gaugeLimit_ = GaugeLimit(g, length);
    gaugeStep_ = g >= 100 ? 0 : 2 * g + 1;
    riseAt_ = riseAt;
    next50_ = next50;
    nextEvent_ = nextEvent;
  };
  while (p <= last) {
    if (p >= riseAt) {
      int rise = g + 1;
      while (rise < 100 && GaugeRises(rise, GaugeLimit(rise, length), p)) ++rise;
      if (rise == 50 || rise == 100) {
        keep(p);
        return p;
      }
      g = rise;
      riseAt = GaugeRisesAt(g, GaugeLimit(g, length));
      if (wantsProgress_ && g != shown) {
        try {
          sink_.Progress(g);
        } catch (...) {
          // As HandlePass has it: the pass goes on, and the bar is set on
          // every pass until an update succeeds.
          progressKnown_ = false;
          keep(p + 1);
          if (p >= next50_) {
            next50_ += 50;
            MessagePoint();
          }
          return p + 1;
        }
        shown = g;
        progress_ = g;
      }
    }
    if (p >= next50) {
      next50 += 50;
      if (wantsMessagePoints_) sink_.MessagePoint();
    }
    p = std::max(p + 1, std::min(riseAt, next50));
  }
  keep(std::min(riseAt, next50));
  return p;
}

void TCompressionRun::HandlePass(std::int64_t pass, std::int64_t length) {
  try {
    if (gaugeEveryPass_) {
      gauge_ = MyTools->CalculateGauge(static_cast<std::int32_t>(pass), 0, static_cast<std::int32_t>(length));
    } else if (pass >= riseAt_) {
      // The percentage has risen; blocks shorter than 100 rise by more.
      int g = gauge_ + 1;
      while (g < 100 && GaugeRises(g, GaugeLimit(g, length), pass)) ++g;
      gauge_ = g;
      gaugeLimit_ = GaugeLimit(g, length);
      gaugeStep_ = g >= 100 ? 0 : 2 * g + 1;
      riseAt_ = g >= 100 ? std::numeric_limits<std::int64_t>::max() : GaugeRisesAt(g, gaugeLimit_);
      if (firstPass_ || g == 50 || g == 100) CheckGauge(pass, length);
    }
    SetProgress(gauge_);
  } catch (...) {
    // The bar is only a display; the pass goes on without it.
  }
  if (pass >= next50_) {
    next50_ += 50;
    MessagePoint();
  }
  const bool everyPass = wantsProgress_ && (!progressKnown_ || gaugeEveryPass_);
  nextEvent_ = everyPass ? pass + 1 : std::min(riseAt_, next50_);
}

// The bar must show what CalculateGauge says. It is asked at the block's
// first change and when the arithmetic reaches 50 and 100; should it ever
// disagree, it is asked on every pass for the rest of the run.
void TCompressionRun::CheckGauge(std::int64_t pass, std::int64_t length) {
  firstPass_ = false;
  const std::int32_t shown =
      MyTools->CalculateGauge(static_cast<std::int32_t>(pass), 0, static_cast<std::int32_t>(length));
  if (shown != gauge_) {
    gaugeEveryPass_ = true;
    gauge_ = shown;
  }
}

void TCompressionRun::SetProgress(int position) {
  if (!wantsProgress_) return;
  if (progressKnown_ && position == progress_) return;
  progressKnown_ = false;
  sink_.Progress(position);
  progress_ = position;
  progressKnown_ = true;
}

void TCompressionRun::MessagePoint() {
  if (wantsMessagePoints_) sink_.MessagePoint();
}

void TCompressionRun::ShowLabel(TSectionLabel label) {
  if (labels_) sink_.SectionLabel(label, true);
}

char16_t* TCompressionRun::Reserve(std::size_t count) {
  if (!inPlace_ && out_.size() < outLength_ + count) out_.resize(outLength_ + count);
  return outData_ + outLength_;
}

void TCompressionRun::Append(std::u16string_view text) {
  if (dry_) return;
  char16_t* const at = Reserve(text.size());
  // In place the text may still stand at or after where it goes.
  if (!text.empty()) std::memmove(at, text.data(), text.size() * sizeof(char16_t));
  outLength_ += text.size();
}

void TCompressionRun::TrimOutputRight(std::size_t mark) {
  while (outLength_ > mark && IsBlank(outData_[outLength_ - 1])) --outLength_;
}

}  // namespace tavi
