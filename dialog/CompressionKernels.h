// The compression run's inner loops ("kernels"), one set per instruction set
// in a file of its own: CompressionScalar.cpp, CompressionSse2.cpp,
// CompressionAvx2.cpp and CompressionAvx512.cpp. The run (Compression.cpp)
// takes the best set this processor runs, chosen once (cpu/CpuFeatures.h).
// Every set gives the same results; the vector ones take eight, sixteen or
// thirty-two code units at a time where nothing needs a closer look, and
// fall back to the scalar steps below for the rest.
//
// Internal to the compression: nothing outside dialog/ and its tests uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavi::compression {

// --- Whitespace pass ----------------------------------------------------------
//
// Collapsing double spaces, replacing CR LF, lone CR and lone LF, and deleting
// tabs are five searches from the start of the block in the step-by-step
// reading, but each of them only ever changes the block at or after the place
// it found, so one left-to-right pass over the original block gives the same
// text. A line break gets a space when the character that follows it at the
// moment it is replaced needs one. That character is the next one in the
// original block unless it begins a line break of a kind replaced earlier (CR
// LF before lone CR before lone LF): such a break has by then become a space or
// vanished in front of a space, "=", "<" or ">", so the first break gets none.
// A break of the same or a later kind is still there and gets it a space.

// What the whitespace pass found, and the length it wrote.
struct TSqueezed {
  std::size_t length = 0;
  bool doubleSpace = false;
  bool crLf = false;
  bool loneCr = false;
  bool loneLf = false;
  bool tab = false;
};

enum TBreakKind { kCrLf = 1, kLoneCr = 2, kLoneLf = 3 };

inline bool BreakNeedsSpace(const char16_t* s, std::size_t next, std::size_t n, int kind) {
  if (next >= n) return false;
  const char16_t c = s[next];
  if (c == u'\r') {
    const int nextKind = (next + 1 < n && s[next + 1] == u'\n') ? kCrLf : kLoneCr;
    return nextKind >= kind;
  }
  if (c == u'\n') return true;
  return c != u' ' && c != u'=' && c != u'<' && c != u'>';
}

// True for the code units the whitespace pass copies as they are: everything
// above U+0020, a control character other than tab, CR and LF, and a space
// that no other space follows.
inline bool IsPlain(const char16_t* s, std::size_t j, std::size_t n) {
  const char16_t c = s[j];
  if (c > u' ') return true;
  if (c == u' ') return !(j + 1 < n && s[j + 1] == u' ');
  return c != u'\t' && c != u'\r' && c != u'\n';
}

// Handles the code unit at s[j], which is not plain: a run of spaces, a tab
// or a line break with the indentation after it. Writes never pass reads, so
// out may be s itself.
[[gnu::always_inline]] inline void SqueezeSpecial(const char16_t* s, std::size_t& j, std::size_t n, char16_t*& w,
                                                  TSqueezed& found) {
  const char16_t c = s[j];
  switch (c) {
    case u' ':
      *w++ = u' ';
      ++j;
      if (j < n && s[j] == u' ') {
        found.doubleSpace = true;
        while (j < n && s[j] == u' ') ++j;
      }
      break;
    case u'\t':
      found.tab = true;
      ++j;
      break;
    case u'\r':
    case u'\n': {
      int kind = kLoneLf;
      if (c == u'\n') {
        found.loneLf = true;
        j += 1;
      } else if (j + 1 < n && s[j + 1] == u'\n') {
        kind = kCrLf;
        found.crLf = true;
        j += 2;
      } else {
        kind = kLoneCr;
        found.loneCr = true;
        j += 1;
      }
      if (BreakNeedsSpace(s, j, n, kind)) {
        *w++ = u' ';
      } else if (j < n && s[j] == u' ') {
        // The indentation of the next line, taken here to save a round.
        *w++ = u' ';
        ++j;
        if (j < n && s[j] == u' ') {
          found.doubleSpace = true;
          while (j < n && s[j] == u' ') ++j;
        }
      }
      break;
    }
    default:
      *w++ = c;
      ++j;
      break;
  }
}

// The pass from s[j] (written up to w) to the end, one unit at a time.
inline void SqueezeRest(const char16_t* s, std::size_t j, std::size_t n, char16_t* w, char16_t* out,
                        TSqueezed& found) {
  while (j < n) {
    while (j < n && IsPlain(s, j, n)) *w++ = s[j++];
    if (j >= n) break;
    SqueezeSpecial(s, j, n, w, found);
  }
  found.length = static_cast<std::size_t>(w - out);
}

// --- Tag gaps -------------------------------------------------------------------
//
// A space at u[k] goes when u[k - 1] is ">", u[k + 1] is "<" and u[k + 2] is
// not "a". Deleting it changes none of these tests for later positions (the
// "<" that moves up is passed over, and it is no space), so the decisions
// depend only on the text the whitespace pass left.

inline bool IsGapAt(const char16_t* u, std::size_t k, std::size_t n) {
  return k >= 1 && k + 1 < n && u[k] == u' ' && u[k - 1] == u'>' && u[k + 1] == u'<' &&
         !(k + 2 < n && u[k + 2] == u'a');
}

// The gaps are closed in batches, whose passes the progress then follows; a
// window of thirty-two units holds at most eleven gaps (two gaps are at
// least three units apart), and a batch stops while a window's gaps fit.
constexpr std::size_t kWindowGaps = 11;

// Where the closing stands: u[k, length) is still to be read, u[0, w) is
// written, count gaps are in the batch. Reads stay ahead of writes by the
// skipped blanks and the gaps closed so far.
struct TGapCursor {
  std::size_t k = 0;
  std::size_t w = 0;
  std::size_t count = 0;
};

// Starts a batch; the first unit is never a gap.
inline void StartGapBatch(std::size_t n, TGapCursor& c) {
  c.count = 0;
  if (c.k == 0 && n > 0) {
    c.k = 1;
    c.w = 1;
  }
}

// The batch from c.k on, one unit at a time. passes (when not null) gets the
// pass of every gap closed: its "<"'s position in the final block, counted
// from 1, plus skip.
inline void CloseGapsRest(char16_t* u, std::size_t n, std::size_t skip, TGapCursor& c, std::uint32_t* passes,
                          std::size_t capacity) {
  for (; c.k < n && c.count + kWindowGaps <= capacity; ++c.k) {
    if (IsGapAt(u, c.k, n)) {
      if (passes != nullptr) passes[c.count] = static_cast<std::uint32_t>(c.w + skip + 1);
      ++c.count;
    } else {
      u[c.w++] = u[c.k];
    }
  }
}

// --- The kernels ------------------------------------------------------------------

struct TKernels {
  // The whitespace pass of s[0, n) into out, which has room for n units; out
  // may be s itself (inPlace).
  TSqueezed (*squeeze)(const char16_t* s, std::size_t n, char16_t* out, bool inPlace);
  // True when s[0, n) holds a change the whitespace pass counts for certain:
  // a tab, a line break or two spaces in a row.
  bool (*certainChange)(const char16_t* s, std::size_t n);
  // Closes the tag gaps of u[0, n) in place from c.k on (after
  // StartGapBatch), until the text ends or the batch has no room left for a
  // window's gaps (capacity counts passes; passes may be null, and then
  // capacity only bounds the batch).
  void (*closeGaps)(char16_t* u, std::size_t n, std::size_t skip, TGapCursor& c, std::uint32_t* passes,
                    std::size_t capacity);
  // Writes to found, from from on, the positions of the "<" that may begin
  // a section tag (every "<" followed by "sc" or "pr", or by "/" and one of
  // them, in either case, and maybe others), until n or until found has
  // fewer than 32 places left; returns where it stopped, count the positions
  // written.
  std::size_t (*scanTags)(const char16_t* s, std::size_t n, std::size_t from, std::uint32_t* found,
                          std::size_t capacity, std::size_t& count);
};

extern const TKernels kScalarKernels;
#if defined(__SSE2__)
extern const TKernels kSse2Kernels;
#endif
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define TAVI_COMPRESSION_AVX2 1
#define TAVI_COMPRESSION_AVX512 1
extern const TKernels kAvx2Kernels;
extern const TKernels kAvx512Kernels;
#endif

}  // namespace tavi::compression
