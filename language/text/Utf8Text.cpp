/*
 * Decodes and encodes UTF-8 code points and answers character-class, casing, trimming and prefix
 * questions over raw byte strings. DecodeNext is the core: SequenceLength, PrefixBytes, TrimStart
 * and TrimEnd step through text with it, so each takes a malformed byte as a one-byte U+FFFD and
 * never splits a well-formed sequence. IsLetter and IsDecimalDigit answer ASCII directly and
 * search sorted range tables for the rest. AsciiRunEnd and JsonPlainRunEnd test eight bytes per
 * step to skip long plain runs.
 */
#include "language/text/Utf8Text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace varkolin {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "language/text/UnicodeTables.inc"

// upper_bound finds the first range starting after cp, so only the range before it can hold cp;
// the table must be sorted by first and free of overlaps. With ranges [0x41,0x5A] and [0x61,0x7A],
// cp 0x63 steps back to the second range and is inside it, while cp 0x5F steps back to the first
// and lies past its end.
template <std::size_t N>
bool InRanges(const CodePointRange (&table)[N], char32_t cp) {
  const auto* end = table + N;
  const auto* it = std::upper_bound(
      table, end, cp, [](char32_t v, const CodePointRange& r) { return v < r.first; });
  // cp is below the start of every range.
  if (it == table) return false;
  --it;
  return cp <= it->last;
}

bool IsContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

}  // namespace

// pos must be below text.size(): text[pos] is read unchecked.
char32_t Utf8Text::DecodeNext(std::string_view text, std::size_t& pos) {
  const std::size_t n = text.size();
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte gives the sequence length, its payload bits and the smallest value that needs
  // that length, so overlong forms can be refused below.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // A sequence cut off by the end of the text.
  if (pos + len > n) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[pos + k]);
    // Only one byte is skipped, so the byte that broke the sequence is decoded on its own by the
    // next call.
    if (!IsContinuation(b)) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return cp;
}

// Any byte with its high bit set stops the word loop; the byte loop then finds the exact position
// inside that word and covers a tail shorter than eight bytes.
std::size_t Utf8Text::AsciiRunEnd(std::string_view text, std::size_t pos) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const std::size_t n = text.size();
  for (; pos + sizeof(std::uint64_t) <= n; pos += sizeof(std::uint64_t)) {
    std::uint64_t word;
    // memcpy reads the word without any alignment requirement on the text.
    std::memcpy(&word, text.data() + pos, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  while (pos < n && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
  return pos;
}

// Unlike AsciiRunEnd there is no byte loop: the result is pos plus a multiple of eight and may lie
// before the first byte needing an escape.
std::size_t Utf8Text::JsonPlainRunEnd(std::string_view text, std::size_t pos) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const auto hasZeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
  for (; pos + sizeof(std::uint64_t) <= text.size(); pos += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + pos, sizeof word);
    // With no high bit set, (word - 0x20 each) borrows into a byte's high
    // bit exactly where that byte is below 0x20.
    const std::uint64_t stop = (word & kHighBits) | ((word - 0x20 * kOnes) & ~word & kHighBits) |
                               hasZeroByte(word ^ ('"' * kOnes)) |
                               hasZeroByte(word ^ ('\\' * kOnes)) |
                               hasZeroByte(word ^ (0x7F * kOnes));
    // XOR with a repeated byte turns matching bytes to zero, so each hasZeroByte test flags one of
    // quote, backslash or DEL.
    if (stop != 0) break;
  }
  return pos;
}

std::size_t Utf8Text::SequenceLength(std::string_view text, std::size_t pos) {
  std::size_t p = pos;
  DecodeNext(text, p);
  return p - pos;
}

// For U+00E9 the lead is 0xC0 | 3 = 0xC3 and the trail 0x80 | 0x29 = 0xA9.
void Utf8Text::AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Utf8Text::Encode(char32_t cp) {
  std::string s;
  AppendUtf8(s, cp);
  return s;
}

bool Utf8Text::IsLetter(char32_t cp) {
  if (cp < 0x80) return IsAsciiLetter(cp);
  return InRanges(kLetterRanges, cp);
}

bool Utf8Text::IsDecimalDigit(char32_t cp) {
  if (cp < 0x80) return IsAsciiDigit(cp);
  return InRanges(kDecimalDigitRanges, cp);
}

bool Utf8Text::IsWhiteSpace(char32_t cp) {
  if (cp == U' ' || (cp >= 0x09 && cp <= 0x0D)) return true;
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string Utf8Text::AsciiLower(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string Utf8Text::AsciiUpper(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool Utf8Text::EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Whole sequences are taken while they end within maxBytes: for "aé" (61 C3 A9) and maxBytes 2,
// 'a' ends at 1 and é at 3, so only "a" is kept.
std::string_view Utf8Text::PrefixBytes(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    DecodeNext(text, next);
    if (next > maxBytes) break;
    pos = next;
  }
  return text.substr(0, pos);
}

std::string_view Utf8Text::TrimStart(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto first = static_cast<unsigned char>(text[pos]);
    if (first < 0x80) {
      if (!IsWhiteSpace(first)) break;
      ++pos;
      continue;
    }
    std::size_t next = pos;
    if (!IsWhiteSpace(DecodeNext(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

// Only a three-byte sequence that ends exactly at the current end is trimmed; a lead byte further
// back fails the pos check.
std::string_view Utf8Text::TrimEnd(std::string_view text) {
  // Read from the end by bytes: every white-space code point is ASCII or one
  // of a few two- and three-byte sequences whose lead byte can never be the
  // tail of another sequence, so matching the last bytes finds exactly what a
  // forward decode would, without walking the whole line.
  std::size_t end = text.size();
  while (end > 0) {
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {
      if (!IsWhiteSpace(last)) break;
      --end;
      continue;
    }
    if (end >= 2 && static_cast<unsigned char>(text[end - 2]) == 0xC2 &&
        (last == 0x85 || last == 0xA0)) {
      end -= 2;
      continue;
    }
    if (end >= 3 && (static_cast<unsigned char>(text[end - 3]) & 0xF0) == 0xE0) {
      std::size_t pos = end - 3;
      if (IsWhiteSpace(DecodeNext(text, pos)) && pos == end) {
        end -= 3;
        continue;
      }
    }
    break;
  }
  return text.substr(0, end);
}

// TrimStart first, so TrimEnd never scans leading white space.
std::string_view Utf8Text::Trim(std::string_view text) {
  return TrimEnd(TrimStart(text));
}

}  // namespace varkolin
