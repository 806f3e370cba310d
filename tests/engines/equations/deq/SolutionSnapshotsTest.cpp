/*
 * Checks that SolutionSnapshots keeps at most one integrator point per bucket of the interval [x1,
 * x2] and copies the kept points into one-based output arrays. Each test fills the source vector
 * with x, then the explicit values, then the differential values. It calls StoreCalculatedPoint
 * after each fill, so the snapshot is read from source at that moment. CopyToOutputArrays then
 * returns the count and the arrays.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engines/equations/deq/SolutionSnapshots.h"

namespace varkolin {
namespace {

struct BucketCase {
  double x;
  int bucket;
};

class SolutionSnapshotsBuckets : public ::testing::TestWithParam<BucketCase> {};

// Over [0, 1] with 198 buckets the bucket is floor(198 x) capped at 198,
// except that 1 / (1/198) comes out as 197.99999999999997.
TEST_P(SolutionSnapshotsBuckets, TruncateTheScaledDistance) {
  const std::vector<double> source(1, 0.0);
  // A source holding only x, with zero explicit and zero differential values, is enough for bucket
  // tests.
  const SolutionSnapshots s(0, 0, &source, 198, 0.0, 1.0);
  EXPECT_EQ(s.ComputeBucket(GetParam().x), GetParam().bucket) << GetParam().x;
}

// Worked cases: 0.006 * 198 = 1.188 gives 1, 0.3 * 198 = 59.4 gives 59, and 2.0 * 198 = 396 is
// capped at 198. The distance -0.3 gives 59 like 0.3, and NaN falls to bucket 0.
INSTANTIATE_TEST_SUITE_P(
    Engines, SolutionSnapshotsBuckets,
    ::testing::Values(BucketCase{0.0, 0}, BucketCase{0.005, 0}, BucketCase{0.006, 1},
                      BucketCase{0.3, 59}, BucketCase{0.6, 118}, BucketCase{0.9, 178},
                      BucketCase{0.995, 197}, BucketCase{1.0, 197}, BucketCase{2.0, 198},
                      BucketCase{1e300, 198}, BucketCase{-0.3, 59},
                      BucketCase{std::numeric_limits<double>::quiet_NaN(), 0}));

// A zero-length interval puts every x, even one outside it, in bucket 0.
TEST(SolutionSnapshots, IntervalWithoutLengthHasOneBucket) {
  const std::vector<double> source(1, 0.0);
  const SolutionSnapshots s(0, 0, &source, 198, 3.0, 3.0);
  EXPECT_EQ(s.ComputeBucket(3.0), 0);
  EXPECT_EQ(s.ComputeBucket(7.0), 0);
  const SolutionSnapshots one(0, 0, &source, 1, 0.0, 1.0);
  EXPECT_EQ(one.BucketCount(), 1);
}

// Offers each x in turn (the last one forced when asked) and returns the
// recorded xs.
std::vector<double> Offer(const std::vector<double>& xs, bool forceLast, double x1 = 0.0,
                          double x2 = 1.0) {
  std::vector<double> source(1, 0.0);
  SolutionSnapshots s(0, 0, &source, 198, x1, x2);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    source[0] = xs[i];
    s.StoreCalculatedPoint(forceLast && i + 1 == xs.size());
  }
  int kount = 0;
  std::vector<double> out;
  SolutionSnapshots::Matrix dep, expl;
  s.CopyToOutputArrays(kount, out, dep, expl);
  // Slot 0 comes before the kount points, so the size is kount + 1. The return drops that slot.
  EXPECT_EQ(static_cast<int>(out.size()), kount + 1);
  return std::vector<double>(out.begin() + 1, out.end());
}

// 0.001 to 0.005 share bucket 0 with 0, so they are dropped; 0.006 opens bucket 1.
TEST(SolutionSnapshots, KeepsFirstPointOfEachNewBucket) {
  EXPECT_EQ(Offer({0, 0.001, 0.002, 0.003, 0.004, 0.005, 0.006}, false),
            (std::vector<double>{0, 0.006}));
  EXPECT_EQ(Offer({0, 0.3, 0.6, 0.9, 1.0}, true), (std::vector<double>{0, 0.3, 0.6, 0.9, 1.0}));
}

TEST(SolutionSnapshots, ForcedEndReplacesPointOfItsBucket) {
  // 0.995 and 1.0 both fall in bucket 197, so the forced 1.0 takes 0.995's place.
  EXPECT_EQ(Offer({0, 0.995, 1.0}, true), (std::vector<double>{0, 1.0}));
  // Unforced, the same end point is dropped.
  EXPECT_EQ(Offer({0, 0.995, 1.0}, false), (std::vector<double>{0, 0.995}));
}

TEST(SolutionSnapshots, BackwardIntervalCountsDistanceFromStart) {
  // Going backward, 0.7 is 0.3 from x1 = 1, which lands in bucket 59.
  EXPECT_EQ(Offer({1.0, 0.7, 0.4, 0.0}, true, 1.0, 0.0), (std::vector<double>{1.0, 0.7, 0.4, 0.0}));
}

TEST(SolutionSnapshots, LongRunKeepsAtMost199PointsAndTheExactEnd) {
  std::vector<double> source(4, 0.0);  // x, one explicit, two differential
  SolutionSnapshots s(1, 2, &source, 198, 0.0, 10.0);
  const int steps = 100000;
  for (int i = 0; i <= steps; ++i) {
    const double x = 10.0 * i / steps;
    source = {x, 2 * x, std::sin(x), std::cos(x)};
    s.StoreCalculatedPoint(i == steps);
  }
  int kount = 0;
  std::vector<double> xs;
  SolutionSnapshots::Matrix dep, expl;
  s.CopyToOutputArrays(kount, xs, dep, expl);
  // Buckets 0 to 198 bound the count at 199. The lower bound allows the forced end to replace the
  // last bucket's point instead of adding one.
  EXPECT_LE(kount, 199);
  EXPECT_GE(kount, 198);
  EXPECT_EQ(xs[1], 0.0);
  EXPECT_EQ(xs[static_cast<std::size_t>(kount)], 10.0);
  // Exact equality holds because the stored end values are the ones written to source, not
  // interpolated.
  EXPECT_EQ(dep[1][static_cast<std::size_t>(kount)], std::sin(10.0));
  EXPECT_EQ(dep[2][static_cast<std::size_t>(kount)], std::cos(10.0));
  EXPECT_EQ(expl[1][static_cast<std::size_t>(kount)], 20.0);
  for (int i = 2; i <= kount; ++i)
    EXPECT_LT(xs[static_cast<std::size_t>(i - 1)], xs[static_cast<std::size_t>(i)]);
}

TEST(SolutionSnapshots, CopiesPointsIntoOneBasedArrays) {
  // Source layout: x, explicit 1..2, differential 1.
  std::vector<double> source{0.0, 10.0, 20.0, 30.0};
  SolutionSnapshots s(2, 1, &source, 198, 0.0, 1.0);
  s.StoreCalculatedPoint(false);
  source = {1.0, 11.0, 21.0, 31.0};
  s.StoreCalculatedPoint(true);
  int kount = 0;
  std::vector<double> xs;
  SolutionSnapshots::Matrix dep, expl;
  s.CopyToOutputArrays(kount, xs, dep, expl);
  ASSERT_EQ(kount, 2);
  // Slot 0 of xs and of every row stays 0. dep gets one row per differential value plus row 0, and
  // expl one row per explicit value plus row 0.
  EXPECT_EQ(xs, (std::vector<double>{0, 0, 1}));
  ASSERT_EQ(dep.size(), 2u);
  EXPECT_EQ(dep[0], (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(dep[1], (std::vector<double>{0, 30, 31}));
  ASSERT_EQ(expl.size(), 3u);
  EXPECT_EQ(expl[1], (std::vector<double>{0, 10, 11}));
  EXPECT_EQ(expl[2], (std::vector<double>{0, 20, 21}));
}

TEST(SolutionSnapshots, IgnoresMissingOrShortSource) {
  std::vector<double> shortSource{0.0, 1.0};
  // Two values are fewer than x plus one explicit plus one differential, so nothing is stored.
  SolutionSnapshots s(1, 1, &shortSource, 198, 0.0, 1.0);
  s.StoreCalculatedPoint(true);
  EXPECT_EQ(s.StoredCount(), 0);
  SolutionSnapshots none(0, 1, nullptr, 198, 0.0, 1.0);
  none.StoreCalculatedPoint(true);
  EXPECT_EQ(none.StoredCount(), 0);
}

}  // namespace
}  // namespace varkolin
