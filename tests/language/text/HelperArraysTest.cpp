/*
 * Checks the HelperArrays array helpers and OrderedMap. Extrema keep a NaN only when it comes
 * first. Empty input either gives a fixed fallback or throws invalid_argument with a set message.
 * Key listing follows each container's own iteration order. OrderedMap keeps the first spelling
 * and slot of a key, and compares keys with or without ASCII case as configured.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "language/program/OrderedMap.h"
#include "language/text/HelperArrays.h"

namespace varkolin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
using Strings = std::vector<std::string>;

TEST(HelperArrays, AbsClearsTheSignBit) {
  // Abs turns -0.0 into +0.0 and keeps NaN as NaN.
  const auto r = HelperArrays::Abs({-1.5, -0.0, kNaN, 2});
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], 1.5);
  EXPECT_FALSE(std::signbit(r[1]));
  EXPECT_TRUE(std::isnan(r[2]));
  EXPECT_TRUE(HelperArrays::Abs({}).empty());
}

TEST(HelperArrays, ExtremaKeepAFirstNaNAndSkipLaterOnes) {
  // Max keeps a NaN in first place, skips NaNs after the first element and gives -infinity for an
  // empty input instead of throwing.
  EXPECT_TRUE(std::isnan(HelperArrays::Max({kNaN, 1})));
  EXPECT_EQ(HelperArrays::Max({1, kNaN}), 1);
  EXPECT_EQ(HelperArrays::Max({}), -kInf);
  EXPECT_EQ(HelperArrays::MaxDbl({1, kNaN, 3}), 3);
  EXPECT_EQ(HelperArrays::MinDbl({1, kNaN, -3}), -3);
  EXPECT_TRUE(std::isnan(HelperArrays::MinDbl({kNaN, -3})));
  // Only values above zero count here: from {-1, 0, 3, 2} the smallest is 2, and with none
  // positive the answer is 0.
  EXPECT_EQ(HelperArrays::MinPositiveOrZero({-1, 0, 3, 2}), 2);
  EXPECT_EQ(HelperArrays::MinPositiveOrZero({-1, 0}), 0);
  EXPECT_EQ(HelperArrays::MinPositiveOrZero({}), 0);
}

TEST(HelperArrays, EmptyInputErrors) {
  // MinDbl and MaxDbl throw on empty input, unlike Max, and the message text is pinned.
  try {
    HelperArrays::MinDbl({});
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Sequence contains no elements");
  }
  EXPECT_THROW(HelperArrays::MaxDbl({}), std::invalid_argument);
  try {
    HelperArrays::Average({});
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Array must not be null or empty when calculating Average().");
  }
}

TEST(HelperArrays, AverageAndFill) {
  // (1 + 2 + 4) / 3 = 7/3. Any NaN makes the whole average NaN.
  EXPECT_DOUBLE_EQ(HelperArrays::Average({1, 2, 4}), 7.0 / 3.0);
  EXPECT_TRUE(std::isnan(HelperArrays::Average({1, kNaN})));
  const auto nans = HelperArrays::FillNaN(3);
  ASSERT_EQ(nans.size(), 3u);
  EXPECT_TRUE(std::isnan(nans[2]));
  EXPECT_TRUE(HelperArrays::FillNaN(0).empty());
}

TEST(HelperArrays, StringArrays) {
  EXPECT_EQ(HelperArrays::CombineStringArrays({}, {"a"}), (Strings{"a"}));
  EXPECT_EQ(HelperArrays::CombineStringArrays({"a", "b"}, {"c"}), (Strings{"a", "b", "c"}));
  // Skipping 2 of three leaves the last item, and a skip count past the end gives an empty result
  // rather than an error.
  EXPECT_EQ(HelperArrays::SkipString({"a", "b", "c"}, 2), (Strings{"c"}));
  EXPECT_EQ(HelperArrays::SkipString({"a", "b", "c"}, 0), (Strings{"a", "b", "c"}));
  EXPECT_TRUE(HelperArrays::SkipString({"a"}, 5).empty());
  // std::set iterates sorted, so insertion order b, a comes out as a, b.
  EXPECT_EQ(HelperArrays::ListToArray(std::set<std::string>{"b", "a"}), (Strings{"a", "b"}));
}

TEST(HelperArrays, ContainsExplicitComparesExactly) {
  // The match is case-sensitive, and an empty name or an empty list both give false.
  const std::vector<std::pair<std::string, std::string>> explicits{{"k", "2"}, {"Rate", "k*2"}};
  EXPECT_TRUE(HelperArrays::ContainsExplicit(explicits, "Rate"));
  EXPECT_FALSE(HelperArrays::ContainsExplicit(explicits, "rate"));
  EXPECT_FALSE(HelperArrays::ContainsExplicit(explicits, ""));
  EXPECT_FALSE(HelperArrays::ContainsExplicit({}, "k"));
}

TEST(HelperArrays, SelectAndCountDuplicates) {
  EXPECT_EQ(HelperArrays::Select({1, 2}, [](double v) { return v * 10; }),
            (std::vector<double>{10, 20}));
  // Each element equal to an earlier one counts once: 1 repeats twice and NaN once, giving 3. So
  // NaNs count as equal to each other, and 0.0 and -0.0 do too.
  EXPECT_EQ(HelperArrays::CountDuplicates({1, 2, 1, 1, kNaN, kNaN}), 3);
  EXPECT_EQ(HelperArrays::CountDuplicates({0.0, -0.0}), 1);
  EXPECT_EQ(HelperArrays::CountDuplicates({}), 0);
}

TEST(HelperArrays, KeysToArrayFollowsEnumerationOrder) {
  // OrderedMap gives keys in insertion order (z before a), while std::map gives them sorted (1
  // before 3).
  OrderedMap<int> ordered;
  ordered.Set("z", 1);
  ordered.Set("a", 2);
  EXPECT_EQ(HelperArrays::KeysToArray(ordered), (Strings{"z", "a"}));
  const std::map<int, double> sorted{{3, 0}, {1, 0}};
  EXPECT_EQ(HelperArrays::KeysToArray(sorted), (std::vector<int>{1, 3}));
  EXPECT_TRUE(HelperArrays::KeysToArray(OrderedMap<int>{}).empty());
}

TEST(OrderedMap, KeepsFirstSpellingAndPositionWhenOverwritten) {
  // With case ignored, a second Set of the same key in other letters replaces only the value: the
  // first spelling and index 0 stay, and size stays 2. TryAdd of a key already present in other
  // letters returns false and leaves the value.
  OrderedMap<std::string, KeyComparison::IgnoreAsciiCase> map;
  map.Set("NLE_max_iter", "300");
  map.Set("Other", "1");
  map.Set("nle_MAX_ITER", "50");
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.At(0).first, "NLE_max_iter");
  EXPECT_EQ(map.At(0).second, "50");
  EXPECT_EQ(*map.Find("NLE_MAX_ITER"), "50");
  EXPECT_FALSE(map.TryAdd("other", "2"));
  EXPECT_EQ(*map.Find("OTHER"), "1");
  OrderedMap<int> exact;
  // The default map compares exactly, and IndexOf gives -1 for a missing key.
  exact.Set("x", 1);
  EXPECT_FALSE(exact.Contains("X"));
  EXPECT_EQ(exact.IndexOf("x"), 0);
  EXPECT_EQ(exact.IndexOf("X"), -1);
}

}  // namespace
}  // namespace varkolin
