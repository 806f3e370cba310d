#include "language/program/CancellationState.h"

#include "language/program/TessamarGeneral.h"

namespace varkolin {

// Relaxed ordering throughout: the flags carry a yes/no and publish no data.

void CancellationState::RequestAbort() noexcept {
  requested_.store(true, std::memory_order_relaxed);
}

void CancellationState::ResetForRun() noexcept {
  requested_.store(false, std::memory_order_relaxed);
}

bool CancellationState::IsAbortRequested() const noexcept {
  return requested_.load(std::memory_order_relaxed) ||
         (external_ != nullptr && external_->load(std::memory_order_relaxed)) ||
         TessamarGeneral::AbortRequested.load(std::memory_order_relaxed);
}

}  // namespace varkolin
