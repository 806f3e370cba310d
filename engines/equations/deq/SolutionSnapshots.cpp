/*
 * Thins the points an integrator offers down to a fixed number of report points. The constructor
 * splits |x2 - x1| into equal buckets and reserves the store once. StoreCalculatedPoint copies the
 * parser's table only when it opens a bucket beyond the last recorded one, or when forced.
 * CopyToOutputArrays lays the kept copies out as 1-based columns.
 */
#include "engines/equations/deq/SolutionSnapshots.h"

#include <algorithm>
#include <cmath>

#include "language/program/TesEnv.h"

namespace varkolin {

SolutionSnapshots::SolutionSnapshots(int explicitCount, int diffCount,
                                     const std::vector<double>* source, int buckets, double x1,
                                     double x2)
    : source_(source),
      startX_(x1),
      intervalLength_(std::abs(x2 - x1)),
      bucketWidth_(0),
      explicitCount_(std::max(explicitCount, 0)),
      diffCount_(std::max(diffCount, 0)),
      vectorLength_(explicitCount_ + diffCount_ + 1),
      bucketCount_(buckets >= 2 ? buckets : 1),
      capacity_(bucketCount_ + 2) {
  bucketWidth_ = intervalLength_ / bucketCount_;
  store_.reserve(static_cast<std::size_t>(capacity_));
}

// With x1 = 0, x2 = 10 and 5 buckets the width is 2. x = 7 gives 3.5, truncated to bucket 3, and x
// = 10 gives 5, the top bucket. The distance from the start is used, so a run with x2 < x1 is
// bucketed the same way.
int SolutionSnapshots::ComputeBucket(double x) const {
  if (!(intervalLength_ > 0) || !(bucketWidth_ > 0)) return 0;
  // Saturating truncation: a quotient past the int range is the top bucket,
  // NaN is bucket 0.
  const int b = TesEnv::Fix(std::abs(x - startX_) / bucketWidth_);
  if (b < 0) return 0;
  return std::min(b, bucketCount_);
}

void SolutionSnapshots::StoreCalculatedPoint(bool force) {
  // A missing or short table records nothing rather than reading past its end.
  if (source_ == nullptr || source_->size() < static_cast<std::size_t>(vectorLength_)) return;
  const auto point = [this] {
    return std::vector<double>(source_->begin(), source_->begin() + vectorLength_);
  };
  const int bucket = ComputeBucket((*source_)[0]);

  if (storedCount_ == 0) {
    store_.push_back(point());
    storedCount_ = 1;
    lastBucket_ = bucket;
    return;
  }
  if (bucket > lastBucket_) {
    // Once the store is full, a new bucket overwrites the last slot instead of growing the store.
    if (storedCount_ < capacity_) {
      store_.push_back(point());
      ++storedCount_;
    } else {
      store_[static_cast<std::size_t>(storedCount_ - 1)] = point();
    }
    lastBucket_ = bucket;
    return;
  }
  // Without force, a point in the same or an earlier bucket is dropped.
  if (force) store_[static_cast<std::size_t>(storedCount_ - 1)] = point();
}

void SolutionSnapshots::CopyToOutputArrays(int& kount, std::vector<double>& xs, Matrix& dependent,
                                           Matrix& explicitValues) const {
  kount = storedCount_;
  const auto columns = static_cast<std::size_t>(kount + 1);
  xs.assign(columns, 0.0);
  dependent.assign(static_cast<std::size_t>(diffCount_ + 1), std::vector<double>(columns, 0.0));
  explicitValues.assign(static_cast<std::size_t>(explicitCount_ + 1),
                        std::vector<double>(columns, 0.0));
  for (int i = 1; i <= kount; ++i) {
    const std::vector<double>& p = store_[static_cast<std::size_t>(i - 1)];
    const auto col = static_cast<std::size_t>(i);
    // p[1..m] are the explicit values and p[m+1..m+n] the differential ones.
    xs[col] = p[0];
    for (int j = 1; j <= diffCount_; ++j) {
      dependent[static_cast<std::size_t>(j)][col] = p[static_cast<std::size_t>(explicitCount_ + j)];
    }
    for (int k = 1; k <= explicitCount_; ++k) {
      explicitValues[static_cast<std::size_t>(k)][col] = p[static_cast<std::size_t>(k)];
    }
  }
}

}  // namespace varkolin
