// The compression as a person reads its steps: every search starts at the
// first character of the text as it is at that moment, every change is a
// delete or an insert, the working copy is cut by copying its rest, and the
// progress percentage is computed for every position. It is quadratic on
// purpose and obviously faithful; the tests and the benchmark hold the
// dialog's compression (TDialogCompression, dialog/TaviMainPluginUnit.h)
// against it.
//
// Like the fast run it tells the progress bar only when its position changes
// (a failed update leaves the position unknown), and it keeps texts counted:
// a U+0000 is a character like any other.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "dialog/Compression.h"
#include "dialog/MainView.h"
#include "tools/Tools.h"

namespace tavi::model {

// Positions count from 1; 0 means "not found".
inline std::int32_t Pos(std::u16string_view sub, const std::u16string& s) {
  // Gives the 1-based index of the first occurrence, or 0 when there is none. An empty sub is
  // found at 1.
  const std::size_t p = s.find(sub);
  return p == std::u16string::npos ? 0 : static_cast<std::int32_t>(p + 1);
}

inline std::int32_t Length(const std::u16string& s) { return static_cast<std::int32_t>(s.size()); }

// An index outside 1..Length or a count below 1 does nothing. A count past the end is clipped, so
// Delete("abc", 3, 5) gives "ab".
inline void Delete(std::u16string& s, std::int32_t index, std::int32_t count) {
  if (index < 1 || index > Length(s) || count <= 0) return;
  s.erase(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
}

// Clamps the index into 1..Length+1, so 0 prepends and anything past the end appends.
inline void Insert(std::u16string_view sub, std::u16string& s, std::int32_t index) {
  if (index < 1) index = 1;
  if (index > Length(s) + 1) index = Length(s) + 1;
  s.insert(static_cast<std::size_t>(index - 1), sub);
}

// A count past the end is clipped, which is how Copy(s, i, kMaxInt) takes the whole rest from i.
inline std::u16string Copy(const std::u16string& s, std::int32_t index, std::int32_t count) {
  if (index < 1) index = 1;
  if (index > Length(s) || count <= 0) return {};
  return s.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
}

// Every code unit up to the space counts as blank here, including tab, CR, LF, NUL and other
// control characters.
inline std::u16string TrimLeft(const std::u16string& s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] <= u' ') ++i;
  return s.substr(i);
}

inline std::u16string TrimRight(const std::u16string& s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] <= u' ') --n;
  return s.substr(0, n);
}

// Only ASCII letters change, so the copy keeps the length of its source and positions found in it
// match positions in the source.
inline std::u16string UpperCase(const std::u16string& s) {
  std::u16string u = s;
  for (char16_t& c : u)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return u;
}

constexpr std::int32_t kMaxInt = std::numeric_limits<std::int32_t>::max();

class TCompressionModel {
 public:
  // The view is held by reference and must outlive the model.
  explicit TCompressionModel(IMainView& view) : view_(view) {}

  // The output is built apart from the text, and the text is replaced only when the run finished
  // and something changed. An aborted run therefore leaves the caller's text as it was. The outer
  // try catches a failure of the inner handler's own label call. Each final label call has its own
  // try, so that one failing call does not skip the other.
  void DoCompress(std::u16string& text) {
    std::u16string input;
    std::u16string output;
    try {
      try {
        // 1
        SetProgress(0);
        changed_ = false;
        replace_ = false;
        // 2
        input = text;
        if (!input.empty()) {
          // 3
          work_ = input;
          view_.ProcessMessages();
          // 4
          upper_ = UpperCase(work_);
          bool finished = true;
          // The search uses the upper-case copy, so tags in any case send the text down the
          // section path, and a PRE tag also sends it through the script path.
          if (Pos(u"<SCRIPT", upper_) != 0 || Pos(u"<PRE", upper_) != 0) {
            // 5
            NormaliseTags();
            // 6
            finished = CompressScripts(output);
          } else {
            // 7
            CompressBlock(work_, changed_);
            // Trimming alone does not set changed_, so "abc " is left as it was.
            if (changed_) {
              output += work_;
              replace_ = true;
            }
          }
          if (finished) {
            // 8
            view_.SetLabelVisible(TLabel::ScriptLabel, false);
            // A missing section end returns false, and the text stays untouched.
            if (replace_) text = output;
          }
        }
      } catch (...) {
        view_.SetLabelVisible(TLabel::ScriptLabel, false);
      }
    } catch (...) {
    }
    // 9
    try {
      view_.SetLabelVisible(TLabel::ScriptLabel, false);
    } catch (...) {
    }
    try {
      view_.SetLabelVisible(TLabel::PreLabel, false);
    } catch (...) {
    }
  }

  // Runs its steps on a block in place and reports through changed whether any counted change
  // happened. Any exception in a step restores the block from entry, clears changed and shows one
  // error box. For example "a\r\nb" gives "a b", and "<p> <b>" gives "<p><b>".
  void CompressBlock(std::u16string& block, bool& changed) {
    // 1
    const std::u16string entry = block;
    changed = false;
    try {
      // 2
      if (Pos(u"  ", block) != 0) changed = true;
      while (const std::int32_t p = Pos(u"  ", block)) Delete(block, p, 1);
      // 3
      SetProgress(1);
      // 4, 5, 6
      ReplaceBreaks(block, changed, u"\r\n");
      ReplaceBreaks(block, changed, u"\r");
      ReplaceBreaks(block, changed, u"\n");
      // 7
      SetProgress(2);
      // 8
      if (Pos(u"\t", block) != 0) {
        changed = true;
        view_.ProcessMessages();
      }
      while (const std::int32_t p = Pos(u"\t", block)) Delete(block, p, 1);
      // 9
      std::int32_t i = 1;
      while (i <= Length(block)) {
        // The space at 1-based i sits between '>' and '<'. The check i < Length makes sure the '<'
        // exists. After a deletion the '<' moves to i and is passed over by ++i, so "> < <" gives
        // ">< <".
        if (i > 1 && i < Length(block) && block[i - 1] == u' ' && block[i - 2] == u'>' && block[i] == u'<') {
          bool gap = true;
          // Only a lower-case 'a' right after the '<' keeps the space, so "<p> <A HREF>" still
          // loses it.
          if (i + 2 <= Length(block) && block[i + 1] == u'a') gap = false;
          if (gap) {
            Delete(block, i, 1);
            changed = true;
          }
        }
        try {
          // The gauge is asked again at every position against the block's current length, so each
          // deletion shifts where the percentage changes. A failing progress call is ignored here
          // and does not roll the block back.
          SetProgress(MyTools->CalculateGauge(i, 0, Length(block)));
        } catch (...) {
        }
        // Every 50th position lets messages through. A failure here is not caught, so it rolls
        // back the whole block.
        if (i % 50 == 0) view_.ProcessMessages();
        ++i;
      }
      // 10
      block = TrimRight(block);
    } catch (...) {
      block = entry;
      changed = false;
      view_.ShowMessage(TMessageKind::Error, kBlockFailedMessage);
    }
  }

 private:
  // The same position is sent only once. progressKnown_ is cleared before the view call, so if
  // that call throws, the next position is always sent, even an equal one.
  void SetProgress(int position) {
    if (progressKnown_ && position == progress_) return;
    progressKnown_ = false;
    view_.SetProgress(position);
    progress_ = position;
    progressKnown_ = true;
  }

  // Removes each occurrence of one break, starting from the first. A space goes in its place
  // unless the following character is a space, '=', '<' or '>', or the break ended the block. CR
  // LF is done before lone CR and LF so that it becomes one space, not two. For example "a\r\n b"
  // gives "a b", and "a \r\nb" gives "a  b".
  void ReplaceBreaks(std::u16string& block, bool& changed, std::u16string_view lineBreak) {
    if (Pos(lineBreak, block) != 0) {
      changed = true;
      view_.ProcessMessages();
    }
    while (const std::int32_t p = Pos(lineBreak, block)) {
      Delete(block, p, static_cast<std::int32_t>(lineBreak.size()));
      if (p <= Length(block)) {
        const char16_t next = block[static_cast<std::size_t>(p - 1)];
        // One character inserted as such: GCC 12 warns falsely (-Wrestrict)
        // on the inlined insert of a one-character text here.
        if (next != u' ' && next != u'=' && next != u'<' && next != u'>') {
          block.insert(static_cast<std::size_t>(p - 1), 1, u' ');
        }
      }
    }
  }

  // Rewrites the same span in both copies at the position found in the upper-case one. Every case
  // variant of a tag is thereby lowered in work_, while the two copies keep equal lengths. The
  // loop ends because the lowered text no longer matches the pattern in upper_. A prefix such as
  // "<PREVIEW" is lowered as well.
  void NormaliseTags() {
    static constexpr std::u16string_view kPairs[4][2] = {
        {u"<SCRIPT", u"<script"}, {u"</SCRIPT", u"</script"}, {u"<PRE", u"<pre"}, {u"</PRE", u"</pre"}};
    for (const auto& pair : kPairs) {
      const auto count = static_cast<std::int32_t>(pair[0].size());
      while (const std::int32_t p = Pos(pair[0], upper_)) {
        Delete(upper_, p, count);
        Insert(pair[1], upper_, p);
        Delete(work_, p, count);
        Insert(pair[1], work_, p);
      }
    }
  }

  // Cuts work_ into the pieces before each "<script" and the sections up to the next "</script>".
  // Pieces are compressed and sections are copied, and the rest after the last section is
  // compressed too. It returns false on a missing end, which leaves the caller's text untouched.
  bool CompressScripts(std::u16string& output) {
    // 1
    view_.SetLabelVisible(TLabel::ScriptLabel, true);
    // 2
    while (Pos(u"<script", work_) != 0) {
      // a
      if (Pos(u"</script>", work_) == 0) {
        view_.ShowMessage(TMessageKind::Error, kMissingScriptEndMessage);
        return false;
      }
      // b
      const std::int32_t s = Pos(u"<script", work_);
      std::u16string before = Copy(work_, 1, s - 1);
      work_ = Copy(work_, s, kMaxInt);
      // c
      const std::int32_t e = Pos(u"</script>", work_);
      // For e > 0, the section runs from 1 to e + 8, which takes the 9-character "</script>". In
      // "</script>x<script> \r\ny  z" the only end lies before the cut, so e is 0, the section is
      // the 8 characters "<script>", and the rest begins with " \r\n".
      const std::u16string section = Copy(work_, 1, e + 8);
      work_ = Copy(work_, e + 9, kMaxInt);
      // d
      if (Pos(u"<pre", before) != 0) {
        std::u16string result;
        if (!CompressOutsidePre(before, result)) return false;
        // A pre path can change a piece without the last block's flag showing it, so the texts are
        // compared instead.
        if (result != before) replace_ = true;
        before = result;
      } else {
        CompressBlock(before, changed_);
      }
      // e
      before = TrimRight(TrimLeft(before));
      output += before;
      if (changed_) replace_ = true;
      // f: a section cut short (e = 0) keeps its last character, so that a
      // blank there does not let "<script" run into what follows it.
      output += e == 0 ? section : TrimRight(section);
    }
    // 3
    if (work_.empty()) return true;
    if (Pos(u"<pre", work_) != 0) {
      std::u16string result;
      if (!CompressOutsidePre(work_, result)) return false;
      if (result != work_) replace_ = true;
      work_ = result;
    } else {
      CompressBlock(work_, changed_);
    }
    // 4
    output += TrimLeft(work_);
    if (changed_) replace_ = true;
    return true;
  }

  // The piece is taken by value because it is consumed as sections are cut off. Pre sections pass
  // through unchanged. With e = 0 the section is the first five characters, so "<pre\r\ny  z"
  // keeps "<pre\r", and the rest "\ny  z" becomes " y z".
  bool CompressOutsidePre(std::u16string piece, std::u16string& result) {
    // 1
    result.clear();
    view_.SetLabelVisible(TLabel::PreLabel, true);
    // 2
    while (Pos(u"<pre", piece) != 0) {
      // a
      if (Pos(u"</pre>", piece) == 0) {
        view_.ShowMessage(TMessageKind::Error, kMissingPreEndMessage);
        return false;
      }
      // b
      const std::int32_t s = Pos(u"<pre", piece);
      std::u16string before = Copy(piece, 1, s - 1);
      piece = Copy(piece, s, kMaxInt);
      // c
      const std::int32_t e = Pos(u"</pre>", piece);
      const std::u16string section = Copy(piece, 1, e + 5);
      piece = Copy(piece, e + 6, kMaxInt);
      // d
      CompressBlock(before, changed_);
      result += before;
      result += section;
    }
    // 3
    if (!piece.empty()) {
      CompressBlock(piece, changed_);
      result += piece;
    }
    return true;
  }

  IMainView& view_;
  // The working copy, which is consumed piece by piece as sections are cut off.
  std::u16string work_;
  // The upper-case twin of work_. It is aligned with work_ only while NormaliseTags runs.
  std::u16string upper_;
  bool changed_ = false;
  // Tells whether the output replaces the text at the end. It is set by any counted block change
  // or by a pre piece that differs from its input.
  bool replace_ = false;
  int progress_ = 0;
  bool progressKnown_ = false;
};

}  // namespace tavi::model
