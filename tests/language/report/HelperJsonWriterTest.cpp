/*
 * Tests HelperJsonWriter, which builds one JSON object member by member and hands out its text
 * once through FinalizeJson. Table-driven cases pin the exact compact text of each adder and check
 * that every refused call raises JsonWriterException before writing anything. Other tests use
 * RapidJSON as the reference: numbers must parse back to the same bits, escaping must match its
 * writer byte for byte, and raw JSON is accepted exactly when its strict reader accepts it. The
 * rest cover nesting of writers or in-place objects, indentation, and the finalize and dispose
 * lifecycle.
 */
#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "language/program/OrderedMap.h"
#include "language/report/HelperJsonWriter.h"

namespace varkolin {
namespace {

// Non-finite values have no JSON literal; the writer emits them as the strings "NaN", "Infinity"
// and "-Infinity".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds with a compact writer (false; true gives the indented form) and returns its text; a
// missing text fails the check and yields "<null>" so the comparison still runs and shows it.
std::string Compact(const std::function<void(HelperJsonWriter&)>& build) {
  HelperJsonWriter w(false);
  build(w);
  auto text = w.FinalizeJson();
  EXPECT_TRUE(text.has_value());
  return text.value_or("<null>");
}

// One compact-output case: a label, the adder calls to make, and the exact expected text.
struct WriterCase {
  const char* what;
  std::function<void(HelperJsonWriter&)> build;
  const char* expected;
};

// Lets gtest print a parameter as its label instead of dumping the bytes of the std::function.
void PrintTo(const WriterCase& c, std::ostream* os) {
  *os << c.what;
}

class CompactOutput : public ::testing::TestWithParam<WriterCase> {};

TEST_P(CompactOutput, WritesExactText) {
  const auto& c = GetParam();
  EXPECT_EQ(Compact(c.build), c.expected) << c.what;
}

// Shared by the 2-D block cases and the negative-row misuse case.
const std::vector<std::vector<double>> kMatrix3x3{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};

INSTANTIATE_TEST_SUITE_P(
    HelperJsonWriter, CompactOutput,
    ::testing::Values(
        WriterCase{"no members", [](HelperJsonWriter&) {}, "{}"},
        WriterCase{"shortest double", [](HelperJsonWriter& w) { w.AddNumber("x", 0.1); },
                   R"({"x":0.1})"},
        WriterCase{"whole double has no fraction",
                   [](HelperJsonWriter& w) { w.AddNumber("x", 3.0); }, R"({"x":3})"},
        WriterCase{"non-finite doubles as strings",
                   [](HelperJsonWriter& w) {
                     // Non-finite doubles become strings, so the result is still valid JSON.
                     w.AddNumber("a", kNaN);
                     w.AddNumber("b", kInf);
                     w.AddNumber("c", -kInf);
                   },
                   R"({"a":"NaN","b":"Infinity","c":"-Infinity"})"},
        WriterCase{"large and small exponents",
                   [](HelperJsonWriter& w) {
                     // Exponents are written with an uppercase E, a sign and at least two digits
                     // (1.5e-5 gives 1.5E-05), and negative zero keeps its sign as -0.
                     w.AddNumber("big", 1e21);
                     w.AddNumber("small", 1.5e-5);
                     w.AddNumber("negzero", -0.0);
                   },
                   R"({"big":1E+21,"small":1.5E-05,"negzero":-0})"},
        WriterCase{"single precision keeps its own shortest digits",
                   [](HelperJsonWriter& w) {
                     // Floats get their own shortest digits, so 0.1f prints as 0.1, not as the
                     // longer digits its double value would need.
                     w.AddNumber("three", 3.0f);
                     w.AddNumber("tenth", 0.1f);
                     w.AddNumber("nan", std::numeric_limits<float>::quiet_NaN());
                   },
                   R"({"three":3,"tenth":0.1,"nan":"NaN"})"},
        WriterCase{"integers exactly",
                   [](HelperJsonWriter& w) {
                     // 16777217 is 2^24 + 1, which a float cannot hold, so the exact output shows
                     // integers are not routed through a float.
                     w.AddNumber("i", 16777217);
                     w.AddNumber("n", std::size_t{42});
                     w.AddNumber("neg", -7LL);
                   },
                   R"({"i":16777217,"n":42,"neg":-7})"},
        WriterCase{"double array with NaN",
                   [](HelperJsonWriter& w) {
                     w.AddDoubleArray("a", std::vector<double>{1, kNaN, 2});
                   },
                   R"({"a":[1,"NaN",2]})"},
        WriterCase{"int and float arrays",
                   [](HelperJsonWriter& w) {
                     w.AddIntegerIntArray("i", std::vector<int>{-1, 0, 5});
                     w.AddFloatArray(
                         "f",
                         std::vector<float>{0.25f, 1.1f, -std::numeric_limits<float>::infinity()});
                     // An empty vector still writes the member, as [].
                     w.AddDoubleArray("e", std::vector<double>{});
                   },
                   R"({"i":[-1,0,5],"f":[0.25,1.1,"-Infinity"],"e":[]})"},
        WriterCase{"2-D lower-right block",
                   [](HelperJsonWriter& w) { w.AddDouble2DArray("m", kMatrix3x3, 1, 1); },
                   R"({"m":[[5,6],[8,9]]})"},
        WriterCase{
            "2-D whole matrix with non-finite cells",
            [](HelperJsonWriter& w) {
              // Start row and column 0 write the whole matrix; non-finite cells become strings as
              // in flat arrays.
              w.AddDouble2DArray("m", std::vector<std::vector<double>>{{kNaN, 1}, {2, kInf}}, 0, 0);
            },
            R"({"m":[["NaN",1],[2,"Infinity"]]})"},
        WriterCase{"2-D start past the end gives empty arrays",
                   [](HelperJsonWriter& w) {
                     // A first row equal to the row count writes no rows; a first column past the
                     // end of a row still writes that row, as an empty array.
                     w.AddDouble2DArray("rows", kMatrix3x3, 3, 0);
                     w.AddDouble2DArray("cols", kMatrix3x3, 2, 5);
                   },
                   R"({"rows":[],"cols":[[]]})"},
        WriterCase{"null and empty texts",
                   [](HelperJsonWriter& w) {
                     // A null pointer and an empty optional both give JSON null, while an empty
                     // string stays "" and an empty member name is allowed here.
                     w.AddStr("s", nullptr);
                     w.AddStr("o", std::optional<std::string>());
                     w.AddStr("e", "");
                     w.AddStr("", "empty name is allowed");
                   },
                   R"({"s":null,"o":null,"e":"","":"empty name is allowed"})"},
        WriterCase{
            "string array with a null element",
            [](HelperJsonWriter& w) {
              // A missing element becomes null in place, keeping the positions of the others.
              w.AddStringArray("a", std::vector<std::optional<std::string>>{"a", std::nullopt});
              w.AddStringArray("b", std::vector<std::string>{});
            },
            R"({"a":["a",null],"b":[]})"},
        WriterCase{"dictionaries keep the container's order",
                   [](HelperJsonWriter& w) {
                     // Members follow the container's iteration order, so the vector keeps z
                     // before a and the std::map writes its keys sorted, a before b.
                     w.AddDictionary(
                         "t", std::vector<std::pair<std::string, std::optional<std::string>>>{
                                  {"z", "1"}, {"a", std::nullopt}});
                     w.AddDictionary("d", std::vector<std::pair<std::string, double>>{
                                              {"y", 0.5}, {"x", -kInf}});
                     w.AddDictionary("i", std::map<std::string, int>{{"b", 2}, {"a", 1}});
                   },
                   R"({"t":{"z":"1","a":null},"d":{"y":0.5,"x":"-Infinity"},"i":{"a":1,"b":2}})"},
        WriterCase{"hint table in the program's order",
                   [](HelperJsonWriter& w) {
                     // Keys compare ignoring ASCII case, so setting nle_MAX_ITER replaces the
                     // value of NLE_max_iter while keeping that key's first spelling and position.
                     OrderedMap<std::string, KeyComparison::IgnoreAsciiCase> hints;
                     hints.Set("NLE_max_iter", "50");
                     hints.Set("Report_fix_digits", "4");
                     hints.Set("nle_MAX_ITER", "80");
                     w.AddDictionary("Hints", hints);
                   },
                   R"({"Hints":{"NLE_max_iter":"80","Report_fix_digits":"4"}})"},
        WriterCase{"boolean and null members",
                   [](HelperJsonWriter& w) {
                     w.AddBool("ok", true);
                     w.AddBool("bad", false);
                     w.AddNull("none");
                   },
                   R"({"ok":true,"bad":false,"none":null})"},
        WriterCase{"escapes what JSON requires",
                   [](HelperJsonWriter& w) { w.AddStr("s", std::string("q\"b\\n\n\x01\0", 8)); },
                   R"({"s":"q\"b\\n\n\u0001\u0000"})"},
        WriterCase{"malformed UTF-8 becomes U+FFFD, valid UTF-8 stays",
                   [](HelperJsonWriter& w) { w.AddStr("s", "a\xFF\xC3\xA9"); },
                   "{\"s\":\"a\xEF\xBF\xBD\xC3\xA9\"}"},
        WriterCase{"message rows",
                   [](HelperJsonWriter& w) {
                     // A severity may be given as the enum or as a bool, where true gives Error;
                     // the "-warning- " prefix is dropped from the message text.
                     w.AddMessageRows(
                         "r", std::vector<MessageItem>{{MessageSeverity::Warning, "-warning- w", 0},
                                                       {true, "e", 4}});
                   },
                   R"({"r":[{"Severity":"Warning","Message":"w","LineNumber":0},)"
                   R"({"Severity":"Error","Message":"e","LineNumber":4}]})"}));

// (-0 is covered by the exact texts above: this reader takes "-0" as the
// integer 0.)
TEST(HelperJsonWriter, DoublesReadBackBitForBit) {
  // Covers values whose shortest text is easy to get wrong: thirds, large integers, the smallest
  // subnormal, the smallest normal, the largest double and both sides of the exponent switch.
  const double values[] = {0.1,
                           1.0 / 3.0,
                           1e21,
                           123456789012345678.0,
                           5e-324,
                           2.2250738585072014e-308,
                           std::numeric_limits<double>::max(),
                           1e-5,
                           100000000000000.0};
  HelperJsonWriter w;
  w.AddDoubleArray("v", values);
  const std::string json = *w.FinalizeJson();

  rapidjson::Document doc;
  // Full precision parsing makes RapidJSON round correctly, so any difference comes from the
  // writer.
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(json.c_str());
  ASSERT_FALSE(doc.HasParseError()) << json;
  const auto& arr = doc["v"];
  ASSERT_EQ(arr.Size(), std::size(values));
  for (rapidjson::SizeType i = 0; i < arr.Size(); ++i) {
    // Comparing bit patterns catches any change in the last digit that an equality check on
    // doubles would also catch, and makes the failure show as exact bits.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(arr[i].GetDouble()),
              std::bit_cast<std::uint64_t>(values[i]))
        << json;
  }
}

TEST(HelperJsonWriter, FloatsReadBackToTheSameFloat) {
  // Covers a third, 2^24, the largest float, the smallest subnormal and the smallest normal float.
  const float values[] = {0.1f, 1.0f / 3.0f, 16777216.0f, 3.4028235e38f, 1e-45f, 1.17549435e-38f};
  HelperJsonWriter w;
  w.AddFloatArray("v", values);
  const std::string json = *w.FinalizeJson();
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(json.c_str());
  ASSERT_FALSE(doc.HasParseError()) << json;
  for (rapidjson::SizeType i = 0; i < doc["v"].Size(); ++i) {
    // The text holds the shortest digits for the float, which need not parse to the same double,
    // so only the value narrowed back to float is compared.
    EXPECT_EQ(static_cast<float>(doc["v"][i].GetDouble()), values[i]) << json;
  }
}

// The raw adders accept any single JSON value, not only objects, and drop the blanks around it, as
// " [1,2] " shows.
TEST(HelperJsonWriter, NestsAnotherWritersObject) {
  HelperJsonWriter settings;
  settings.AddNumber("tol", 1e-10);
  settings.AddStr("method", "BS");
  const std::string inner = *settings.FinalizeJson();

  HelperJsonWriter report;
  report.AddStr("ProgType", "DEQ");
  report.AddRawNestedObject("Settings", inner);
  report.AddRawNestedArrayObjects("Runs", std::vector<std::string>{inner, " [1,2] ", "\"s\""});
  // An empty list still writes the member, as [].
  report.AddRawNestedArrayObjects("None", std::vector<std::string>{});
  EXPECT_EQ(*report.FinalizeJson(), R"({"ProgType":"DEQ","Settings":{"tol":1E-10,"method":"BS"},)"
                                    R"("Runs":[{"tol":1E-10,"method":"BS"},[1,2],"s"],"None":[]})");
}

// Indented output uses two spaces per level and ": " after names, writes array elements one per
// line, writes an empty dictionary as {} and copies raw nested text unchanged in its compact form.
TEST(HelperJsonWriter, IndentedOutputPutsEachMemberOnItsOwnLine) {
  HelperJsonWriter nested;
  nested.AddNumber("a", 1);
  HelperJsonWriter w(true);
  w.AddStr("name", "x");
  w.AddDoubleArray("v", std::vector<double>{1.5, kNaN});
  w.AddRawNestedObject("Settings", *nested.FinalizeJson());
  w.AddDictionary("d", std::vector<std::pair<std::string, int>>{});
  EXPECT_EQ(*w.FinalizeJson(),
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"v\": [\n"
            "    1.5,\n"
            "    \"NaN\"\n"
            "  ],\n"
            "  \"Settings\": {\"a\":1},\n"
            "  \"d\": {}\n"
            "}");
}

// FinalizeJson gives the text only on its first call and nullopt after that; Dispose may be called
// again, and after Dispose finalizing also gives nullopt.
TEST(HelperJsonWriter, FinalizeAndDisposeHappenOnce) {
  HelperJsonWriter w;
  w.AddNumber("x", 1);
  EXPECT_EQ(w.FinalizeJson(), std::optional<std::string>(R"({"x":1})"));
  EXPECT_EQ(w.FinalizeJson(), std::nullopt);
  w.Dispose();
  w.Dispose();
  EXPECT_EQ(w.FinalizeJson(), std::nullopt);

  HelperJsonWriter unfinished;
  unfinished.AddStr("s", "t");
  unfinished.Dispose();
  EXPECT_EQ(unfinished.FinalizeJson(), std::nullopt)
      << "disposing without finalizing yields no text";
}

struct MisuseCase {
  const char* what;
  std::function<void(HelperJsonWriter&)> call;
  const char* paramName;  // "" for errors that are not argument-null errors
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
  *os << c.what;
}

class Misuse : public ::testing::TestWithParam<MisuseCase> {};

// Every refusal raises before anything is written, so the report that caught
// it can still be finished as valid JSON.
TEST_P(Misuse, RaisesAndLeavesTheObjectIntact) {
  // Each case runs on a writer that already holds a member, so a partly written member would show
  // up in the final text.
  const auto& c = GetParam();
  HelperJsonWriter w;
  w.AddNumber("before", 1);
  try {
    c.call(w);
    ADD_FAILURE() << c.what << ": no exception";
  } catch (const JsonWriterException& e) {
    EXPECT_EQ(e.ParamName(), c.paramName) << c.what << ": " << e.what();
  }
  // The writer must still accept members after the refusal and finish with only the two good ones.
  w.AddNumber("after", 2);
  EXPECT_EQ(*w.FinalizeJson(), R"({"before":1,"after":2})") << c.what;
}

// An empty optional counts as a null name; the raw adders also refuse empty names and texts; an
// element that fails to parse and a negative first row raise errors that name no argument.
INSTANTIATE_TEST_SUITE_P(
    HelperJsonWriter, Misuse,
    ::testing::Values(
        MisuseCase{"null name in AddStr", [](HelperJsonWriter& w) { w.AddStr(nullptr, "v"); },
                   "name"},
        MisuseCase{"null name in AddNumber",
                   [](HelperJsonWriter& w) { w.AddNumber(std::nullopt, 1.0); }, "name"},
        MisuseCase{"null name in AddDoubleArray",
                   [](HelperJsonWriter& w) { w.AddDoubleArray(nullptr, std::vector<double>{1}); },
                   "name"},
        MisuseCase{"null name in AddDictionary",
                   [](HelperJsonWriter& w) {
                     w.AddDictionary(nullptr, std::map<std::string, double>{{"a", 1}});
                   },
                   "name"},
        MisuseCase{"null name in AddMessageRows",
                   [](HelperJsonWriter& w) { w.AddMessageRows(nullptr, {}); }, "name"},
        MisuseCase{"null name in AddBool", [](HelperJsonWriter& w) { w.AddBool(nullptr, true); },
                   "name"},
        MisuseCase{"empty name for raw object",
                   [](HelperJsonWriter& w) { w.AddRawNestedObject("", "{}"); }, "name"},
        MisuseCase{"empty raw text", [](HelperJsonWriter& w) { w.AddRawNestedObject("S", ""); },
                   "rawJson"},
        MisuseCase{"null raw text", [](HelperJsonWriter& w) { w.AddRawNestedObject("S", nullptr); },
                   "rawJson"},
        MisuseCase{"empty name for raw array",
                   [](HelperJsonWriter& w) {
                     w.AddRawNestedArrayObjects(std::nullopt, std::vector<std::string>{"1"});
                   },
                   "name"},
        MisuseCase{"null element of raw array",
                   [](HelperJsonWriter& w) {
                     w.AddRawNestedArrayObjects(
                         "A", std::vector<std::optional<std::string>>{"{}", std::nullopt});
                   },
                   "json"},
        MisuseCase{"invalid element of raw array",
                   [](HelperJsonWriter& w) {
                     w.AddRawNestedArrayObjects("A", std::vector<std::string>{"{}", "{"});
                   },
                   ""},
        MisuseCase{"negative first row",
                   [](HelperJsonWriter& w) { w.AddDouble2DArray("m", kMatrix3x3, -1, 0); }, ""}));

TEST(HelperJsonWriter, RefusesRawTextThatIsNotExactlyOneValue) {
  // Covers two values, an unclosed object, a trailing comma, a bare NaN, a bare word, trailing
  // text, blanks only, a stray bracket, single quotes, an embedded NUL between two objects and
  // 2000 unclosed brackets.
  for (const std::string& bad :
       std::vector<std::string>{"{}{}", "{", "{\"a\":1,}", "NaN", "abc", "{} x", "   ", "[1,2]]",
                                "'s'", std::string("{}\0{}", 5), std::string(2000, '[')}) {
    HelperJsonWriter w;
    EXPECT_THROW(w.AddRawNestedObject("S", bad), JsonWriterException) << bad.substr(0, 20);
    // A refusal leaves the object empty, so finalizing still gives valid JSON.
    EXPECT_EQ(*w.FinalizeJson(), "{}");
  }
}

TEST(HelperJsonWriter, AcceptsDeeplyNestedRawValuesWithoutRecursion) {
  // Nesting this deep would exhaust the stack for a recursive check, so accepting it shows the
  // check does not recurse per level.
  const int depth = 100000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  HelperJsonWriter w;
  w.AddRawNestedObject("d", deep);
  // The 6 extra bytes are {"d": before the text and } after it.
  EXPECT_EQ(w.FinalizeJson()->size(), deep.size() + 6);
}

// Once finalized or disposed the writer takes no more members, whether plain, raw or array.
TEST(HelperJsonWriter, AddersAfterFinalizeOrDisposeRaise) {
  HelperJsonWriter w;
  ASSERT_TRUE(w.FinalizeJson().has_value());
  EXPECT_THROW(w.AddNumber("x", 1.0), JsonWriterException);
  EXPECT_THROW(w.AddRawNestedObject("x", "{}"), JsonWriterException);
  EXPECT_THROW(w.AddStringArray("x", std::vector<std::string>{"a"}), JsonWriterException);
  w.Dispose();
  EXPECT_THROW(w.AddStr("x", "y"), JsonWriterException);
}

// The library's own structure checks must raise our exception too, not abort.
TEST(HelperJsonWriter, RapidJsonStructureChecksRaise) {
  // The RapidJSON assert set up by the header included first throws JsonWriterException, so misuse
  // of a bare RapidJSON writer raises instead of aborting.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  EXPECT_THROW(writer.Int(1), JsonWriterException) << "a value where a name belongs";
  rapidjson::StringBuffer buffer2;
  rapidjson::Writer<rapidjson::StringBuffer> writer2(buffer2);
  writer2.StartArray();
  writer2.EndArray();
  EXPECT_THROW(writer2.StartArray(), JsonWriterException) << "a second root";
}

// Strings are escaped by our own code; RapidJSON's writer is the reference
// for what JSON requires, byte for byte, over every ASCII character.
TEST(HelperJsonWriter, EscapesEveryAsciiCharacterLikeRapidJson) {
  // Each character appears twice, in the key and in the value, after a plain character and between
  // plain ones, so escaping is checked in both places.
  for (int c = 0; c < 0x80; ++c) {
    const std::string text = std::string("a") + static_cast<char>(c) + "bc" + static_cast<char>(c);
    rapidjson::StringBuffer expected;
    rapidjson::Writer<rapidjson::StringBuffer> reference(expected);
    reference.StartObject();
    reference.Key(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    reference.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    reference.EndObject();
    HelperJsonWriter w;
    w.AddStr(text, text);
    EXPECT_EQ(*w.FinalizeJson(), expected.GetString()) << "character " << c;
  }
}

// Plain runs are found a word at a time: every ASCII character, at every
// offset from a word's start, alone and next to itself, before a tail
// shorter or longer than a word, is written as RapidJSON writes it.
TEST(HelperJsonWriter, EscapesAtEveryOffsetOfAWordLikeRapidJson) {
  for (int c = 0; c < 0x80; ++c) {
    // The character lands at each offset from 0 to 16, and the tails of 0, 3 and 8 bytes make the
    // text end before, inside or past a further block of plain characters.
    for (std::size_t before = 0; before < 17; ++before) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{8}}) {
        const std::string text = std::string(before, 'a') + static_cast<char>(c) +
                                 static_cast<char>(c) + std::string(after, 'b');
        rapidjson::StringBuffer expected;
        rapidjson::Writer<rapidjson::StringBuffer> reference(expected);
        reference.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
        HelperJsonWriter w;
        w.AddStr("s", text);
        EXPECT_EQ(*w.FinalizeJson(), std::string("{\"s\":") + expected.GetString() + "}")
            << "character " << c << " after " << before;
      }
    }
  }
}

TEST(HelperJsonWriter, LongTextsKeepTheirEscapesAndCharacters) {
  // Escapes at the very start and end, long unescaped runs, and non-ASCII
  // (valid and malformed) far from the start, where a fast path could skip
  // its check.
  std::string text = "\n";
  std::string expected = "\"\\n";
  for (int i = 0; i < 300; ++i) {
    text += "x = 1 + y\t\xC3\xA9";
    expected += "x = 1 + y\\t\xC3\xA9";
  }
  // A truncated three-byte sequence is followed by a quote; each of its two bytes becomes its own
  // U+FFFD and the quote is still escaped.
  text += std::string(37, 'z') + "\xE2\x82" + "\"";
  expected += std::string(37, 'z') + "\xEF\xBF\xBD\xEF\xBF\xBD" + "\\\"\"";
  HelperJsonWriter w;
  w.AddStr("s", text);
  EXPECT_EQ(*w.FinalizeJson(), "{\"s\":" + expected + "}");
}

// Giving a live writer to AddNestedObject must give the same text as nesting its finalized raw
// JSON, escapes and non-finite values included.
TEST(HelperJsonWriter, NestedWriterGivesTheSameTextAsItsRawJson) {
  const auto fill = [](HelperJsonWriter& w) {
    w.AddStr("q\"", "line\r\n\x01\xC3\xA9\xFF");
    w.AddDoubleArray("v", std::vector<double>{0.1, kNaN});
    w.AddNumber("n", 3);
  };
  HelperJsonWriter viaRaw;
  {
    HelperJsonWriter child;
    fill(child);
    viaRaw.AddRawNestedObject("Inputs", *child.FinalizeJson());
  }
  HelperJsonWriter viaWriter;
  HelperJsonWriter child;
  fill(child);
  viaWriter.AddNestedObject("Inputs", child);
  const std::string expected = *viaRaw.FinalizeJson();
  EXPECT_EQ(expected,
            "{\"Inputs\":{\"q\\\"\":\"line\\r\\n\\u0001\xC3\xA9\xEF\xBF\xBD\",\"v\":[0.1,\"NaN\"],"
            "\"n\":3}}");
  EXPECT_EQ(*viaWriter.FinalizeJson(), expected);
  // Nesting finalizes the child, so it gives no text afterwards.
  EXPECT_EQ(child.FinalizeJson(), std::nullopt) << "the child is used up";
}

// A part built by a function and handed over whole goes into an indented
// report as its compact text, exactly as its raw JSON would.
TEST(HelperJsonWriter, HandedOverChildNestsAsItsRawJsonInAnIndentedReport) {
  // The writer is returned by value, so the parent receives a temporary; the nested part stays in
  // compact form inside the indented parent.
  const auto part = [] {
    HelperJsonWriter w;
    w.AddNumber("Equalities", 2);
    w.AddDoubleArray("v", std::vector<double>{0.5, kNaN});
    return w;
  };
  HelperJsonWriter viaRaw(true);
  viaRaw.AddRawNestedObject("Constraints", *part().FinalizeJson());
  HelperJsonWriter viaWriter(true);
  viaWriter.AddNestedObject("Constraints", part());
  EXPECT_EQ(*viaWriter.FinalizeJson(), *viaRaw.FinalizeJson());
}

// A child that was already finalized or disposed has no text left and is written as an empty
// object.
TEST(HelperJsonWriter, NestedWriterThatWasFinishedGivesAnEmptyObject) {
  HelperJsonWriter finalized;
  ASSERT_TRUE(finalized.FinalizeJson().has_value());
  HelperJsonWriter disposed;
  disposed.Dispose();
  HelperJsonWriter w;
  w.AddNestedObject("a", finalized);
  w.AddNestedObject("b", disposed);
  EXPECT_EQ(*w.FinalizeJson(), R"({"a":{},"b":{}})");
}

// StartNestedObject and EndNestedObject open and close an object inside the current one, so
// in-place nesting, including nesting inside a nested object and an empty one, must give the same
// text as nesting separate writers.
TEST(HelperJsonWriter, NestedObjectInPlaceMatchesANestedWriter) {
  HelperJsonWriter inPlace;
  inPlace.AddStr("before", "x");
  inPlace.StartNestedObject("Outputs");
  inPlace.AddDoubleArray("c", std::vector<double>{1.5});
  inPlace.StartNestedObject("Statistics");
  inPlace.AddNumber("R2", 0.25);
  inPlace.EndNestedObject();
  inPlace.StartNestedObject("Empty");
  inPlace.EndNestedObject();
  inPlace.EndNestedObject();
  inPlace.AddBool("after", true);

  HelperJsonWriter statistics;
  statistics.AddNumber("R2", 0.25);
  HelperJsonWriter empty;
  HelperJsonWriter outputs;
  outputs.AddDoubleArray("c", std::vector<double>{1.5});
  outputs.AddNestedObject("Statistics", statistics);
  outputs.AddNestedObject("Empty", empty);
  HelperJsonWriter nested;
  nested.AddStr("before", "x");
  nested.AddNestedObject("Outputs", outputs);
  nested.AddBool("after", true);

  const std::string expected =
      R"({"before":"x","Outputs":{"c":[1.5],"Statistics":{"R2":0.25},"Empty":{}},"after":true})";
  EXPECT_EQ(*inPlace.FinalizeJson(), expected);
  EXPECT_EQ(*nested.FinalizeJson(), expected);
}

TEST(HelperJsonWriter, IndentedNestedObjectIsIndentedAsItsOwnMembers) {
  HelperJsonWriter w(true);
  // Reserving space must not change the text; unlike raw nested text, an object opened in place is
  // indented like any other member.
  w.ReserveBytes(1 << 20);
  w.StartNestedObject("Settings");
  w.AddNumber("a", 1);
  w.EndNestedObject();
  EXPECT_EQ(*w.FinalizeJson(),
            "{\n"
            "  \"Settings\": {\n"
            "    \"a\": 1\n"
            "  }\n"
            "}");
}

// An end without a start raises, and finalizing with an object still open raises; the open object
// stays usable afterwards.
TEST(HelperJsonWriter, UnbalancedNestedObjectsRaise) {
  HelperJsonWriter w;
  EXPECT_THROW(w.EndNestedObject(), JsonWriterException);
  w.StartNestedObject("open");
  EXPECT_THROW(w.FinalizeJson(), JsonWriterException);

  HelperJsonWriter parent;
  parent.AddNumber("before", 1);
  // Nesting a child with an open object, nesting a writer into itself and an empty name are all
  // refused before the parent writes anything.
  EXPECT_THROW(parent.AddNestedObject("child", w), JsonWriterException)
      << "a child with an open object cannot be finished";
  EXPECT_THROW(parent.AddNestedObject("self", parent), JsonWriterException);
  try {
    parent.AddNestedObject("", w);
    ADD_FAILURE() << "an empty name was accepted";
  } catch (const JsonWriterException& e) {
    EXPECT_EQ(e.ParamName(), "name");
  }
  // Once balanced, the writer finishes normally, showing the refusals above left its open object
  // in place.
  w.EndNestedObject();
  EXPECT_EQ(*w.FinalizeJson(), R"({"open":{}})");
  EXPECT_EQ(*parent.FinalizeJson(), R"({"before":1})") << "refusals wrote nothing";
}

// Raw text from outside is accepted exactly when RapidJSON's strict reader
// accepts it, including the texts a quick grammar check cannot decide alone
// (numbers near the limits of a double, surrogate escapes, control
// characters), and the accepted text is copied in unchanged.
TEST(HelperJsonWriter, RawTextIsAcceptedExactlyWhenTheStrictReaderAcceptsIt) {
  // Mixes valid texts with texts at the edges of the grammar: numbers that overflow or underflow a
  // double, very long digit runs, lone surrogate escapes, raw control characters, malformed
  // numbers and broken structure.
  const std::vector<std::string> texts = {
      R"({"a":[1,-2.5e-3,{"b":null}],"c":true,"d":false,"e":"\"\\\/\b\f\n\r\t\u00e9"})",
      "[]",
      "{}",
      " [ 1 , 2 ] ",
      "\"s\"",
      "0",
      "-0.0E+0",
      "1e400",
      "-1e400",
      "2e308",
      "1.7976931348623157e308",
      "1e-400",
      "1e0001",
      std::string(300, '7'),
      "[" + std::string(310, '9') + "]",
      "0." + std::string(400, '0') + "1e300",
      R"("\uD83D\uDE00")",
      R"("\uD800")",
      R"("\uDC00x")",
      R"("\u12G4")",
      "\"tab\there\"",
      "\"\xC3\xA9\"",
      "[01]",
      "[1.]",
      "[-]",
      "[1e]",
      "[1e+]",
      "[.5]",
      "[+1]",
      R"("\x")",
      "[1,]",
      "{,}",
      R"({"a"})",
      R"({"a":1 "b":2})",
      R"({"a":1,})",
      R"({"a":1}})",
      "[tru]",
      "nul",
      "[true false]",
      R"({1:2})",
      "[\"unterminated]",
      "{\"a\":[}",
      "[[[]]",
      "[]]"};
  for (const std::string& text : texts) {
    rapidjson::Document reference;
    // Iterative parsing with encoding validation is the strict reference the writer's acceptance
    // must match for every text.
    reference.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(
        text.data(), text.size());
    HelperJsonWriter w;
    bool accepted = true;
    try {
      w.AddRawNestedObject("v", text);
    } catch (const JsonWriterException&) {
      accepted = false;
    }
    EXPECT_EQ(accepted, !reference.HasParseError()) << text.substr(0, 40);
    // Only spaces around an accepted text are dropped; everything between its first and last
    // non-space characters must be copied unchanged.
    const std::string trimmed = text.substr(
        text.find_first_not_of(' '), text.find_last_not_of(' ') - text.find_first_not_of(' ') + 1);
    EXPECT_EQ(*w.FinalizeJson(), accepted ? "{\"v\":" + trimmed + "}" : "{}") << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace varkolin
