#include "language/report/RapidJsonConfig.h"  // first: fixes RAPIDJSON_ASSERT for this file

#include "language/report/HelperJsonWriter.h"

#include <algorithm>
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
    if (text_.capacity() - text_.size() < count) text_.reserve(std::max(text_.capacity() * 2, text_.size() + count));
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
[[maybe_unused]] void PutReserve(StringOutput& stream, std::size_t count) { stream.Reserve(count); }
[[maybe_unused]] void PutUnsafe(StringOutput& stream, char c) { stream.Put(c); }

using CompactWriter = rapidjson::Writer<StringOutput>;
using IndentedWriter = rapidjson::PrettyWriter<StringOutput>;

// The report must be well-formed UTF-8 even when a program text is not; a
// malformed sequence becomes U+FFFD, as decoding the bytes would give.
std::string_view WellFormedUtf8(std::string_view text, std::string& scratch) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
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

rapidjson::SizeType JsonLength(std::string_view text) {
  return static_cast<rapidjson::SizeType>(text.size());
}

std::string_view TrimJsonWhiteSpace(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

// Accepts exactly one JSON value with optional white space around it; the
// iterative parser keeps a hostile nesting depth off the call stack.
void ValidateSingleJsonValue(std::string_view json) {
  if (json.find('\0') != std::string_view::npos) {
    throw JsonWriterException("Raw JSON is not a single JSON value: it contains a NUL character.");
  }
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

  void String(std::string_view text) {
    const std::string_view safe = WellFormedUtf8(text, scratch);
    Visit([&](auto& w) { w.String(safe.data(), JsonLength(safe)); });
  }

  void Key(std::string_view text) {
    const std::string_view safe = WellFormedUtf8(text, scratch);
    Visit([&](auto& w) { w.Key(safe.data(), JsonLength(safe)); });
  }

  // The writer places the separator and keeps its count of values; the text
  // itself goes into the buffer in one piece rather than a byte at a time.
  void Raw(std::string_view json, rapidjson::Type type) {
    Visit([&](auto& w) { w.RawValue("", 0, type); });
    buffer.Append(json);
  }

  void Number(std::string_view digits) { Raw(digits, rapidjson::kNumberType); }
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

void HelperJsonWriter::BeginMember(NullableText name) {
  if (!impl_) throw JsonWriterException("The JSON writer has been disposed.");
  if (finalized_) {
    throw JsonWriterException("Cannot add a JSON member after the object was finalized.");
  }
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
  BeginMember(name);
  WriteStringValue(text);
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
  BeginMember(name);
  impl_->Raw(json, rapidjson::kObjectType);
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
  impl_->Visit([](auto& w) { w.EndObject(); });
  finalized_ = true;
  return impl_->buffer.Take();
}

void HelperJsonWriter::Dispose() noexcept {
  impl_.reset();
}

}  // namespace varkolin
