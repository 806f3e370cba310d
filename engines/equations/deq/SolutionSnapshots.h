#pragma once

#include <vector>

#include "engines/kernels/Matrix.h"

namespace varkolin {

// Collects the points a differential-equation report shows while an
// integrator steps: the first point, the first accepted point that reaches
// each new bucket of the interval, and the end point. However many steps a
// run takes, the report gets at most BucketCount + 1 points and the memory
// held stays fixed.
//
// A point is a copy of the engine parser's value table as it stands: [0] = x,
// [1..m] = explicit values, [m+1..m+n] = differential values. Integrators
// evaluate the derivatives at a point right before they offer it, so the
// table then holds that point's x, explicit values and state.
class SolutionSnapshots {
 public:
  using Matrix = ::varkolin::Matrix;

  // `source` must outlive the collector and must not be resized while it
  // records (the parser's table keeps its size for a whole run). A bucket
  // count below 2 means one bucket.
  SolutionSnapshots(int explicitCount, int diffCount, const std::vector<double>* source,
                    int buckets, double x1, double x2);

  // 0..BucketCount; 0 for an interval of no length and for NaN.
  int ComputeBucket(double x) const;

  // Records the source when it opens a new bucket (or is the first point).
  // A forced point that lands in the last recorded point's bucket (or an
  // earlier one) replaces that point, so the true end always survives.
  void StoreCalculatedPoint(bool force);

  // The recorded points as 1-based output arrays: xs[1..kount],
  // dependent[j][i] (j = 1..n), explicit[k][i] (k = 1..m); row and column 0
  // stay 0.
  void CopyToOutputArrays(int& kount, std::vector<double>& xs, Matrix& dependent,
                          Matrix& explicitValues) const;

  int StoredCount() const { return storedCount_; }
  int LastBucket() const { return lastBucket_; }
  int BucketCount() const { return bucketCount_; }
  int VectorLength() const { return vectorLength_; }
  double StartX() const { return startX_; }
  double IntervalLength() const { return intervalLength_; }
  double BucketWidth() const { return bucketWidth_; }
  // Slots 0..StoredCount()-1 are the recorded points.
  const Matrix& Store() const { return store_; }

 private:
  const std::vector<double>* source_;
  Matrix store_;
  double startX_;
  double intervalLength_;
  double bucketWidth_;
  int explicitCount_;
  int diffCount_;
  int vectorLength_;
  int bucketCount_;
  int capacity_;
  int storedCount_ = 0;
  int lastBucket_ = -1;
};

}  // namespace varkolin
