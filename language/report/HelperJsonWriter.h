#pragma once

#include <concepts>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "language/report/JsonWriterException.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// Builds one report object as JSON text, members in call order. Doubles keep
// every bit (shortest round-trip digits) and the values JSON cannot spell as
// numbers go out as the strings "NaN", "Infinity" and "-Infinity", which the
// front end's report scripts read back. Caller errors raise
// JsonWriterException; nothing here aborts the process.
//
// Use: construct, add members, FinalizeJson, Dispose (the destructor disposes
// too). Nested objects are built in a second writer and added as raw JSON.
class HelperJsonWriter {
 public:
  // A text argument that may be absent: report code hands over optional
  // values, and null has to stay distinguishable from "" (JSON null versus an
  // empty string; a refused null name versus an accepted empty one).
  class NullableText {
   public:
    NullableText(std::nullopt_t) {}
    NullableText(const char* text) {
      if (text != nullptr) text_ = std::string_view(text);
    }
    NullableText(const std::string& text) : text_(text) {}
    NullableText(std::string_view text) : text_(text) {}
    NullableText(const std::optional<std::string>& text) {
      if (text) text_ = std::string_view(*text);
    }

    bool IsNull() const noexcept { return !text_.has_value(); }
    std::string_view View() const noexcept { return text_.value_or(std::string_view()); }

   private:
    std::optional<std::string_view> text_;
  };

  explicit HelperJsonWriter(bool indented = false);
  ~HelperJsonWriter();
  HelperJsonWriter(HelperJsonWriter&&) noexcept;
  HelperJsonWriter& operator=(HelperJsonWriter&&) noexcept;
  HelperJsonWriter(const HelperJsonWriter&) = delete;
  HelperJsonWriter& operator=(const HelperJsonWriter&) = delete;

  // A null text is written as JSON null.
  void AddStr(NullableText name, NullableText text);

  void AddNumber(NullableText name, double value);
  // Shortest digits of the single-precision value: 0.1f is 0.1, 3.0f is 3.
  void AddNumber(NullableText name, float value);
  // Counts and indexes are written exactly in decimal. (Without this overload
  // an int argument would be ambiguous between double and float.)
  template <std::integral T>
  requires(!std::same_as<T, bool>) void AddNumber(NullableText name, T value) {
    BeginMember(name);
    WriteIntegerValue(value);
  }

  void AddBool(NullableText name, bool value);
  void AddNull(NullableText name);

  // Elements may be std::string, string views, C strings or optional texts;
  // a null element is written as null.
  template <std::ranges::input_range R>
  requires std::convertible_to<std::ranges::range_reference_t<const R&>, NullableText>
  void AddStringArray(NullableText name, const R& texts) {
    BeginMember(name);
    StartArray();
    for (const auto& text : texts) WriteStringValue(NullableText(text));
    EndArray();
  }

  void AddIntegerIntArray(NullableText name, std::span<const int> values);
  void AddDoubleArray(NullableText name, std::span<const double> values);
  void AddFloatArray(NullableText name, std::span<const float> values);

  // Rows from firstRow to the last, each from firstColumn to its last
  // element; the 1-based matrices of the engines pass 1 to skip their unused
  // leading row and column. Any range of ranges of doubles will do.
  template <std::ranges::input_range Matrix>
  void AddDouble2DArray(NullableText name, const Matrix& matrix, int firstRow, int firstColumn) {
    BeginMember(name, firstRow, firstColumn);
    StartArray();
    auto row = std::ranges::begin(matrix);
    const auto rowsEnd = std::ranges::end(matrix);
    std::ranges::advance(row, firstRow, rowsEnd);
    for (; row != rowsEnd; ++row) {
      const auto& cells = *row;
      StartArray();
      auto cell = std::ranges::begin(cells);
      const auto cellsEnd = std::ranges::end(cells);
      std::ranges::advance(cell, firstColumn, cellsEnd);
      for (; cell != cellsEnd; ++cell) WriteDoubleValue(static_cast<double>(*cell));
      EndArray();
    }
    EndArray();
  }

  // One member per entry in the map's own order (use an ordered container of
  // pairs to keep insertion order). Values may be texts (null allowed),
  // doubles (non-finite as the three strings) or integers.
  template <std::ranges::input_range Map>
  void AddDictionary(NullableText name, const Map& map) {
    BeginMember(name);
    StartObject();
    for (const auto& [key, value] : map) {
      WriteKey(NullableText(key));
      WriteDictionaryValue(value);
    }
    EndObject();
  }

  // The text must be exactly one JSON value; it is checked (structure and
  // UTF-8) and copied in as it stands. For text from outside this writer.
  void AddRawNestedObject(NullableText name, NullableText rawJson);

  // Nests another writer's object, finalizing it first; a child that was
  // finalized or disposed already gives "{}". Its text is taken as it stands
  // without the checks of AddRawNestedObject: a writer only ever produces
  // one well-formed value, and re-reading a large child cost more than
  // writing it.
  void AddNestedObject(NullableText name, HelperJsonWriter& child);
  // The same for a child handed over whole, as a function that builds one
  // part of a report returns it.
  void AddNestedObject(NullableText name, HelperJsonWriter&& child) {
    AddNestedObject(name, child);
  }

  // Opens an object member that the following adders fill, up to the
  // matching EndNestedObject. A compact writer gives the same text as nesting
  // a compact child, without a second buffer; an indented one indents the
  // members as its own.
  void StartNestedObject(NullableText name);
  void EndNestedObject();

  // Room for about this many more bytes. A builder that knows its report is
  // large spares the buffer its growth copies; pages never written cost no
  // memory, so a generous estimate is harmless.
  void ReserveBytes(std::size_t bytes);

  template <std::ranges::input_range R>
  requires std::convertible_to<std::ranges::range_reference_t<const R&>, NullableText>
  void AddRawNestedArrayObjects(NullableText name, const R& jsonTexts) {
    std::vector<NullableText> texts;
    for (const auto& text : jsonTexts) texts.emplace_back(text);
    WriteRawArray(name, texts);
  }

  // Objects of "Severity" (member name), "Message" (cleaned text) and
  // "LineNumber", in the given order.
  void AddMessageRows(NullableText name, std::span<const MessageItem> messages);

  // Closes the root object and returns the text; later calls, and calls
  // after Dispose, return nullopt and write nothing. A nested object still
  // open is a caller error and raises.
  std::optional<std::string> FinalizeJson();

  // Releases the buffer; later calls do nothing. Allowed without finalizing.
  void Dispose() noexcept;

 private:
  struct Impl;

  // Checks that the writer is open and the name is not null, then writes the
  // name. Every adder starts here, so a refused call leaves nothing behind.
  void RoomForMember(NullableText name, std::size_t valueBytes);
  void BeginMember(NullableText name);
  void RequireOpen() const;
  void BeginMember(NullableText name, int firstRow, int firstColumn);

  void WriteKey(NullableText key);
  void WriteStringValue(NullableText text);
  void WriteDoubleValue(double value);
  void WriteFloatValue(float value);
  void WriteSignedValue(long long value);
  void WriteUnsignedValue(unsigned long long value);
  void StartArray();
  void EndArray();
  void StartObject();
  void EndObject();
  void WriteRawArray(NullableText name, std::span<const NullableText> jsonTexts);

  template <std::integral T>
  void WriteIntegerValue(T value) {
    if constexpr (std::is_signed_v<T>) {
      WriteSignedValue(static_cast<long long>(value));
    } else {
      WriteUnsignedValue(static_cast<unsigned long long>(value));
    }
  }

  template <class V>
  void WriteDictionaryValue(const V& value) {
    if constexpr (std::same_as<V, float>) {
      WriteFloatValue(value);
    } else if constexpr (std::floating_point<V>) {
      WriteDoubleValue(static_cast<double>(value));
    } else if constexpr (std::integral<V>) {
      static_assert(!std::same_as<V, bool>, "dictionary values are texts, numbers or integers");
      WriteIntegerValue(value);
    } else {
      static_assert(std::convertible_to<const V&, NullableText>,
                    "dictionary values are texts, numbers or integers");
      WriteStringValue(NullableText(value));
    }
  }

  std::unique_ptr<Impl> impl_;
  bool finalized_ = false;
};

}  // namespace varkolin
