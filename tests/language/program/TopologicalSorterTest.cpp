/*
 * Tests that TopologicalSorter::OrderExplicitExpressions puts each definition after the
 * definitions it uses, breaks ties by definition order, and reports a cycle with an exact error
 * message. A table of SortCase rows drives the ordering and cycle checks through one parameterized
 * test. Separate tests cover an empty map, a null map pointer and a long chain defined in reverse.
 */
#include <gtest/gtest.h>

#include "language/program/TopologicalSorter.h"

namespace varkolin {
namespace {

using Names = std::vector<std::string>;
using Map = TopologicalSorter::DependencyMap;

// Entries are Set in list order, so the list order is the definition order the sorter uses to
// break ties among ready names.
Map Build(std::initializer_list<std::pair<const char*, Names>> entries) {
  Map map;
  for (const auto& [name, uses] : entries) map.Set(name, uses);
  return map;
}

struct SortCase {
  Map input;
  Names order;  // empty when a cycle is expected
  // True only when the sorted order differs from definition order: {a, b, c} coming out as a, b, c
  // is false, while a, b coming out as b, a is true.
  bool reordered;
  // Null means the sort must succeed; otherwise the exact text the failed result must carry.
  const char* error;
};

class DependencyOrder : public ::testing::TestWithParam<SortCase> {};

TEST_P(DependencyOrder, SortsStablyOrNamesTheCycle) {
  const auto& c = GetParam();
  const auto r = TopologicalSorter::OrderExplicitExpressions(c.input);
  if (c.error == nullptr) {
    ASSERT_TRUE(r.Success) << r.ErrorMessage.value_or("");
    ASSERT_TRUE(r.SortedNames.has_value());
    EXPECT_EQ(*r.SortedNames, c.order);
    EXPECT_EQ(r.IsReordered, c.reordered);
    EXPECT_FALSE(r.ErrorMessage.has_value());
  } else {
    EXPECT_FALSE(r.Success);
    EXPECT_FALSE(r.IsReordered);
    EXPECT_FALSE(r.SortedNames.has_value()) << "a failed sort gives no order";
    EXPECT_EQ(r.ErrorMessage, std::optional<std::string>(c.error));
  }
}

// Used names that are not defined, such as t in y's row, hold nothing back, so y waits only for k.
// A cycle's message lists, in definition order, the definitions in the cycle and those that depend
// on it (c uses a; e uses d), but not independent ones such as d or p.
INSTANTIATE_TEST_SUITE_P(
    Language, DependencyOrder,
    ::testing::Values(
        SortCase{Build({{"a", {"b"}}, {"b", {}}}), {"b", "a"}, true, nullptr},
        SortCase{Build({{"a", {}}, {"b", {"a"}}, {"c", {}}}), {"a", "b", "c"}, false, nullptr},
        // Among ready names the one defined first goes next.
        SortCase{Build({{"c", {"a"}}, {"b", {}}, {"a", {}}}), {"b", "a", "c"}, true, nullptr},
        SortCase{Build({{"y", {"t", "k"}}, {"k", {}}}), {"k", "y"}, true, nullptr},
        // A name used twice is released twice.
        SortCase{Build({{"b", {"a", "a"}}, {"a", {}}}), {"a", "b"}, true, nullptr},
        SortCase{Build({{"A", {"a"}}, {"a", {}}}), {"a", "A"}, true, nullptr},
        SortCase{Build({{"x", {"x"}}}), {}, false, "Circular dependency detected involving: x"},
        SortCase{Build({{"a", {"b"}}, {"b", {"a"}}, {"c", {"a"}}, {"d", {}}}),
                 {},
                 false,
                 "Circular dependency detected involving: a, b, c"},
        SortCase{Build({{"e", {"d"}}, {"p", {}}, {"d", {"q"}}, {"q", {"d"}}}),
                 {},
                 false,
                 "Circular dependency detected involving: e, d, q"}));

TEST(TopologicalSorter, EmptyAndNullInput) {
  const auto empty = TopologicalSorter::OrderExplicitExpressions(Map{});
  EXPECT_TRUE(empty.Success);
  ASSERT_TRUE(empty.SortedNames.has_value());
  EXPECT_TRUE(empty.SortedNames->empty());
  EXPECT_FALSE(empty.ErrorMessage.has_value());

  // The cast selects the pointer overload, which reports a null map as a failure rather than as an
  // empty success.
  const auto null = TopologicalSorter::OrderExplicitExpressions(static_cast<const Map*>(nullptr));
  EXPECT_FALSE(null.Success);
  EXPECT_FALSE(null.SortedNames.has_value());
  EXPECT_EQ(null.ErrorMessage, std::optional<std::string>("Input is null."));
}

TEST(TopologicalSorter, LongChainDefinedBackwards) {
  // n definitions, each using the next one: the order must come out reversed.
  constexpr int n = 2000;
  Map map;
  // v1999 uses v2000, which is never defined, so v1999 is the only name ready at first and each
  // release frees the one before it.
  for (int i = 0; i < n; ++i) map.Set("v" + std::to_string(i), {"v" + std::to_string(i + 1)});
  const auto r = TopologicalSorter::OrderExplicitExpressions(map);
  ASSERT_TRUE(r.Success);
  ASSERT_EQ(r.SortedNames->size(), static_cast<std::size_t>(n));
  EXPECT_EQ(r.SortedNames->front(), "v1999");
  EXPECT_EQ(r.SortedNames->back(), "v0");
}

}  // namespace
}  // namespace varkolin
