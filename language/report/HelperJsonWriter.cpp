#include "language/report/RapidJsonConfig.h"  // first: fixes RAPIDJSON_ASSERT for this file

#include "language/report/HelperJsonWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>
#include <variant>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include "language/text/InvariantNumber.h"
#include "language/text/LargeBuffer.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

// The report's one growing buffer. It is a std::string so that the finished
// report is handed over without a copy: a large regression report is tens of
// megabytes, and a second copy of it would be the peak of the whole solve.
class StringOutput {
 public:
  using Ch = char;

  void Put(char c) { text_.push_back(c); }
  void Flush() {}
  void Reserve(std::size_t count) {
    if (text_.capacity() - text_.size() < count)
      LargeBuffer::Reserve(text_, std::max(text_.capacity() * 2, text_.size() + count));
  }
  void ReserveExactly(std::size_t count) {
    if (text_.capacity() - text_.size() < count) LargeBuffer::Reserve(text_, text_.size() + count);
  }
  void Append(std::string_view piece) {
    Reserve(piece.size());
    text_.append(piece);
  }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// Found by argument-dependent lookup from RapidJSON's writers in place of its
// generic versions, which reserve nothing.
[[maybe_unused]] void PutReserve(StringOutput& stream, std::size_t count) {
  stream.Reserve(count);
}
[[maybe_unused]] void PutUnsafe(StringOutput& stream, char c) {
  stream.Put(c);
}

using CompactWriter = rapidjson::Writer<StringOutput>;
using IndentedWriter = rapidjson::PrettyWriter<StringOutput>;

// The report must be well-formed UTF-8 even when a program text is not; a
// malformed sequence becomes U+FFFD, as decoding the bytes would give.
std::string_view WellFormedUtf8(std::string_view text, std::string& scratch) {
  std::size_t pos = 0;
  while ((pos = Utf8Text::AsciiRunEnd(text, pos)) < text.size()) {
    const std::size_t start = pos;
    // A real U+FFFD is three bytes; a bad byte also decodes as U+FFFD but
    // advances by one.
    if (Utf8Text::DecodeNext(text, pos) == Utf8Text::kReplacement && pos - start == 1) {
      scratch.assign(text.substr(0, start));
      std::size_t p = start;
      while (p < text.size()) Utf8Text::AppendUtf8(scratch, Utf8Text::DecodeNext(text, p));
      return scratch;
    }
  }
  return text;
}

// The escape letter of each byte inside a JSON string, 0 for a byte written
// as it is: quote, backslash and the control characters, the short forms
// where JSON has them and \u00XX otherwise. This is exactly what RapidJSON's
// writer escapes, so the texts are the same as before strings bypassed it.
constexpr std::array<char, 256> kStringEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// The quoted, escaped string, with the unescaped runs found a word at a time
// and copied in one piece: a program's source is megabytes of them.
void AppendQuoted(StringOutput& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.Reserve(text.size() + 2);
  out.Put('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    i = Utf8Text::JsonPlainRunEnd(text, i);
    if (i == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    const char escape = kStringEscapes[byte];
    if (escape == 0) continue;
    out.Append(text.substr(run, i - run));
    run = i + 1;
    if (escape == 'u') {
      const char unit[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]};
      out.Append(std::string_view(unit, sizeof unit));
    } else {
      const char pair[] = {'\\', escape};
      out.Append(std::string_view(pair, sizeof pair));
    }
  }
  out.Append(text.substr(run));
  out.Put('"');
}

std::string_view TrimJsonWhiteSpace(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

// A grammar check of one JSON value that converts nothing: RapidJSON's reader
// turns every number into a double, which made checking a nested object cost
// more than writing it. True only where the full reader surely accepts the
// text (well-formed UTF-8 assumed); anything doubtful (an error, a control
// character, a surrogate escape, a number near the limits of a double) goes
// to that reader, which then accepts it or names the fault.
class PlainJsonCheck {
 public:
  explicit PlainJsonCheck(std::string_view json) : p_(json.data()), end_(p_ + json.size()) {}

  bool IsOneValue() {
    SkipWhiteSpace();
    while (true) {
      const Step step = Value();
      if (step == Step::kFailed) return false;
      if (step == Step::kValueFollows) continue;
      // After a value: close what ends here, then a separator or the end.
      while (true) {
        SkipWhiteSpace();
        if (open_.empty()) return p_ == end_;
        if (p_ == end_) return false;
        const char closer = open_.back() == '{' ? '}' : ']';
        if (*p_ == closer) {
          ++p_;
          open_.pop_back();
          continue;
        }
        if (*p_ != ',') return false;
        ++p_;
        SkipWhiteSpace();
        if (open_.back() == '{' && !MemberName()) return false;
        break;
      }
    }
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  void SkipWhiteSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  enum class Step { kFailed, kComplete, kValueFollows };

  // One value, or the start of a container: an object or array that opens
  // is pushed (its first member name read) and its first value follows, so
  // nesting depth costs heap, never call stack.
  Step Value() {
    if (p_ == end_) return Step::kFailed;
    const auto complete = [](bool ok) { return ok ? Step::kComplete : Step::kFailed; };
    switch (*p_) {
      case '{':
        ++p_;
        SkipWhiteSpace();
        if (p_ != end_ && *p_ == '}') {
          ++p_;
          return Step::kComplete;
        }
        open_.push_back('{');
        return MemberName() ? Step::kValueFollows : Step::kFailed;
      case '[':
        ++p_;
        SkipWhiteSpace();
        if (p_ != end_ && *p_ == ']') {
          ++p_;
          return Step::kComplete;
        }
        open_.push_back('[');
        return Step::kValueFollows;
      case '"':
        return complete(String());
      case 't':
        return complete(Literal("true"));
      case 'f':
        return complete(Literal("false"));
      case 'n':
        return complete(Literal("null"));
      default:
        return complete(Number());
    }
  }

  // A name, its colon and the white space up to the value.
  bool MemberName() {
    if (p_ == end_ || *p_ != '"' || !String()) return false;
    SkipWhiteSpace();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    SkipWhiteSpace();
    return true;
  }

  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool String() {
    ++p_;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++p_;
        continue;
      }
      if (++p_ == end_) return false;
      if (std::string_view("\"\\/bfnrt").find(*p_) != std::string_view::npos) {
        ++p_;
        continue;
      }
      if (*p_ != 'u' || end_ - p_ < 5) return false;
      unsigned unit = 0;
      for (int k = 1; k <= 4; ++k) {
        const int digit = HexValue(p_[k]);
        if (digit < 0) return false;
        unit = unit * 16 + static_cast<unsigned>(digit);
      }
      if (unit >= 0xD800 && unit <= 0xDFFF) return false;
      p_ += 5;
    }
    return false;
  }

  bool Number() {
    // Far from the limits of a double, where the reader reports a number
    // too big; ours never come near (at most "E+308" on one digit).
    constexpr int kSafeMagnitude = 290;
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return false;
    int wholeDigits = 0;
    if (*p_ == '0') {
      ++p_;
      wholeDigits = 1;
    } else {
      while (p_ != end_ && IsDigit(*p_)) ++p_, ++wholeDigits;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return false;
      while (p_ != end_ && IsDigit(*p_)) ++p_;
    }
    int magnitude = wholeDigits;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      bool negative = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) negative = *p_++ == '-';
      if (p_ == end_ || !IsDigit(*p_)) return false;
      int exponent = 0;
      int digits = 0;
      while (p_ != end_ && IsDigit(*p_)) {
        if (++digits > 3) return false;
        exponent = exponent * 10 + (*p_++ - '0');
      }
      if (!negative) magnitude += exponent;
    }
    return magnitude <= kSafeMagnitude;
  }

  const char* p_;
  const char* end_;
  std::string open_;
};

// Accepts exactly one JSON value with optional white space around it; the
// iterative parser keeps a hostile nesting depth off the call stack.
void ValidateSingleJsonValue(std::string_view json) {
  if (json.find('\0') != std::string_view::npos) {
    throw JsonWriterException("Raw JSON is not a single JSON value: it contains a NUL character.");
  }
  if (PlainJsonCheck(json).IsOneValue()) return;
  rapidjson::MemoryStream stream(json.data(), json.size());
  rapidjson::BaseReaderHandler<> ignore;
  rapidjson::Reader reader;
  const rapidjson::ParseResult result =
      reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(stream,
                                                                                           ignore);
  if (result.IsError()) {
    throw JsonWriterException(std::string("Raw JSON is not a single JSON value: ") +
                              rapidjson::GetParseError_En(result.Code()) + " (offset " +
                              std::to_string(result.Offset()) + ").");
  }
}

const char* NonFiniteText(double value) {
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "Infinity" : "-Infinity";
}

}  // namespace

struct HelperJsonWriter::Impl {
  StringOutput buffer;
  std::variant<CompactWriter, IndentedWriter> writer;
  std::string scratch;

  explicit Impl(bool indented)
      : writer(indented ? decltype(writer)(std::in_place_index<1>, buffer)
                        : decltype(writer)(std::in_place_index<0>, buffer)) {}

  template <class F>
  void Visit(F&& f) {
    std::visit(std::forward<F>(f), writer);
  }

  // Names and string values alike: the writer places the separator (a name
  // is a string to it), the text is escaped here.
  void String(std::string_view text) {
    const std::string_view safe = WellFormedUtf8(text, scratch);
    Visit([&](auto& w) { w.RawValue("", 0, rapidjson::kStringType); });
    AppendQuoted(buffer, safe);
  }

  void Key(std::string_view text) { String(text); }

  // The writer places the separator and keeps its count of values; the text
  // itself goes into the buffer in one piece rather than a byte at a time.
  void Raw(std::string_view json, rapidjson::Type type) {
    Visit([&](auto& w) { w.RawValue("", 0, type); });
    buffer.Append(json);
  }

  void Number(std::string_view digits) { Raw(digits, rapidjson::kNumberType); }

  // Objects opened by StartNestedObject and not yet closed.
  int openNested = 0;
};

HelperJsonWriter::HelperJsonWriter(bool indented) : impl_(std::make_unique<Impl>(indented)) {
  if (indented) std::get<IndentedWriter>(impl_->writer).SetIndent(' ', 2);
  impl_->Visit([](auto& w) { w.StartObject(); });
}

HelperJsonWriter::~HelperJsonWriter() {
  Dispose();
}

HelperJsonWriter::HelperJsonWriter(HelperJsonWriter&&) noexcept = default;
HelperJsonWriter& HelperJsonWriter::operator=(HelperJsonWriter&&) noexcept = default;

void HelperJsonWriter::RequireOpen() const {
  if (!impl_) throw JsonWriterException("The JSON writer has been disposed.");
  if (finalized_) {
    throw JsonWriterException("Cannot add a JSON member after the object was finalized.");
  }
}

void HelperJsonWriter::BeginMember(NullableText name) {
  RequireOpen();
  if (name.IsNull()) throw JsonWriterException::ArgumentNull("name");
  impl_->Key(name.View());
}

void HelperJsonWriter::BeginMember(NullableText name, int firstRow, int firstColumn) {
  if (firstRow < 0 || firstColumn < 0) {
    throw JsonWriterException("The first row and column must not be negative.");
  }
  BeginMember(name);
}

void HelperJsonWriter::WriteKey(NullableText key) {
  if (key.IsNull()) throw JsonWriterException::ArgumentNull("key");
  impl_->Key(key.View());
}

void HelperJsonWriter::WriteStringValue(NullableText text) {
  if (text.IsNull()) {
    impl_->Visit([](auto& w) { w.Null(); });
  } else {
    impl_->String(text.View());
  }
}

void HelperJsonWriter::WriteDoubleValue(double value) {
  if (!std::isfinite(value)) {
    impl_->String(NonFiniteText(value));
    return;
  }
  // The same shortest round-trip text the messages use; it is valid JSON in
  // every case ("1E+21", "1.5E-05", "-0").
  char digits[InvariantNumber::kShortestMaxLength];
  impl_->Number(std::string_view(digits, InvariantNumber::WriteShortest(value, digits)));
}

void HelperJsonWriter::WriteFloatValue(float value) {
  if (!std::isfinite(value)) {
    impl_->String(NonFiniteText(value));
    return;
  }
  // Shortest digits of the float itself, spelled like the doubles: at most
  // nine significant digits, and any such decimal read as a double gives back
  // those same digits as its own shortest form.
  char digits[32];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  double widened = 0.0;
  std::from_chars(digits, written.ptr, widened);
  char shortest[InvariantNumber::kShortestMaxLength];
  impl_->Number(std::string_view(shortest, InvariantNumber::WriteShortest(widened, shortest)));
}

void HelperJsonWriter::WriteSignedValue(long long value) {
  impl_->Visit([&](auto& w) { w.Int64(value); });
}

void HelperJsonWriter::WriteUnsignedValue(unsigned long long value) {
  impl_->Visit([&](auto& w) { w.Uint64(value); });
}

void HelperJsonWriter::StartArray() {
  impl_->Visit([](auto& w) { w.StartArray(); });
}

void HelperJsonWriter::EndArray() {
  impl_->Visit([](auto& w) { w.EndArray(); });
}

void HelperJsonWriter::StartObject() {
  impl_->Visit([](auto& w) { w.StartObject(); });
}

void HelperJsonWriter::EndObject() {
  impl_->Visit([](auto& w) { w.EndObject(); });
}

void HelperJsonWriter::AddStr(NullableText name, NullableText text) {
  RoomForMember(name, text.IsNull() ? 0 : text.View().size());
  BeginMember(name);
  WriteStringValue(text);
}

// A member's room is taken before its name is written: a value too large
// for the memory left then leaves no name without a value behind it, and
// the writer can still take the error that follows.
void HelperJsonWriter::RoomForMember(NullableText name, std::size_t valueBytes) {
  RequireOpen();
  if (!name.IsNull()) impl_->buffer.Reserve(name.View().size() + valueBytes + 16);
}

void HelperJsonWriter::AddNumber(NullableText name, double value) {
  BeginMember(name);
  WriteDoubleValue(value);
}

void HelperJsonWriter::AddNumber(NullableText name, float value) {
  BeginMember(name);
  WriteFloatValue(value);
}

void HelperJsonWriter::AddBool(NullableText name, bool value) {
  BeginMember(name);
  impl_->Visit([&](auto& w) { w.Bool(value); });
}

void HelperJsonWriter::AddNull(NullableText name) {
  BeginMember(name);
  impl_->Visit([](auto& w) { w.Null(); });
}

void HelperJsonWriter::AddIntegerIntArray(NullableText name, std::span<const int> values) {
  BeginMember(name);
  StartArray();
  for (const int v : values) WriteSignedValue(v);
  EndArray();
}

void HelperJsonWriter::AddDoubleArray(NullableText name, std::span<const double> values) {
  BeginMember(name);
  StartArray();
  for (const double v : values) WriteDoubleValue(v);
  EndArray();
}

void HelperJsonWriter::AddFloatArray(NullableText name, std::span<const float> values) {
  BeginMember(name);
  StartArray();
  for (const float v : values) WriteFloatValue(v);
  EndArray();
}

void HelperJsonWriter::AddRawNestedObject(NullableText name, NullableText rawJson) {
  if (name.IsNull() || name.View().empty()) throw JsonWriterException::ArgumentNull("name");
  if (rawJson.IsNull() || rawJson.View().empty()) {
    throw JsonWriterException::ArgumentNull("rawJson");
  }
  std::string scratch;
  const std::string_view json = TrimJsonWhiteSpace(WellFormedUtf8(rawJson.View(), scratch));
  ValidateSingleJsonValue(json);
  RoomForMember(name, json.size());
  BeginMember(name);
  impl_->Raw(json, rapidjson::kObjectType);
}

void HelperJsonWriter::AddNestedObject(NullableText name, HelperJsonWriter& child) {
  if (&child == this) throw JsonWriterException("A JSON writer cannot be nested in itself.");
  if (name.IsNull() || name.View().empty()) throw JsonWriterException::ArgumentNull("name");
  RequireOpen();
  // Finalizing may refuse (a child with an object still open); it does so
  // before this writer has written anything.
  const std::optional<std::string> text = child.FinalizeJson();
  child.Dispose();
  // Room before the name (see RoomForMember), and for what follows as
  // well: a buffer that fits the child exactly would copy it whole again at
  // the next byte written after it.
  const std::size_t bytes = text ? text->size() : 2;
  impl_->buffer.ReserveExactly(name.View().size() + bytes + bytes / 8 + 256);
  BeginMember(name);
  impl_->Raw(text ? std::string_view(*text) : std::string_view("{}"), rapidjson::kObjectType);
}

void HelperJsonWriter::StartNestedObject(NullableText name) {
  BeginMember(name);
  StartObject();
  ++impl_->openNested;
}

void HelperJsonWriter::EndNestedObject() {
  RequireOpen();
  if (impl_->openNested == 0) throw JsonWriterException("No nested JSON object is open.");
  EndObject();
  --impl_->openNested;
}

void HelperJsonWriter::ReserveBytes(std::size_t bytes) {
  RequireOpen();
  impl_->buffer.ReserveExactly(bytes);
}

void HelperJsonWriter::WriteRawArray(NullableText name, std::span<const NullableText> jsonTexts) {
  if (name.IsNull() || name.View().empty()) throw JsonWriterException::ArgumentNull("name");
  // Everything is checked before the first byte is written, so a refused
  // element leaves the report's structure intact.
  std::vector<std::string> owned(jsonTexts.size());
  std::vector<std::string_view> values(jsonTexts.size());
  for (std::size_t i = 0; i < jsonTexts.size(); ++i) {
    if (jsonTexts[i].IsNull()) throw JsonWriterException::ArgumentNull("json");
    values[i] = TrimJsonWhiteSpace(WellFormedUtf8(jsonTexts[i].View(), owned[i]));
    ValidateSingleJsonValue(values[i]);
  }
  BeginMember(name);
  StartArray();
  for (const std::string_view json : values) impl_->Raw(json, rapidjson::kObjectType);
  EndArray();
}

void HelperJsonWriter::AddMessageRows(NullableText name, std::span<const MessageItem> messages) {
  BeginMember(name);
  StartArray();
  for (const MessageItem& item : messages) {
    StartObject();
    impl_->Key("Severity");
    impl_->String(MessageSeverityName(item.Severity));
    impl_->Key("Message");
    impl_->String(item.CleanMessage());
    impl_->Key("LineNumber");
    WriteSignedValue(item.LineNumber);
    EndObject();
  }
  EndArray();
}

std::optional<std::string> HelperJsonWriter::FinalizeJson() {
  if (!impl_ || finalized_) return std::nullopt;
  if (impl_->openNested > 0) throw JsonWriterException("A nested JSON object is still open.");
  impl_->Visit([](auto& w) { w.EndObject(); });
  finalized_ = true;
  return impl_->buffer.Take();
}

void HelperJsonWriter::Dispose() noexcept {
  impl_.reset();
}

}  // namespace varkolin
