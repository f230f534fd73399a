#include "cli/TextCodec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/TextCodecKernels.h"
#include "cpu/CpuFeatures.h"
#include "cpu/FreshPages.h"

namespace tavi::cli {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves
// undefined map to the control characters of the same value, as browsers do,
// so that every byte sequence decodes.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};


// Text is decoded and encoded in steps of this many bytes or code units, so
// that a string grown for each step is zero-filled while it is in the cache,
// and a piece written out fits a small buffer.
constexpr std::size_t kStep = 16 * 1024;

// No encoding needs more bytes for a code unit; a pair takes four for two.
constexpr std::size_t kMaxBytesPerUnit = 3;


std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string Hex(unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

// The steps of the best instruction set this processor runs (and this
// build allows: the tests build the codecs again without the upper sets).
const codec::TKernels& ChooseKernels() {
  [[maybe_unused]] const cpu::TFeatures& features = cpu::Features();
#if defined(TAVI_CODEC_AVX2) && !defined(TAVI_NO_AVX2) && !defined(TAVI_NO_SSSE3)
  if (features.avx2 && features.ssse3) return codec::kAvx2Kernels;
#endif
#if defined(TAVI_CODEC_SSSE3) && !defined(TAVI_NO_SSSE3)
  if (features.ssse3) return codec::kSsse3Kernels;
#endif
#if defined(__SSE2__) && !defined(TAVI_NO_SSE2)
  if (features.sse2) return codec::kSse2Kernels;
#endif
  return codec::kScalarKernels;
}

const codec::TKernels& Kernels() {
  static const codec::TKernels& kernels = ChooseKernels();
  return kernels;
}

// Decodes UTF-8 from p[0, n) to w, which has room for n code units (UTF-16
// never needs more code units than UTF-8 has bytes); runs of ASCII, most of
// any HTML page, are widened a block at a time. A sequence cut off at the
// end is left for the next call unless last is set. Returns the end of what
// was written; consumed receives the bytes used.
char16_t* DecodeUtf8Into(const unsigned char* p, std::size_t n, std::size_t base, bool last, char16_t* w,
                         std::size_t& consumed) {
  const codec::TKernels& kernels = Kernels();
  std::size_t i = 0;
  while (i < n) {
    i += kernels.decodeWide(p + i, n - i, w);
    const std::size_t ascii = kernels.widenAscii(p + i, n - i, w);
    w += ascii, i += ascii;
    if (i >= n) break;
    // Letters with accents come among ASCII: blocks that mix them stay in
    // the vector steps rather than branch at each; after the wider step,
    // this one goes on where it ended short.
    const std::size_t mixed = kernels.decodeMixed(p + i, n - i, w);
    i += mixed;
    if (mixed != 0) continue;
    const unsigned lead = p[i];
    int length = 0;
    std::uint32_t cp = 0, minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
      throw TCodecError("invalid UTF-8 byte 0x" + Hex(lead, 2), base + i);
    }
    if (i + static_cast<std::size_t>(length) > n) {
      if (!last) break;
      // The bytes there are must still be continuation bytes.
      for (std::size_t k = i + 1; k < n; ++k) {
        if ((p[k] & 0xC0) != 0x80) throw TCodecError("invalid UTF-8 byte 0x" + Hex(p[k], 2), base + k);
      }
      throw TCodecError("truncated UTF-8 sequence", base + i);
    }
    for (int k = 1; k < length; ++k) {
      const unsigned next = p[i + static_cast<std::size_t>(k)];
      if ((next & 0xC0) != 0x80) {
        throw TCodecError("invalid UTF-8 byte 0x" + Hex(next, 2), base + i + static_cast<std::size_t>(k));
      }
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      throw TCodecError("invalid UTF-8 sequence", base + i);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *w++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *w++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *w++ = static_cast<char16_t>(cp);
    }
    i += static_cast<std::size_t>(length);
  }
  consumed = i;
  return w;
}

[[noreturn]] void Unencodable(std::u16string_view text, std::size_t i, TEncoding encoding) {
  throw TCodecError("character U+" + Hex(text[i], 4) + " cannot be written in " + EncodingName(encoding), i);
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::size_t Utf8Size(std::u16string_view text) {
  const std::size_t n = text.size();
  // Without surrogates the size is the units plus one for each at or above
  // U+0080 and one more for each at or above U+0800; any surrogate sends
  // the text through the exact pass that also finds the lone ones.
  std::size_t size = n;
  bool surrogates = false;
  std::size_t i = 0;
  size += Kernels().countUtf8Extra(text.data(), n, i, surrogates);
  for (; i < n; ++i) {
    const unsigned c = text[i];
    size += (c >= 0x80) + (c >= 0x800);
    surrogates = surrogates || (c & 0xF800) == 0xD800;
  }
  if (!surrogates) return size;
  size = 0;
  for (i = 0; i < n; ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      size += 1;
    } else if (c < 0x800) {
      size += 2;
    } else if (c < 0xD800 || c > 0xDFFF) {
      size += 3;
    } else if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(text[i + 1])) {
      size += 4;
      ++i;
    } else {
      Unencodable(text, i, TEncoding::Utf8);
    }
  }
  return size;
}

int SingleByte(char16_t c, bool cp1252) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF) || (!cp1252 && c <= 0xFF)) return c;
  if (cp1252) {
    const auto* at = std::find(kCp1252High.begin(), kCp1252High.end(), c);
    if (at != kCp1252High.end()) return 0x80 + static_cast<int>(at - kCp1252High.begin());
  }
  return -1;
}

// Writes piece, which starts at code unit at of text, in encoding to w,
// which has room for kMaxBytesPerUnit bytes a unit, and returns the end.
// Throws TCodecError at a unit the encoding cannot hold (its index counted in
// text), which may leave part of the piece written.
char* EncodeStep(std::u16string_view text, std::size_t at, std::size_t size, TEncoding encoding, char* w) {
  const char16_t* s = text.data() + at;
  switch (encoding) {
    case TEncoding::Utf8: {
      const codec::TKernels& kernels = Kernels();
      std::size_t i = 0;
      while (i < size) {
        i += kernels.encodeWide(s + i, size - i, w);
        // Each unit left takes at least a byte, so a whole block fits.
        const std::size_t ascii = kernels.narrowAscii(s + i, size - i, w);
        w += ascii, i += ascii;
        // Once a letter with an accent came, more are likely near: blocks
        // that mix them with ASCII stay here rather than branch each time.
        i += kernels.encodeMixed(s + i, size - i, w);
        for (; i < size && s[i] >= 0x80; ++i) {
          std::uint32_t cp = s[i];
          if (cp < 0x800) {
            *w++ = static_cast<char>(0xC0 | (cp >> 6));
            *w++ = static_cast<char>(0x80 | (cp & 0x3F));
          } else if (cp < 0xD800 || cp > 0xDFFF) {
            *w++ = static_cast<char>(0xE0 | (cp >> 12));
            *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (cp & 0x3F));
          } else if (IsHighSurrogate(s[i]) && i + 1 < size && IsLowSurrogate(s[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
            ++i;
            *w++ = static_cast<char>(0xF0 | (cp >> 18));
            *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            Unencodable(text, at + i, encoding);
          }
        }
      }
      return w;
    }
    case TEncoding::Utf16Le:
      for (std::size_t i = 0; i < size; ++i) {
        *w++ = static_cast<char>(s[i] & 0xFF);
        *w++ = static_cast<char>(s[i] >> 8);
      }
      return w;
    case TEncoding::Windows1252:
    case TEncoding::Iso88591: {
      const bool cp1252 = encoding == TEncoding::Windows1252;
      for (std::size_t i = 0; i < size; ++i) {
        const int byte = SingleByte(s[i], cp1252);
        if (byte < 0) Unencodable(text, at + i, encoding);
        *w++ = static_cast<char>(byte);
      }
      return w;
    }
  }
  return w;
}

// Hands f the steps of text, [at, at + size) of about kStep code units
// each, never cut between the two halves of a pair.
template <class F>
void ForEachStep(std::u16string_view text, F&& f) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.size(), at + kStep);
    if (end < text.size() && IsHighSurrogate(text[end - 1]) && IsLowSurrogate(text[end])) ++end;
    f(at, end - at);
    at = end;
  }
}

std::string_view Mark(TEncoding encoding, bool byteOrderMark) {
  if (!byteOrderMark) return {};
  if (encoding == TEncoding::Utf8) return kUtf8Mark;
  if (encoding == TEncoding::Utf16Le) return kUtf16LeMark;
  return {};
}

}  // namespace

std::optional<TEncoding> ParseEncoding(std::string_view name) {
  const std::string n = Lower(name);
  if (n == "utf-8" || n == "utf8") return TEncoding::Utf8;
  if (n == "utf-16le" || n == "utf16le" || n == "utf-16") return TEncoding::Utf16Le;
  if (n == "windows-1252" || n == "cp1252" || n == "win1252") return TEncoding::Windows1252;
  if (n == "iso-8859-1" || n == "iso8859-1" || n == "latin1" || n == "latin-1") return TEncoding::Iso88591;
  return std::nullopt;
}

const char* EncodingName(TEncoding encoding) {
  switch (encoding) {
    case TEncoding::Utf8: return "UTF-8";
    case TEncoding::Utf16Le: return "UTF-16LE";
    case TEncoding::Windows1252: return "windows-1252";
    case TEncoding::Iso88591: return "iso-8859-1";
  }
  return "?";
}

TDecoder::TDecoder(std::optional<TEncoding> requested, std::size_t expectedBytes)
    : requested_(requested), expected_(expectedBytes) {
  result_.encoding = requested.value_or(TEncoding::Utf8);
}

std::size_t TDecoder::Feed(std::string_view bytes, bool last) {
  std::size_t used = 0;
  std::u16string& text = result_.text;
  if (!started_) {
    // Three bytes tell any mark apart; shorter input waits unless it is all.
    if (bytes.size() < kUtf8Mark.size() && !last) return 0;
    started_ = true;
    if (!requested_ && bytes.starts_with(kUtf16LeMark)) result_.encoding = TEncoding::Utf16Le;
    const std::string_view mark = Mark(result_.encoding, true);
    result_.byteOrderMark = !mark.empty() && bytes.starts_with(mark);
    if (result_.byteOrderMark) used = mark.size();
    const std::size_t units = result_.encoding == TEncoding::Utf16Le ? expected_ / 2 : expected_;
    text.reserve(units);
    if (cpu::AdviseHugePages(text.data(), text.capacity() * sizeof(char16_t))) advised_ = text.data();
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + used;
  const std::size_t n = bytes.size() - used;
  const std::size_t base = offset_ + used;
  const bool cp1252 = result_.encoding == TEncoding::Windows1252;

  // Decodes p[at, at + size) and returns the bytes used; the text grows by a
  // step at a time (see kStep).
  auto step = [&](std::size_t at, std::size_t size, bool end) -> std::size_t {
    const std::size_t before = text.size();
    const unsigned char* q = p + at;
    switch (result_.encoding) {
      case TEncoding::Utf8: {
        text.resize(before + size);
        std::size_t consumed = 0;
        char16_t* written = DecodeUtf8Into(q, size, base + at, end, text.data() + before, consumed);
        text.resize(static_cast<std::size_t>(written - text.data()));
        return consumed;
      }
      case TEncoding::Utf16Le: {
        if (end && size % 2 != 0) throw TCodecError("odd number of bytes in UTF-16LE text", base + at + size - 1);
        const std::size_t consumed = size - size % 2;
        text.resize(before + consumed / 2);
        char16_t* w = text.data() + before;
        for (std::size_t i = 0; i < consumed; i += 2) *w++ = static_cast<char16_t>(q[i] | (q[i + 1] << 8));
        return consumed;
      }
      case TEncoding::Windows1252:
      case TEncoding::Iso88591: {
        text.resize(before + size);
        char16_t* w = text.data() + before;
        for (std::size_t i = 0; i < size; ++i) {
          const unsigned char b = q[i];
          w[i] = (cp1252 && b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
        }
        return size;
      }
    }
    return size;
  };

  // Only the last step may stop short: kStep is even and far longer than a
  // UTF-8 sequence, so a step cut inside a character hands it to the next.
  std::size_t consumed = 0;
  while (consumed < n) {
    const std::size_t size = std::min(n - consumed, kStep);
    const bool end = consumed + size == n;
    const std::size_t stepUsed = step(consumed, size, last && end);
    consumed += stepUsed;
    if (end && stepUsed < size) break;
  }
  used += consumed;
  offset_ += used;
  return used;
}

TDecoded TDecoder::Finish() && {
  std::u16string& text = result_.text;
  if (advised_ && advised_ == text.data()) {
    // The terminator is the last unit in use.
    cpu::ReleaseSpareHugePages(text.data(), (text.size() + 1) * sizeof(char16_t), text.capacity() * sizeof(char16_t));
  }
  return std::move(result_);
}

TDecoded Decode(std::string_view bytes, std::optional<TEncoding> requested) {
  TDecoder decoder(requested, bytes.size());
  decoder.Feed(bytes, true);
  return std::move(decoder).Finish();
}

std::size_t EncodedSize(std::u16string_view text, TEncoding encoding) {
  switch (encoding) {
    case TEncoding::Utf8: return Utf8Size(text);
    case TEncoding::Utf16Le: return 2 * text.size();
    case TEncoding::Windows1252:
    case TEncoding::Iso88591: {
      const bool cp1252 = encoding == TEncoding::Windows1252;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (SingleByte(text[i], cp1252) < 0) Unencodable(text, i, encoding);
      }
      return text.size();
    }
  }
  return 0;
}

bool CanEncode(TEncoding encoding, char32_t c) {
  switch (encoding) {
    case TEncoding::Utf8:
    case TEncoding::Utf16Le: return true;
    case TEncoding::Windows1252:
    case TEncoding::Iso88591:
      return c <= 0xFFFF && SingleByte(static_cast<char16_t>(c), encoding == TEncoding::Windows1252) >= 0;
  }
  return false;
}

std::string Encode(std::u16string_view text, TEncoding encoding, bool byteOrderMark) {
  const std::string_view mark = Mark(encoding, byteOrderMark);
  // Reserved once at the exact size; each step is encoded in a small buffer,
  // in the cache, and appended, so that the string is written only once.
  std::string out;
  out.reserve(mark.size() + EncodedSize(text, encoding));
  out.append(mark);
  std::vector<char> buffer(kMaxBytesPerUnit * (std::min(text.size(), kStep) + 1));
  ForEachStep(text, [&](std::size_t at, std::size_t units) {
    const char* end = EncodeStep(text, at, units, encoding, buffer.data());
    out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  });
  return out;
}

std::string_view TEncodedText::bytes() const {
  if (!inText_) return own_;
  return std::string_view(reinterpret_cast<const char*>(text_.data()), size_);
}

void TEncodedText::Compact() {
  if (!inText_) return;
  own_.assign(bytes());
  std::u16string().swap(text_);
  inText_ = false;
}

TEncodedText EncodeInPlace(std::u16string text, TEncoding encoding, bool byteOrderMark,
                           const TStepConversion& convert) {
  // The bytes go to the text's own buffer, behind the units still to be
  // read: HTML in UTF-8 or a single-byte encoding takes about one byte a
  // unit, two fewer than its UTF-16, so they nearly always fit there. A step
  // of n units is encoded straight into the buffer when the bytes so far end
  // at least n units before the step's end: each unit takes at most three
  // bytes and frees two, so its bytes never reach a unit not yet read (the
  // vector stores write no further than the block just read). Otherwise,
  // and always for the first step and a byte-order mark, the step goes
  // through a small buffer in the cache; bytes that would overtake the
  // reading move, with all before them, to a string of their own, and the
  // rest follows them there. A converted step is read whole before it is
  // encoded, and the same room holds for its bytes.
  TEncodedText result;
  const std::string_view mark = Mark(encoding, byteOrderMark);
  std::vector<char> buffer;
  char* const base = reinterpret_cast<char*>(text.data());
  std::size_t written = 0;
  bool inText = true;
  std::string own;
  std::size_t pending = mark.size();
  std::size_t convertedBefore = 0;
  ForEachStep(text, [&](std::size_t at, std::size_t units) {
    std::u16string_view source = text;
    std::size_t from = at;
    std::size_t size = units;
    if (convert) {
      source = convert(std::u16string_view(text).substr(at, units));
      from = 0;
      size = source.size();
    }
    // An error's index counts units in source, from convertedBefore on.
    const std::size_t most = kMaxBytesPerUnit * size;
    if (inText && pending == 0 && written + most <= 2 * (at + units)) {
      try {
        written = static_cast<std::size_t>(EncodeStep(source, from, size, encoding, base + written) - base);
      } catch (const TCodecError& error) {
        throw TCodecError(error.what(), error.where() + convertedBefore);
      }
      convertedBefore += convert ? size : 0;
      return;
    }
    if (buffer.size() < pending + most) buffer.resize(pending + most);
    if (pending != 0) std::copy(mark.begin(), mark.end(), buffer.data());
    const char* end = nullptr;
    try {
      end = EncodeStep(source, from, size, encoding, buffer.data() + pending);
    } catch (const TCodecError& error) {
      throw TCodecError(error.what(), error.where() + convertedBefore);
    }
    convertedBefore += convert ? size : 0;
    const auto bytes = static_cast<std::size_t>(end - buffer.data());
    pending = 0;
    if (inText && written + bytes > 2 * (at + units)) {
      own.reserve(written + bytes + kMaxBytesPerUnit * (text.size() - at - units));
      own.assign(base, written);
      inText = false;
    }
    if (inText) {
      std::memcpy(base + written, buffer.data(), bytes);
    } else {
      own.append(buffer.data(), bytes);
    }
    written += bytes;
  });
  if (pending != 0) {
    // Only a mark: an empty text has no room for it.
    own.assign(mark);
    inText = false;
  }
  result.inText_ = inText;
  if (inText) {
    result.text_ = std::move(text);
    result.size_ = written;
  } else {
    result.own_ = std::move(own);
  }
  return result;
}

}  // namespace tavi::cli
