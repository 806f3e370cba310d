#pragma once

#include <atomic>

namespace varkolin {

// The stop request of one solve. Every engine owns one and its solvers poll
// it instead of a process-wide flag, so a run that resets its state at start
// or a request that asks its own solve to stop never touches another
// request's solve. The process-wide TessamarGeneral::AbortRequested still
// stops every solve that polls, and no run ever clears it.
class CancellationState {
 public:
  CancellationState() = default;
  CancellationState(const CancellationState&) = delete;
  CancellationState& operator=(const CancellationState&) = delete;

  // Asks this solve alone to stop at its next check point.
  void RequestAbort() noexcept;
  // Called when a run starts: forgets an earlier request of this solve only.
  void ResetForRun() noexcept;
  // True when this solve was asked to stop, the flag it follows is set, or
  // the process-wide flag is set.
  bool IsAbortRequested() const noexcept;
  // A flag owned by whoever started the solve (the server, when the client
  // goes away) that stops this solve as well; null follows none. It must
  // outlive the solve. No run resets it.
  void Follow(const std::atomic<bool>* external) noexcept { external_ = external; }

  // For work that is handed no CancellationState, such as the expression
  // lexer, which every engine calls from many places: true when the flag of
  // the innermost ThreadScope alive on this thread is set, or the
  // process-wide flag is.
  static bool IsThreadAbortRequested() noexcept;

  // For its life, makes IsThreadAbortRequested on the thread that built it
  // follow `external` (null: none but the process-wide flag), as
  // Follow does for one solve; the scope it hides comes back when it ends.
  // The flag must outlive the scope.
  class ThreadScope {
   public:
    explicit ThreadScope(const std::atomic<bool>* external) noexcept;
    ~ThreadScope();
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

   private:
    const std::atomic<bool>* hidden_;
  };

 private:
  std::atomic<bool> requested_{false};
  const std::atomic<bool>* external_ = nullptr;
};

}  // namespace varkolin
