/*
 * Decodes UTF-16 and UTF-32 input that starts with a byte-order mark into UTF-8, and rewrites
 * UTF-8 so that bad sequences become U+FFFD. Decode finds the mark with StartsWith, strips it and
 * hands the rest to DecodeUtf16, DecodeUtf32 or SanitizeUtf8; the first two read their code units
 * through Unit. CharacterCount counts the code points of text that is already well-formed.
 */
#include "server/common/BomTextDecoder.h"

#include <cstdint>
#include <initializer_list>

#include "language/text/Utf8Text.h"

namespace varkolin {

namespace {

bool StartsWith(std::string_view bytes, std::initializer_list<unsigned char> mark) {
  // Input shorter than the mark cannot match, and this check also keeps the indexing below inside
  // the view.
  if (bytes.size() < mark.size()) return false;
  std::size_t i = 0;
  for (unsigned char b : mark) {
    if (static_cast<unsigned char>(bytes[i++]) != b) return false;
  }
  return true;
}

std::uint32_t Unit(std::string_view bytes, std::size_t at, std::size_t width, bool bigEndian) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // Big-endian takes the bytes in order and little-endian from the last one: the bytes 34 12 at
    // width 2 give 0x1234 when read little-endian.
    const auto b = static_cast<unsigned char>(bytes[at + (bigEndian ? i : width - 1 - i)]);
    value = (value << 8) | b;
  }
  return value;
}

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at + 2 <= bytes.size()) {
    const std::uint32_t unit = Unit(bytes, at, 2, bigEndian);
    at += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 2 <= bytes.size()) {
      const std::uint32_t low = Unit(bytes, at, 2, bigEndian);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        at += 2;
        // A high surrogate followed by a low one forms one code point: D83D then DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        Utf8Text::AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    // A lone surrogate becomes U+FFFD. This covers a high one at the end or before a non-low unit,
    // and any unpaired low one.
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      Utf8Text::AppendUtf8(out, Utf8Text::kReplacement);
    } else {
      Utf8Text::AppendUtf8(out, unit);
    }
  }
  // A single trailing byte too short to make a unit becomes one U+FFFD.
  if (at < bytes.size()) Utf8Text::AppendUtf8(out, Utf8Text::kReplacement);
  return out;
}

std::string DecodeUtf32(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size() / 2);
  std::size_t at = 0;
  while (at + 4 <= bytes.size()) {
    const std::uint32_t cp = Unit(bytes, at, 4, bigEndian);
    at += 4;
    // Values above 0x10FFFF and surrogate values are not code points, so they become U+FFFD.
    const bool valid = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    Utf8Text::AppendUtf8(out, valid ? cp : Utf8Text::kReplacement);
  }
  if (at < bytes.size()) Utf8Text::AppendUtf8(out, Utf8Text::kReplacement);
  return out;
}

}  // namespace

std::string BomTextDecoder::Decode(std::string_view bytes) {
  // UTF-32 LE must be tested before UTF-16 LE: its mark begins with FF FE.
  if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) return SanitizeUtf8(bytes.substr(3));
  if (StartsWith(bytes, {0x00, 0x00, 0xFE, 0xFF})) return DecodeUtf32(bytes.substr(4), true);
  if (StartsWith(bytes, {0xFF, 0xFE, 0x00, 0x00})) return DecodeUtf32(bytes.substr(4), false);
  if (StartsWith(bytes, {0xFE, 0xFF})) return DecodeUtf16(bytes.substr(2), true);
  if (StartsWith(bytes, {0xFF, 0xFE})) return DecodeUtf16(bytes.substr(2), false);
  return SanitizeUtf8(bytes);
}

std::string BomTextDecoder::SanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    const char32_t cp = Utf8Text::DecodeNext(bytes, pos);
    // When DecodeNext yields U+FFFD, the encoded replacement is written; otherwise the decoded
    // sequence is copied byte for byte.
    if (cp == Utf8Text::kReplacement) {
      Utf8Text::AppendUtf8(out, cp);
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

std::size_t BomTextDecoder::CharacterCount(std::string_view utf8) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // An ASCII run counts one character per byte in a single step. The byte that stops the run
    // starts a multibyte sequence, which counts as one character.
    const std::size_t end = Utf8Text::AsciiRunEnd(utf8, pos);
    count += end - pos;
    pos = end;
    if (pos == utf8.size()) break;
    pos += Utf8Text::SequenceLength(utf8, pos);
    ++count;
  }
  return count;
}

}  // namespace varkolin
