#pragma once

namespace varkolin {

// How a dense decomposition ended. Every decomposition answers with the
// same values, so a caller reads one status whatever the kernel; what only
// one kernel knows (the failing step, a pivot found twice) stands beside it
// in that kernel's result.
enum class KernelStatus {
  // The factors or the answer are usable.
  kSuccess,
  // A pivot or diagonal element at or below its floor, a zero row or
  // linearly dependent columns: there is no unique answer.
  kSingular,
  // A Cholesky pivot at or below zero: the matrix is not positive definite
  // as far as the arithmetic can tell.
  kNotPositiveDefinite,
  // An entry, pivot or intermediate that is not finite (or that would
  // overflow) stopped the work.
  kNonFinite,
  // An iteration did not settle within its sweep limit.
  kNoConvergence,
  // The matrix or right-hand side is smaller than the size asked for.
  kInvalidInput,
  // The caller asked the work to stop.
  kCancelled,
};

// The part every decomposition's result shares; results with more to say
// derive from it. Not explicit: a bare status is a whole outcome, so a
// kernel returns `{KernelStatus::kSingular, step}` as its result.
struct KernelOutcome {
  KernelOutcome(KernelStatus s = KernelStatus::kSuccess) : status(s) {}
  KernelStatus status;
  bool Ok() const { return status == KernelStatus::kSuccess; }
};

}  // namespace varkolin
