/*
 * Answers whether a solve, or the current thread, should stop. A solve's check ORs three flags:
 * its own request, the external flag it follows and the process-wide flag. The thread check ORs
 * the innermost ThreadScope's flag with the process-wide flag. ThreadScopes nest by saving the
 * pointer they replace and restoring it when destroyed, so they must end in reverse order of
 * construction.
 */
#include "language/program/CancellationState.h"

#include "language/program/TessamarGeneral.h"

namespace varkolin {

namespace {

// Each thread has its own pointer; null follows no flag but the process-wide one.
thread_local const std::atomic<bool>* threadFlag = nullptr;

}  // namespace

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

bool CancellationState::IsThreadAbortRequested() noexcept {
  return (threadFlag != nullptr && threadFlag->load(std::memory_order_relaxed)) ||
         TessamarGeneral::AbortRequested.load(std::memory_order_relaxed);
}

CancellationState::ThreadScope::ThreadScope(const std::atomic<bool>* external) noexcept
    : hidden_(threadFlag) {
  threadFlag = external;
}

CancellationState::ThreadScope::~ThreadScope() {
  threadFlag = hidden_;
}

}  // namespace varkolin
